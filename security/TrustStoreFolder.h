#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// The folder of CA certificates that every TLS connection of the process
// trusts besides the system's. Because of that reach, only files that no one
// but root or the process's own user can have placed or changed count.
namespace VT {

// Creates the folder (mode 0700) when it is missing, and sets an existing
// one that group or others can write to 0700. False when the folder does
// not exist afterwards. Logs what it changes or cannot change.
bool prepareTrustStoreFolder(const QString &folder);

// Every certificate of the folder's regular files (links followed), each
// file parsed once, as PEM when it holds a PEM header and as DER otherwise:
// the PEM ones of all files, then the DER ones.
// A file owned by neither root nor the process's user, or that group or
// others can write, is left out with a WARN line; unreadable files and files
// without certificates add nothing.
QList<QSslCertificate> trustStoreCertificates(const QString &folder);

// The certificates of QSslConfiguration::systemCaCertificates(), read from
// the same files, with each distinct certificate parsed once: the system's
// bundle file repeats the single files' certificates, which doubles Qt's
// start-up work. In no particular order.
QList<QSslCertificate> systemCaCertificates();

} // namespace VT

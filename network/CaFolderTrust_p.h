#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace NetworkPrivate {

// True when `chain` (the server's certificate first, then the intermediates
// it sent) verifies against the CA certificates found in `folder` alone:
// a certificate with basicConstraints "CA:TRUE", in PEM or DER, in any file
// of the folder that VT::trustStoreCertificates accepts. Any of those CAs may be the anchor, intermediate or root.
// The host name is not checked; validity dates and signatures are.
bool chainsToCaFolder(const QList<QSslCertificate> &chain, const QString &folder);

} // namespace NetworkPrivate

#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

// The revocation lists and CA-for-clients certificates that connections to
// Tornel servers are judged by. Process-wide; every function may be called
// from any thread (the Tornel probes run on pool threads).
namespace VT {

// Replaces the loaded revocation lists with those in the PEM texts (each
// text may hold several lists). The caller has checked where they come from
// and who signed them. False, with the lists unchanged, when a text holds no
// readable list.
bool setRevocationLists(const QList<QByteArray> &pemTexts);
void clearRevocationLists();

// The certificate's serial number is listed in a loaded revocation list.
bool isCertificateRevoked(const QSslCertificate &certificate);
// The revoked serial numbers over all loaded lists.
int loadedRevokedSerialCount();

// The CA certificates that Tornel servers' certificates are issued by;
// empty until the client-certificate code sets them.
QList<QSslCertificate> clientsCaCertificates();
void setClientsCaCertificates(const QList<QSslCertificate> &certificates);

} // namespace VT

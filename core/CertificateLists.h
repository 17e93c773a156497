#pragma once

#include <QList>
#include <QSslCertificate>

#include <functional>

// The process-wide certificate lists of the TLS code.
namespace VT {

// The trusted CA certificates. Starts empty; only the client security code
// replaces its content, every thread that sets up TLS reads it.
QList<QSslCertificate> &caCertificateList();

// The chain that accepted TLS connections present. Starts empty; replaced
// when a client certificate is installed. Both calls lock, so a reader gets
// either the old or the new chain whole.
void setServerCertificateChain(const QList<QSslCertificate> &chain);
QList<QSslCertificate> serverCertificateChain();

// The number of revoked serial numbers over all loaded revocation lists (a
// list that is not loaded counts 0), so 0 while none is loaded. The lists
// belong to the security library, which installs a counter that takes the
// lists' own mutex; the core cannot reach them otherwise.
int revokedSerialCount();
void setRevokedSerialCounter(std::function<int()> counter);

} // namespace VT

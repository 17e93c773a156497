#pragma once

#include <QList>
#include <QSslCertificate>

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

} // namespace VT

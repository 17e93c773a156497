#pragma once

#include "security/ClientSecurityContext.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>

// How certificate errors of connections to the management server and to
// Tornel servers are judged.
namespace VT {

class SslSocket;

// The product's own CA certificates: those of the trust-store folder and the
// CA-for-clients certificates.
QList<QSslCertificate> ownCaCertificates();

// The server: accepts a pinned certificate (one of the socket's CA
// certificates) and a lone host-name mismatch under one of the product's own
// CAs; any other error aborts the handshake, is logged and counted.
void serverSslErrorHandler(SslSocket *socket, const QList<QSslError> &errors);

// A Tornel: rejects a revoked certificate whatever its errors, accepts host-
// name mismatches under one of the product's own CAs and nothing else.
void tornelSslErrorHandler(SslSocket *socket, const QList<QSslError> &errors);

// After every completed handshake with a Tornel: false (and a FATAL line)
// when its certificate is revoked.
bool tornelPeerCheck(SslSocket *socket);

// The client context made ready for one destination: the server handler, or
// the CA-for-clients certificates with the Tornel handler and peer check.
ClientSecurityContext serverConnectionContext(ClientSecurityContext context);
ClientSecurityContext tornelConnectionContext(ClientSecurityContext context);

} // namespace VT

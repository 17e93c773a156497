#pragma once

#include <QStringList>

class QSslSocket;

namespace VT {

// The six ECDHE suites, in order of preference, that server-side sockets
// allow for TLS 1.2.
const QStringList &serverCipherNames();

// Gives a socket that serves connections the default configuration with TLS
// 1.2 or later and, for TLS 1.2, only those of serverCipherNames() that the
// TLS library supports. TLS 1.3 connections keep the library's default TLS
// 1.3 suites (all of them AEAD with forward secrecy): no TLS 1.3 suite is in
// the list, and Qt leaves the TLS 1.3 suites alone when none is named.
// It replaces the socket's whole configuration: set the local certificate
// and key afterwards.
void applyServerTlsSettings(QSslSocket *socket);

} // namespace VT

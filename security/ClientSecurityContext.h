#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>

#include <functional>

namespace VT {

class SslSocket;

// The TLS settings of the computer's own connections to the management
// server; the server connection copies them for its sockets.
struct ClientSecurityContext
{
    // Judges the certificate errors of one handshake: ignoring them on the
    // socket lets the handshake complete, leaving them aborts it.
    using SslErrorHandler = std::function<void(SslSocket *socket, const QList<QSslError> &errors)>;
    // Looks at the peer once the handshake completed; false drops the
    // connection.
    using PeerCheck = std::function<bool(SslSocket *socket)>;

    explicit ClientSecurityContext(bool useTls)
        : useTls(useTls)
        , configuration(useTls ? QSslConfiguration::defaultConfiguration() : QSslConfiguration())
    { }

    bool useTls;
    // Whether the wait for encryption runs pending events once after its
    // first second.
    bool pumpEvents = false;
    QSslConfiguration configuration;
    SslErrorHandler sslErrorHandler; // may be empty
    PeerCheck peerCheck;             // may be empty
};

} // namespace VT

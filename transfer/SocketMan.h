#pragma once

#include "security/ClientSecurityContext.h"
#include "transfer/SslSocket.h"

#include <QString>

// The factory of client sockets of the binary request protocol.
class SocketMan
{
public:
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr int kEncryptTimeoutMs = 30000;
    static constexpr int kFirstEncryptWaitMs = 1000; // before events are pumped once

    // A socket connected (and, when the context uses TLS, encrypted) to
    // host:port, or null with the socket's error text in *errorText (when
    // given). The SSL-error handler of the context judges the handshake only;
    // its peer check runs once the handshake completed. With abortOnFailure
    // a failed socket is aborted and deleted at once, else closed and
    // deleted from the event loop.
    static VT::SslSocketPtr getSocket(const QString &host, int port, const VT::ClientSecurityContext &context,
                                      VT::SslSocketMode mode, bool abortOnFailure, QString *errorText = nullptr);

private:
    static VT::SslSocket *startConnection(const QString &host, int port, const VT::ClientSecurityContext &context,
                                          VT::SslSocketMode mode);
};

#pragma once

#include <QSslConfiguration>

namespace VT {

// The TLS settings of the computer's own connections to the management
// server; the server connection copies them for its sockets.
struct ClientSecurityContext
{
    explicit ClientSecurityContext(bool useTls)
        : useTls(useTls)
        , configuration(useTls ? QSslConfiguration::defaultConfiguration() : QSslConfiguration())
    { }

    bool useTls;
    QSslConfiguration configuration;
};

} // namespace VT

#pragma once

#include "core/CertificateLists.h"

class QSslSocket;

// What the file-serving engine needs to accept TLS connections. The daemon
// never starts that engine.
namespace VT {

// Gives an accepted socket the server certificate chain and key and starts
// its handshake; logs at FATAL when the chain is empty.
void startServerTls(QSslSocket *socket);

// Raises the soft open-files limit to 12,288 when it is lower (the hard limit
// to at least that) and logs the new limits.
void raiseOpenFilesLimit();

} // namespace VT

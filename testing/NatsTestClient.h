#pragma once

#include <QString>

#include <nats/nats.h>

namespace vttest {

class NatsServer;

// A bare nats.c connection to the server as the standard test client (TLS
// with the server's CA and the "client" certificate, no reconnection), for
// the peers that play the other side of the daemon's bus traffic. Null on
// failure, with the reason in *error. The caller closes and destroys it.
natsConnection *connectTestClient(const NatsServer &server, QString *error);

} // namespace vttest

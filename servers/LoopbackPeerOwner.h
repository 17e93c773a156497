#pragma once

#include <QHostAddress>

#include <optional>

#include <sys/types.h>

// The uid that owns the other end of a TCP connection on this machine: the
// socket whose local end is peer:peerPort and whose remote end is
// local:localPort. Asks the kernel's socket diagnostics over netlink and,
// when that does not answer, reads the namespace's TCP table
// ("/proc/net/tcp", "/proc/net/tcp6"). Empty when no such socket is found
// (the peer is not on this machine, or has gone). Any thread.
std::optional<uid_t> loopbackPeerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                       quint16 localPort);

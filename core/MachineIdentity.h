#pragma once

#include <QString>
#include <QStringList>

// The machine identity that the server tells managed computers apart by, the
// fingerprint derived from it, and the system's DNS servers.
//
// All functions may be called from any thread.
namespace VT {

// The identity, computed on the first call and kept for the run; concurrent
// first callers wait for the one computation.
QString machineIdentity();

// Computes the identity afresh: inside a container (VANTRELL_INSIDE_DOCKER_VERSION
// present in the environment, read once per process) the value of
// VTCLD_CLIENT_NAME, else "<gethostid>-<fsid of />-<content of the first
// readable machine-id file>", the file content taken unchanged (trailing line
// feed included).
QString readMachineIdentity();

// SHA-1 (40 lower-case hex characters) of the identity followed by the scheme
// number "3". An empty identity is replaced by a new random UUID on every call,
// with a FATAL log line, so the result then changes from call to call.
QString machineFingerprint();

// The "nameserver" entries of /etc/resolv.conf in file order, IPv6 addresses
// in square brackets, each listed once; empty when the file cannot be read.
QStringList dnsServers();

// Test seams: read the machine-id files and resolv.conf below root instead of
// "/" (an empty root restores "/"); force the container flag (-1 restores the
// environment's answer). Neither touches the value machineIdentity() cached.
void setSystemRootForTest(const QString &root);
void setContainerFlagForTest(int flag);

} // namespace VT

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

// True when the environment holds VANTRELL_INSIDE_DOCKER_VERSION (whatever
// its value); read on the first call and kept for the run.
bool insideContainer();

// Computes the identity afresh: inside a container the value of
// VTCLD_CLIENT_NAME, else "<gethostid>-<fsid of />-<content of the first
// readable machine-id file>", the file content taken unchanged (trailing line
// feed included). The machine-id files are read under VT::SystemRoot.
QString readMachineIdentity(bool inContainer = insideContainer());

// SHA-1 (40 lower-case hex characters) of the identity followed by the scheme
// number "3". An empty identity is replaced by a new random UUID on every call,
// with a FATAL log line, so the result then changes from call to call.
QString machineFingerprint();

// The "nameserver" entries of /etc/resolv.conf (under VT::SystemRoot) in file
// order, IPv6 addresses in square brackets, each listed once; empty when the
// file cannot be read.
QStringList dnsServers();

} // namespace VT

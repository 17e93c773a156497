#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface, the
# loopback, is up, so that servers there may listen on the fixed ports a
# client expects (its bus and REST defaults) without meeting the machine's.
# As root the command keeps every other namespace and its user; any other
# user gets a user namespace too, mapped to root, to own the network one.
# usage: with-private-network.sh COMMAND [ARG]...
set -euo pipefail
if (($# == 0)); then
  echo "usage: with-private-network.sh COMMAND [ARG]..." >&2
  exit 125
fi
# The loopback comes up through the interface ioctls, so no network tool
# needs to be installed.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(-r)
exec unshare "${as_root[@]}" -n -- python3 -c '
import fcntl, os, socket, struct, sys
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
request = struct.pack("16sH14x", b"lo", 0)
flags = struct.unpack("16sH14x", fcntl.ioctl(probe, SIOCGIFFLAGS, request))[1]
fcntl.ioctl(probe, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
probe.close()
os.execvp(sys.argv[1], sys.argv[1:])
' "$@"

#!/usr/bin/env bash
# Runs a command beside a private DNS-SD daemon, inside the sandbox's mount
# namespace (run it through sandbox.sh): a tmpfs over /run keeps the daemons'
# pid files and sockets away from the machine's, a dbus-daemon of its own
# serves as the system bus at /var/run/test-bus.sock (the sandbox's
# R/var/run from outside) and an avahi-daemon on that bus announces on the
# loopback interface only. The command gets DBUS_SYSTEM_BUS_ADDRESS; its
# exit code is this script's, and SIGTERM and SIGINT are handed on to it.
# avahi-daemon's PID is written to /var/run/test-avahi.pid; both daemons end
# with the command.
#
# usage: with-private-avahi.sh COMMAND [ARG]...
set -euo pipefail

state=/var/run/test-dnssd
mkdir -p "$state"
mount -n -t tmpfs -o mode=0755 test-dnssd-run /run
mkdir -p /run/lock /run/avahi-daemon

bus=/var/run/test-bus.sock
cat > "$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
cat > "$state/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

dbus_pid=""
avahi_pid=""
child=""
cleanup() {
  [ -n "$avahi_pid" ] && kill "$avahi_pid" 2>/dev/null || true
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null' TERM
trap '[ -n "$child" ] && kill -INT "$child" 2>/dev/null' INT

dbus-daemon --config-file="$state/bus.conf" --nofork --nopidfile 2>>"$state/dbus.log" &
dbus_pid=$!
for _ in $(seq 200); do [ -S "$bus" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus"

avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$state/avahi.conf" -s 2>>"$state/avahi.log" &
avahi_pid=$!
echo "$avahi_pid" > /var/run/test-avahi.pid
# The daemon is ready once it owns its name on the bus.
for _ in $(seq 200); do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Avahi 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done

export AVAHI_COMPAT_NOWARN=1
"$@" &
child=$!
set +e
while true; do
  wait "$child"
  rc=$?
  # A trapped signal interrupts wait with a code above 128; the command goes on.
  kill -0 "$child" 2>/dev/null || break
done
exit "$rc"

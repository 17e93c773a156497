#!/usr/bin/env bash
# Runs the end-to-end scenario: the scenario's management side
# (vt-scenario-standin: binary request protocol, REST services, nats-server
# with JetStream) on 127.0.0.1 and vtcld in the sandbox, whose /srv is a
# private folder of the sandbox root, all in a network namespace of their own
# (the client's REST and bus ports are fixed). What the server sees is told
# as it happens; the client enrols, logs on, takes its manifest, downloads,
# verifies and activates three filesets, reports their statuses, uploads its
# inventory and answers a remote command over the bus; then the server
# publishes a second manifest (one fileset updated, one withdrawn) and the
# client follows. At the end: the installed files, the server's summary and
# the daemon's log path.
# usage: run-demo.sh <build folder> [seconds to wait for the client, default 300]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VTCLD_SCENARIO_NETWORK:-}" ]; then
  export VTCLD_SCENARIO_NETWORK=private
  exec "$here/with-private-network.sh" "$0" "$@"
fi
build=$(realpath "${1:?usage: run-demo.sh <build folder> [seconds]}")
seconds=${2:-300}
vtcld=$build/vtcld
standin=$build/testing/vt-scenario-standin

root=$(mktemp -d /tmp/vtcld-scenario.XXXXXX)
mkdir -p "$root/server" "$root/client"
export VTCLD_SOURCE_DIR=$(cd "$here/.." && pwd)

daemon=""
server=""
stopping=""
stop() {
  stopping=1
  [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null || true
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null || true
}
trap stop INT TERM

"$standin" --folder "$root/server" --client-root "$root/client" --timeout "$seconds" > "$root/server.out" 2>&1 &
server=$!
tail -n +1 -F "$root/server.out" 2>/dev/null | grep --line-buffered -v '^READY$' &
teller=$!
for ((i = 0; i < 600; i++)); do
  grep -q '^READY$' "$root/server.out" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^READY$' "$root/server.out" 2>/dev/null; then
  kill "$teller" 2>/dev/null || true
  echo "the scenario's server did not start; its output: $root/server.out" >&2
  exit 1
fi

echo "vtcld starts in the sandbox $root/client (its /srv is $root/client/srv)"
"$here/sandbox.sh" --root "$root/client" --private /srv -- "$vtcld" > "$root/vtcld.out" 2>&1 &
daemon=$!

# The server ends once the client has converged or the time is up; a daemon
# that ends first (it failed to start, say) ends the run at once.
status=0
while kill -0 "$server" 2>/dev/null; do
  if [ -z "$stopping" ] && ! kill -0 "$daemon" 2>/dev/null; then
    wait "$daemon" 2>/dev/null || true
    daemon=""
    echo "vtcld ended before the client converged; its output ($root/vtcld.out):" >&2
    tail -n 20 "$root/vtcld.out" >&2
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    kill "$teller" 2>/dev/null || true
    exit 1
  fi
  sleep 0.2
done
if wait "$server"; then status=0; else status=$?; fi
server=""
kill -TERM "$daemon" 2>/dev/null || true
while kill -0 "$daemon" 2>/dev/null; do wait "$daemon" 2>/dev/null || true; done
daemon=""
sleep 0.3
kill "$teller" 2>/dev/null || true
wait "$teller" 2>/dev/null || true

echo
echo "Installed below /srv/vt-scenario (in the sandbox):"
(cd "$root/client/srv" && find vt-scenario \( -type l -printf '  %M %u:%g %p -> %l\n' \) -o -printf '  %M %u:%g %p\n' | sort -k3)
echo
if [ "$status" -eq 0 ]; then
  echo "The client converged on both manifests."
else
  echo "The client did not converge within $seconds s (exit code $status)."
fi
echo "vtcld's log: $root/client/var/log/vtcld.log"
exit "$status"

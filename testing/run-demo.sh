#!/usr/bin/env bash
# Runs the service in the sandbox with a sample preferences file until the
# given number of seconds has passed (default: until Ctrl-C), stops it with
# SIGTERM and prints its log.
# usage: run-demo.sh <vtcld> [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vtcld=$(realpath "${1:?usage: run-demo.sh <vtcld> [seconds]}")
seconds=${2:-}

root=$(mktemp -d /tmp/vtcld-demo.XXXXXX)
cat > "$root/vtcld.plist" <<'PREFS'
[General]
debugLevel=99
PREFS

"$here/sandbox.sh" --root "$root" --prefs "$root/vtcld.plist" -- "$vtcld" &
pid=$!
stop() { kill -TERM "$pid" 2>/dev/null || true; }
trap stop INT TERM

if [ -n "$seconds" ]; then
  echo "vtcld runs in $root for $seconds s (PID $pid)"
  for ((i = 0; i < seconds; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  stop
else
  echo "vtcld runs in $root (PID $pid); Ctrl-C stops it"
fi

status=0
while :; do
  if wait "$pid"; then status=0; else status=$?; fi
  kill -0 "$pid" 2>/dev/null || break # a trapped signal interrupted the wait
done

echo "vtcld exited with code $status; its log ($root/var/log/vtcld.log):"
cat "$root/var/log/vtcld.log" 2>/dev/null || echo "(no log file)"
exit "$status"

#!/usr/bin/env bash
# Sets up the machine, builds vtcld and runs the service in the sandbox
# (private mounts over its system folders) until it is stopped with Ctrl-C
# or, with a number of seconds as argument, for that long. Only the daemon is
# built, not the tests and benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh" vtcld
exec "$here/testing/run-demo.sh" "$build/vtcld" "$@"

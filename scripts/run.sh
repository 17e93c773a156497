#!/usr/bin/env bash
# Sets up the machine, builds vtcld and runs the service in the sandbox
# (private mounts over its system folders) until it is stopped with Ctrl-C
# or, with a number of seconds as argument, for that long.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "$here/testing/run-demo.sh" "$build/vtcld" "$@"

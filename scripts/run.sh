#!/usr/bin/env bash
# Sets up the machine, builds vtcld and the scenario's management side, and
# runs the end-to-end scenario (testing/run-demo.sh): the client in the
# sandbox installs its filesets from the stand-in server, then follows a
# second manifest. The argument is how many seconds to wait for the client
# (default 300). Only what the scenario needs is built, not the tests and
# benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh" vtcld vt-scenario-standin
exec "$here/testing/run-demo.sh" "$build" "$@"

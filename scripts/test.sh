#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 | tee ctest.log
"$here/scripts/fuzz.sh"
# The test summary comes last, where readers of the run look for it.
grep -E '^[0-9]+% tests passed' ctest.log

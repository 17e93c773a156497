#!/usr/bin/env bash
# Configures (once) and builds vtcld with Ninja into build/ (or $VTCLD_BUILD_DIR).
# usage: build.sh [TARGET]...   builds only those targets and what they need;
#                               without arguments, everything (daemon, tests,
#                               benchmarks)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_BUILD_DIR:-$here/build}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
# Debug info names the build folder; without this, checkouts in other folders
# would never share cached objects.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"

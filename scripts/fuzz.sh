#!/usr/bin/env bash
# Builds the libFuzzer targets of the codecs with clang into build-fuzz/ (or
# $VTCLD_FUZZ_BUILD_DIR) and runs each for a bounded time
# ($VTCLD_FUZZ_SECONDS, default 10). Fails when a target crashes, leaks or
# times out; the input that did it is left in build-fuzz/artifacts/. Once the
# reader is mended, keep that input in fuzz/crashes/<target>/: the ordinary
# test <target>_corpus reads it from then on, like every corpus file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${VTCLD_FUZZ_SECONDS:-10}
targets=(fuzz_plist fuzz_minixml fuzz_frame fuzz_json_frame fuzz_json fuzz_smartgroup_json fuzz_smartgroup_binary fuzz_catalog)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVTCLD_BUILD_FUZZ=ON -DVTCLD_BUILD_TESTS=OFF -DVTCLD_BUILD_BENCH=OFF
fi
cmake --build "$build" --target fuzz_all -j "$(nproc)"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/artifacts/$target.log"
  # New inputs go to the build tree; the committed seeds are only read.
  if ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" "$here/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: ${seconds}s, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "fuzz $target FAILED; the end of its log ($log):"
    tail -n 40 "$log"
    exit 1
  fi
done
echo "fuzzing: no crash in ${#targets[@]} targets"

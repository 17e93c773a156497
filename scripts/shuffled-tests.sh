#!/usr/bin/env bash
# Runs every test program whole, one process per program, with its tests in a
# shuffled order, once per seed. Tests that lean on state another test left
# behind (a global set and not put back, a cache, a log file) fail here while
# they pass under ctest, which starts one process per test.
#
#   scripts/shuffled-tests.sh [-L label] [-R program-regex] [seed...]
#
# The build folder is $VTCLD_BUILD_DIR (default build/). Without seeds it uses
# 1, 2 and 3. -L keeps the tests of one ctest label (unit, process, slow);
# -R keeps the programs whose file name matches. Programs run one after the
# other; the exit code is 0 only when every run passed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VTCLD_BUILD_DIR:-$here/build}
label=
programs=.
while getopts "L:R:" opt; do
  case $opt in
    L) label=$OPTARG ;;
    R) programs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seeds=("$@")
[ ${#seeds[@]} -eq 0 ] && seeds=(1 2 3)

# One line per program: working folder, environment (KEY=VALUE,...),
# gtest filter of the selected tests, program path.
plan=$(ctest --test-dir "$build" --show-only=json-v1 ${label:+-L "$label"} | python3 -c '
import json, sys
programs = {}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if len(command) < 2 or not command[1].startswith("--gtest_filter="):
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = list(props.get("ENVIRONMENT", []))
    for mod in props.get("ENVIRONMENT_MODIFICATION", []):
        name, _, rest = mod.partition("=")
        op, _, value = rest.partition(":")
        if op == "set":
            env.append(name + "=" + value)
    entry = programs.setdefault(command[0], [props.get("WORKING_DIRECTORY", "."), env, []])
    entry[2].append(command[1][len("--gtest_filter="):])
for path, (cwd, env, names) in sorted(programs.items()):
    print("\t".join([cwd, ",".join(sorted(set(env))), ":".join(names), path]))
')

failed=0
while IFS=$'\t' read -r cwd env filter program; do
  [ -n "$program" ] || continue
  [[ $(basename "$program") =~ $programs ]] || continue
  for seed in "${seeds[@]}"; do
    log=$(mktemp)
    IFS=, read -r -a vars <<<"$env"
    if (cd "$cwd" && env "${vars[@]}" timeout 1800 "$program" --gtest_shuffle --gtest_random_seed="$seed" \
        --gtest_filter="$filter" --gtest_brief=1) >"$log" 2>&1; then
      echo "ok     $(basename "$program") seed $seed"
    else
      echo "FAILED $(basename "$program") seed $seed"
      grep -E "^\[  FAILED  \]|Failure|Expected|Which is|Value of|Actual|error" "$log" | head -40 | sed 's/^/    /'
      failed=1
    fi
    rm -f "$log"
  done
done <<<"$plan"
exit $failed

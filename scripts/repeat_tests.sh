#!/usr/bin/env bash
# repeat_tests.sh N [CTEST ARGS...]: runs the whole ctest suite of an
# already-built tree N times, one run after another, each run as the test
# command runs it (every test, `nproc` at a time), then prints how many runs
# failed and which tests failed how often. A flaky test shows up here long
# before a newcomer's first run meets it.
#
#   scripts/repeat_tests.sh 20                  # the suite in ./build, 20 runs
#   taskset -c 0,1 scripts/repeat_tests.sh 10   # as on a two-core machine
#   scripts/repeat_tests.sh 40 -R SerialE2e     # extra arguments go to ctest
#
# REPEAT_BUILD_DIR names another tree (default: ./build). Each failing run's
# log stays in <tree>/repeat-logs/. Exits non-zero when any run failed.
set -uo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N [ctest arguments...]" >&2
  exit 2
fi
runs=$1
shift
tree=${REPEAT_BUILD_DIR:-build}
if [[ ! -f $tree/CTestTestfile.cmake ]]; then
  echo "$tree is not a built test tree: run ./run_tests.sh (or cmake and a build) first" >&2
  exit 2
fi

jobs=$(nproc)
logs=$tree/repeat-logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A failures=()
failedRuns=0
start=$SECONDS

for ((run = 1; run <= runs; ++run)); do
  log=$logs/run-$run.log
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" "$@" >"$log" 2>&1
  rc=$?
  # ctest lists each failed test as "  <number> - <name>  # <parameter> (Failed|Timeout|...)".
  mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]\+ - \(.*\) (.*)$/\1/p' "$log" | sed 's/[[:space:]]*#.*//')
  if ((rc != 0)); then
    ((++failedRuns))
    if ((${#failed[@]} == 0)); then failed=("(ctest exited $rc; see $log)"); fi
    for name in "${failed[@]}"; do failures[$name]=$((${failures[$name]:-0} + 1)); done
    echo "run $run/$runs: FAILED ${failed[*]}"
  else
    rm -f "$log"
    echo "run $run/$runs: passed"
  fi
done

echo "repeat_tests: $failedRuns of $runs runs failed ($((SECONDS - start)) s, $jobs at a time)"
for name in "${!failures[@]}"; do
  echo "  ${failures[$name]}x $name"
done | sort -rn
((failedRuns == 0))

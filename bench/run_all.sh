#!/bin/sh
# Builds the benchmarks (Release, in build-bench/), runs every one of them and
# prints one table: figure, what the door measured, its baseline, their ratio
# and the aim. Each benchmark's own output is kept in build-bench/bench-logs/.
#
#   bench/run_all.sh            the whole set (about ten minutes)
#   bench/run_all.sh --quick    fewer rounds, for a first look
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
logs="$build/bench-logs"
jobs=${BENCH_JOBS:-6}

began=$(date +%s)
quick=false
[ "${1:-}" = "--quick" ] && quick=true

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELHOUSE_BENCH=ON \
  -DREELHOUSE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
mkdir -p "$logs"
bench="$build/bench"

# The echo figures are medians of 480 keys a side on each line: with 240,
# the same tree gave between +0.027 and +0.050 ms from one run to the next.
# The road figures are medians of 15 runs each: with 5, the restore's ratio
# went from 1.14x to 1.52x.
# The typing figures are 12 doors of 12,000 keys each (two rounds of 6,000):
# the door's long stalls came about once in 16,000 keys.
if $quick; then
  serial=8 idle=3 keys=20 sessions=2 road=1 update=5 import=1 typed=1200
else
  serial=36 idle=10 keys=480 sessions=8 road=15 update=15 import=5 typed=12000
fi

failed=""
run() {
  name=$1
  shift
  printf 'running %s ...\n' "$name" >&2
  if ! "$bench/$name" "$@" >"$logs/$name.txt" 2>&1; then
    failed="$failed $name"
  fi
}

run typing_bench 12 "$typed" 2
run serial_bench "$serial"
run serial_wait_bench "$idle" "$keys" "$sessions"
run door_idle_bench "$idle"
run road_bench "$road"
run update_bench "$update"
run import_bench "$import"
run terminal_bench --benchmark_min_time=0.2
run console_bench --benchmark_min_time=0.2

printf '\n'
cat "$logs"/typing_bench.txt "$logs"/serial_bench.txt "$logs"/serial_wait_bench.txt "$logs"/door_idle_bench.txt \
  "$logs"/road_bench.txt "$logs"/update_bench.txt "$logs"/import_bench.txt |
  awk -F '\t' '
    $1 == "figure" { rows[++n] = $0 }
    END {
      printf "%-52s %20s %16s %12s %16s\n", "figure", "measured", "baseline", "ratio", "aim"
      for (i = 1; i <= n; ++i) {
        split(rows[i], f, "\t")
        printf "%-52s %20s %16s %12s %16s\n", f[2], f[3], f[4], f[5], f[6]
      }
    }'
printf '\nmicro-benchmarks (no baseline):\n'
grep -hE '^(BM_|Full|Present|Driver)' "$logs"/terminal_bench.txt "$logs"/console_bench.txt || true
printf '\nlogs: %s (%d s in all)\n' "$logs" $(($(date +%s) - began))
if [ -n "$failed" ]; then
  printf 'failed:%s\n' "$failed" >&2
  exit 1
fi

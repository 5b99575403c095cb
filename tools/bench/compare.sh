#!/usr/bin/env bash
# Compares two builds of bench_blocks on a shared machine: runs them in turn, pinned to one
# core, for a number of rounds of five repetitions each, and prints per benchmark the minimum
# and the median CPU time over all repetitions. Other work on the machine only ever adds time,
# so interleaved runs and their minimum are what can be compared.
#   tools/bench/compare.sh OLD_BENCH NEW_BENCH [FILTER] [ROUNDS] [CORE]
set -euo pipefail
old=$1 new=$2 filter=${3:-'BM_Chain$'} rounds=${4:-8} core=${5:-0}
runs=$(mktemp)
trap 'rm -f "$runs"' EXIT
for ((i = 0; i < rounds; ++i)); do
  for side in old new; do
    bench=$old
    [ "$side" = new ] && bench=$new
    taskset -c "$core" "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.05 --benchmark_repetitions=5 2>/dev/null |
      awk -v side="$side" '/^BM/ && $1 !~ /_(mean|median|stddev|cv|min)$/ {print side, $1, $4}' >> "$runs"
  done
done
python3 - "$runs" <<'PY'
import collections, statistics, sys
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    side, name, cpu = line.split()
    times[name, side].append(float(cpu))
for name in sorted({name for name, _ in times}):
    cells = [f"{side} min {min(v):10.1f} median {statistics.median(v):10.1f}"
             for side in ("old", "new") if (v := times.get((name, side)))]
    print(f"{name:40s}", "   ".join(cells))
PY

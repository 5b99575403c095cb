#!/usr/bin/env bash
# The same-run comparison with guitarix (Debian's guitarix-lv2): Tessel's whole chain
# (BM_Chain of BENCH) and guitarix's amplifier alone and with its stereo reverb, through the
# small LV2 host lv2chain on the same 60 s of guitar-like input at 48 kHz, in turn on one core,
# round after round. Builds the host and the input once, in OUTDIR; prints the best and median
# times real time of each and the ratios Tessel / guitarix. The figure to quote is the line
# `wall us/block: Tessel / gx_amp+gx_reverb_stereo`.
#   tools/bench/peer/run.sh [BENCH] [CORE] [ROUNDS] [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-build/native-release/tools/bench/bench_blocks} core=${2:-0} rounds=${3:-3} out=${4:-build/peer}
"$here/../../install-deps.sh" peer
mkdir -p "$out"
[ -x "$out/lv2chain" ] || gcc -O2 -o "$out/lv2chain" "$here/lv2chain.c" $(pkg-config --cflags --libs lilv-0 sndfile) -lm
[ -f "$out/test_in.wav" ] || (cd "$out" && bash "$here/gen_signal.sh")
python3 "$here/samerun.py" "$bench" "$out/lv2chain" "$out/test_in.wav" "$out" "$core" "$rounds"

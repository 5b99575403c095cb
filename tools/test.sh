#!/usr/bin/env bash
# Builds everything and runs every test: installs the Debian packages if needed, then the
# native tests under ASan+UBSan and under ThreadSanitizer, the 32-bit Windows tests under
# Wine (the window tests on a virtual X display), the 64-bit Windows build with the plugin's
# tests, the aarch64 build with its tests under qemu-user, a bounded fuzzing run, the
# optimised build of the benchmarks and the tessel tool with the plugin's tests and a render,
# and the real hosts (LMMS, Ardour) with the plugin.
set -euo pipefail
cd "$(dirname "$0")/.."

step="start"
trap 'status=$?; [ $status -eq 0 ] || echo "tools/test.sh: FAILED in step: $step (exit $status)" >&2' EXIT
begin() {
  step=$1
  echo "==> $step"
}

jobs=$(nproc)

begin "install packages"
tools/install-deps.sh
for tool in cmake ninja g++ clang++-16 i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine xvfb-run ccache \
            aarch64-linux-gnu-ld qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "tools/test.sh: missing tool: $tool" >&2; exit 1; }
done

build() {  # configure and build one preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

begin "native build and tests (ASan+UBSan)"
build native
ctest --preset native -j "$jobs"

begin "tsan build and tests (ThreadSanitizer)"
build tsan
ctest --preset tsan -j "$jobs"

begin "win32 build and tests under Wine"
build win32
ctest --preset win32 -j "$jobs"

begin "win64 build and the plugin's tests under Wine"
build win64
ctest --preset win64 -j "$jobs"

begin "aarch64 build and tests under qemu-user"
build aarch64
timeout 300 ctest --preset aarch64 -j "$jobs"

begin "fuzz build and 30 s of fuzzing"
build fuzz
mkdir -p build/fuzz/corpus
# Edge coverage without hit counts: in a short run the counts' many near-equal inputs cost
# more executions than they find; without them the same 30 s cover more edges.
build/fuzz/tools/fuzz/fuzz_command -max_total_time=30 -use_counters=0 -verbosity=0 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ build/fuzz/corpus tools/fuzz/corpus

begin "native-release build with the benchmarks and the tessel tool, and the plugin's tests"
build native-release
ctest --preset native-release -j "$jobs"

begin "tessel: a short render with the optimised tool, and a refused input"
tessel=build/native-release/tools/tessel/tessel
smoke=build/native-release/smoke
rm -rf "$smoke" && mkdir -p "$smoke"
"$tessel" phrase "$smoke/phrase.wav" --seconds 2
"$tessel" render "$smoke/phrase.wav" "$smoke/last-hard.wav" --preset "Last Hard"
if "$tessel" render "$smoke/phrase.wav" "$smoke/refused.wav" --set Singing=300 2>/dev/null || [ -e "$smoke/refused.wav" ]; then
  echo "tools/test.sh: tessel took a value beyond its range" >&2
  exit 1
fi

begin "real hosts: LMMS and Ardour load, drive and render the plugin"
tools/realhosts/check.sh

echo "==> all steps passed"

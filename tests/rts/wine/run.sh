#!/usr/bin/env bash
# Runs a Windows test program under Wine with files for a sound card:
#   run.sh TEMPLATE WORK ALSA_CONF [--register DLL]... -- PROGRAM [ARGS...]
# WORK is emptied and gets a copy of the TEMPLATE prefix (Wine's audio driver set to ALSA);
# each --register DLL is registered there with regsvr32 (the test ASIO driver). The program
# sees, in its environment:
#   ALSA_CONFIG_PATH           ALSA_CONF: the clocked fake sound card as ALSA's default device
#   TESSEL_FAKECARD_PLAYBACK   WORK/played.raw, every frame the wave output plays, appended
#   TESSEL_FAKECARD_CAPTURE    WORK/capture.raw, the frames the wave input records
#   TESSEL_TEST_WORK           WORK, for files of its own
# Wine sometimes crashes at process exit after everything was written: a run whose
# GoogleTest summary passed and reported no failure counts as passed whatever its exit code.
set -uo pipefail
template=$1 work=$2 alsa_conf=$3
shift 3
dlls=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [ "$1" = "--register" ] && dlls+=("$2") && shift
  shift
done
shift

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
rm -rf "$work"
mkdir -p "$work"
cp -a "$template" "$WINEPREFIX" || exit 1
export ALSA_CONFIG_PATH=$alsa_conf
export TESSEL_FAKECARD_PLAYBACK=$work/played.raw TESSEL_FAKECARD_CAPTURE=$work/capture.raw TESSEL_TEST_WORK=$work
for dll in "${dlls[@]}"; do
  wine regsvr32 /s "$dll" || { echo "run.sh: cannot register $dll" >&2; exit 1; }
done

wine "$@" 2>&1 | tee "$work/output.txt"
status=${PIPESTATUS[0]}
wineserver -k 2>/dev/null
if [ "$status" -ne 0 ] && grep -q '^\[  PASSED  \]' "$work/output.txt" && ! grep -q '^\[  FAILED  \]' "$work/output.txt"; then
  echo "run.sh: exit status $status after a passing run (Wine's exit crash) is ignored"
  status=0
fi
exit "$status"

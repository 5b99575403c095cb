#!/usr/bin/env bash
# Real, unmodified hosts load and use Tessel, and render what the test host renders:
#   LMMS 1.2 (32-bit, its VST server under Wine) loads the 32-bit Tessel.dll as the effect of a
#     song whose sample track plays the test phrase, and renders the song to WAV;
#   Ardour 7 (headless, ardour7-lua with its dummy audio backend) loads Tessel.so on a mono
#     track fed by a generator of the same phrase, lists the 45 parameters, sets one and
#     exports the session.
# Each host's render is compared with `tessel render` of the same input, preset, parameter and
# buffer size, and with the test host's render through the same module (tessel_hostcheck),
# which also replays the calls Ardour made before its export. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tools/realhosts

step="start"
trap 'status=$?; [ $status -eq 0 ] || echo "$here/check.sh: FAILED in step: $step (exit $status)" >&2' EXIT
begin() {
  step=$1
  echo "==> $step"
}

begin "install packages"
tools/install-deps.sh real-hosts

begin "build Tessel.so, tessel, tessel_hostcheck (native-release) and Tessel.dll (win32)"
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target Tessel tessel_tool tessel_hostcheck
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target Tessel
so=$PWD/build/native-release/src/plugin/Tessel.so
dll=$PWD/build/win32/src/plugin/Tessel.dll
tessel=$PWD/build/native-release/tools/tessel/tessel
check=$PWD/build/native-release/tools/realhosts/tessel_hostcheck

work=$(mktemp -d)
trap 'status=$?; rm -rf "$work"; [ $status -eq 0 ] || echo "$here/check.sh: FAILED in step: $step (exit $status)" >&2' EXIT

# Passes when the host's render is not silent and differs from the reference by no more than
# rounding of the samples would explain (the difference at least 90 dB below the signal).
compare() {
  "$check" compare "$1" "$2" below=90 | sed 's/^/    /'
  return "${PIPESTATUS[0]}"
}

begin "LMMS renders a song through the 32-bit Tessel.dll"
lmms_rate=44100 lmms_buffer=256  # the song's export rate; LMMS's default buffer size
"$check" phrase $lmms_rate 5 "$work/lmms-in.wav"      # the clip plays a second more than is
"$check" phrase $lmms_rate 4 "$work/lmms-phrase.wav"  # compared: LMMS fades a clip's last frames
sed -e "s#@INPUT_WAV@#$work/lmms-in.wav#g" -e "s#@PLUGIN_DLL@#$dll#g" -e "s#@TICKS@#480#g" \
  "$here/lmms-project.mmp" >"$work/song.mmp"  # 480 ticks: five seconds at 120 bpm
mkdir -p "$work/home"
export WINEDEBUG=-all
HOME=$work/home WINEPREFIX=$work/wine WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
HOME=$work/home WINEPREFIX=$work/wine wineserver -w
# No oversampling (-x 1): LMMS would otherwise run its effects at twice the song's rate.
HOME=$work/home WINEPREFIX=$work/wine QT_QPA_PLATFORM=offscreen \
  xvfb-run -a lmms --allowroot render "$work/song.mmp" -o "$work/lmms.wav" -a -x 1 -s $lmms_rate >"$work/lmms.log" 2>&1
grep -E "inputs|unique ID" "$work/lmms.log" | sed 's/^/    LMMS: /'
grep -q "unique ID: NoEf" "$work/lmms.log" || { echo "LMMS did not load Tessel.dll"; cat "$work/lmms.log"; exit 1; }
"$tessel" render "$work/lmms-phrase.wav" "$work/lmms-tessel.wav" --block $lmms_buffer --tail 0
echo "  LMMS against tessel render (preset 0, $lmms_buffer-frame calls):"
compare "$work/lmms.wav" "$work/lmms-tessel.wav"
"$check" render "$so" "$work/lmms-phrase.wav" "$work/lmms-reference.wav" cut=$lmms_buffer
echo "  LMMS against the test host's render through Tessel.so:"
compare "$work/lmms.wav" "$work/lmms-reference.wav"

begin "Ardour 7 loads Tessel.so, sets a parameter and exports a session"
ardour_rate=48000 ardour_buffer=1024 frames=192000  # the dummy backend's rate and period
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$work/lxvst" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
cp "$so" "$work/lxvst/"
# Ardour takes a scanner's cache entry as current only when it is newer than the module, and
# the scanner dates it to the whole second: a module copied within that second looks newer.
touch -d "1 minute ago" "$work/lxvst/Tessel.so"
cp "$here/tessel_phrase.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
cp "$here/tessel-float.preset" "$XDG_CONFIG_HOME/ardour7/export/"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -q -f "$work/lxvst/Tessel.so"
SESSION_DIR=$work/session PLUGIN_NAME="Tessel Emulation" LXVST_PATH=$work/lxvst SET_INDEX=7 SET_VALUE=1 \
  FRAMES=$frames EXPORT_PRESET=2f6b8d2e-7c1a-4d38-9a35-5e0c1f7a9b41 \
  ardour7-lua "$here/ardour-session.lua" >"$work/ardour.log" 2>&1 || { cat "$work/ardour.log"; exit 1; }
grep -E "^(plugin|parameter|set|exported)" "$work/ardour.log" | sed 's/^/    Ardour: /'
grep -q "^plugin: Tessel Emulation; maker: zorv-audio; parameters: 45$" "$work/ardour.log"
[ "$(grep -c '^parameter [0-9]*: ' "$work/ardour.log")" -eq 45 ]
grep -q "^set parameter 7 to 1: now 1$" "$work/ardour.log"
"$check" phrase $ardour_rate 4 "$work/ardour-phrase.wav"
"$tessel" render "$work/ardour-phrase.wav" "$work/ardour-tessel.wav" --block $ardour_buffer --tail 0 --set 7=1 --no-fade
echo "  Ardour against tessel render (--no-fade; Ardour ran the plugin before its export, so the"
echo "  reverberator's pitch-shifted send is at another phase from the first reflection on):"
"$check" compare "$work/session/export.wav" "$work/ardour-tessel.wav" | sed 's/^/    /'
calls=$("$check" lead "$so" "$work/ardour-phrase.wav" "$work/session/export.wav" cut=$ardour_buffer 7=1)
echo "  Ardour made $calls calls of $ardour_buffer frames of silence before its export; against the test"
echo "  host's render through Tessel.so after as many:"
"$check" render "$so" "$work/ardour-phrase.wav" "$work/ardour-reference.wav" cut=$ardour_buffer lead="$calls" 7=1
compare "$work/session/export.wav" "$work/ardour-reference.wav"

echo "==> both hosts passed"

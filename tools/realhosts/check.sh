#!/usr/bin/env bash
# Real, unmodified hosts load and use Tessel, and render what the test host renders:
#   LMMS 1.2 (32-bit, its VST server under Wine) loads the 32-bit Tessel.dll as the effect of a
#     song whose sample track plays the test phrase, and renders the song to WAV;
#   Ardour 7 (headless, ardour7-lua with its dummy audio backend) loads Tessel.so on a mono
#     track fed by a generator of the same phrase, lists the 45 parameters, sets one and
#     exports the session.
#   the LV2 bundle: lv2file renders every factory preset and lv2apply one (it runs one frame
#     at a time), bit for bit as `tessel render` does; jalv runs the plugin on a dummy JACK
#     server, lists its controls, meters and presets and loads one; jalv.gtk3 on a virtual X
#     display shows Tessel's own editor as it is composed off screen, and a knob dragged
#     there (xdotool) changes the port value that jalv saves; Ardour 7 loads the plugin, sets
#     a port and exports.
# Each host's render is compared with `tessel render` of the same input, preset, parameter and
# buffer size, and with the test host's render through the same module (tessel_hostcheck, or
# tessel_lv2check for the LV2 plugin), which also replays the calls Ardour made before its
# export. Installs what it needs.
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

begin "build Tessel.so, tessel.lv2, tessel, the checks' tools (native-release) and Tessel.dll (win32)"
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target Tessel tessel_lv2_bundle tessel_tool tessel_hostcheck tessel_lv2check
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target Tessel
so=$PWD/build/native-release/src/plugin/Tessel.so
dll=$PWD/build/win32/src/plugin/Tessel.dll
tessel=$PWD/build/native-release/tools/tessel/tessel
check=$PWD/build/native-release/tools/realhosts/tessel_hostcheck
lv2check=$PWD/build/native-release/tools/realhosts/tessel_lv2check
lv2_uri=urn:zorv-audio:tessel

work=$(mktemp -d)
started=()  # the servers and hosts this script runs in the background, ended by their ids
stop() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
}
trap 'status=$?; stop "${started[@]}"; rm -rf "$work"; [ $status -eq 0 ] || echo "$here/check.sh: FAILED in step: $step (exit $status)" >&2' EXIT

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

begin "lv2file and lv2apply render through the LV2 bundle"
export LV2_PATH=$PWD/build/native-release/lv2
"$check" phrase 48000 4 "$work/lv2-phrase.wav"
"$tessel" presets | while read -r index name; do
  lv2file --ignore-clipping -i "$work/lv2-phrase.wav" -o "$work/lv2file-$index.wav" -P "$name" -b 256 $lv2_uri >/dev/null
  "$tessel" render "$work/lv2-phrase.wav" "$work/lv2file-tessel-$index.wav" --preset "$index" --block 256 --tail 0 >/dev/null
  echo "  lv2file, preset $index ($name), 256-frame runs, against tessel render:"
  "$check" compare "$work/lv2file-$index.wav" "$work/lv2file-tessel-$index.wav" exact | sed 's/^/    /'
  [ "${PIPESTATUS[0]}" -eq 0 ]
done
"$check" phrase 48000 1 "$work/lv2apply-phrase.wav"
mapfile -t controls < <("$lv2check" ports 9)
lv2apply -i "$work/lv2apply-phrase.wav" -o "$work/lv2apply.wav" $(printf -- '-c %s ' "${controls[@]}") $lv2_uri
"$tessel" render "$work/lv2apply-phrase.wav" "$work/lv2apply-tessel.wav" --preset 9 --block 1 --tail 0 >/dev/null
echo "  lv2apply, the controls of preset 9 (Just Hard), against tessel render --block 1:"
compare_exact() {
  "$check" compare "$1" "$2" exact | sed 's/^/    /'
  return "${PIPESTATUS[0]}"
}
compare_exact "$work/lv2apply.wav" "$work/lv2apply-tessel.wav"

begin "jalv runs the LV2 plugin on a dummy JACK server, lists its controls and presets, loads one"
jackd --no-realtime -n "tessel-check-$$" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
started+=($!)
export JACK_DEFAULT_SERVER="tessel-check-$$"
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
preset_uri=$lv2_uri:preset:limiter-distortion
{ echo presets; echo monitors; echo "preset $preset_uri"; echo controls; sleep 2; } |
  timeout 20 jalv -n tessel-check $lv2_uri >"$work/jalv.log" 2>"$work/jalv.err" || true
sed 's/^\(> \)*//' "$work/jalv.log" >"$work/jalv.txt"  # without jalv's prompts
grep -E "^(Plugin|JACK Name|Sample rate|Block length):" "$work/jalv.txt" | sed 's/^/    jalv: /'
echo "    jalv: $(grep -c "^$lv2_uri:preset:" "$work/jalv.txt") presets, $(grep -c '^meter_[a-z_]* = ' "$work/jalv.txt") meters"
[ "$(grep -c "^$lv2_uri:preset:" "$work/jalv.txt")" -eq 15 ]
[ "$(grep -c '^meter_[a-z_]* = ' "$work/jalv.txt")" -eq 8 ]
# The controls jalv prints after the preset's load are the preset's values.
grep -E '^[a-z_]+ = ' "$work/jalv.txt" | grep -v '^meter_' | tail -n 45 >"$work/jalv-controls.txt"
"$lv2check" controls 5 >"$work/preset-controls.txt"
diff "$work/preset-controls.txt" "$work/jalv-controls.txt"
echo "    jalv: after loading \"Limiter distortion\" its 45 controls hold the preset's values ($(grep '^split_frequency' "$work/jalv-controls.txt"))"

begin "jalv.gtk3 shows Tessel's editor on a virtual X display; a drag there changes a port"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
jalv.gtk3 --jack-name tessel-check-ui $lv2_uri >"$work/jalv-gtk.log" 2>&1 &
started+=($!)
# The editor once its place in jalv's window has settled: the same window at the same place
# in two grabs a while apart.
shot="" last=""
for _ in $(seq 60); do
  sleep 0.25
  shot=$("$lv2check" screen "$work/jalv-gtk.png" 2>/dev/null) || continue
  [ "${shot%%;*}" = "${last%%;*}" ] && break
  last=$shot
done
echo "    jalv.gtk3: the editor's $shot"
echo "$shot" | grep -q " 0 beyond rounding; grid" || { cat "$work/jalv-gtk.log"; exit 1; }
read -r wx wy < <(echo "$shot" | sed 's/^window [^ ]* at \([0-9]*\) \([0-9]*\);.*/\1 \2/')
read -r kx ky expected < <("$lv2check" knob output 10)  # the final output's knob, 10 pixels up
xdotool mousemove $((wx + kx)) $((wy + ky)) mousedown 1
for d in 2 4 6 8 10; do xdotool mousemove $((wx + kx)) $((wy + ky - d)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
# jalv's own record of its ports: File, Save, a new folder for the state.
xdotool mousemove 20 12 click 1
sleep 0.7
xdotool mousemove 30 37 click 1
for _ in $(seq 100); do xdotool search --name "^Save State$" >/dev/null && break; sleep 0.1; done
sleep 1  # the chooser takes its input once it has filled itself
xdotool mousemove 500 400  # over the dialog: without a window manager the keys go where the pointer is
xdotool type --delay 15 "$work/jalv-state"
for _ in 1 2; do  # a second Return when the first took the chooser's completion of the name
  xdotool key Return
  for _ in $(seq 30); do [ -s "$work/jalv-state/state.ttl" ] && break 2; sleep 0.1; done
done
saved() { grep -A1 "lv2:symbol \"$1\"" "$work/jalv-state/state.ttl" | sed -n 's/.*pset:value \([^ ]*\).*/\1/p'; }
echo "    jalv.gtk3: after a drag of 10 pixels up on the final output's knob jalv holds output = $(saved output)" \
  "(the editor off screen: $expected), preset_changed = $(saved preset_changed)"
awk -v a="$(saved output)" -v b="$expected" 'BEGIN { exit !(a + 0 == b + 0 && a + 0 != -1) }'
[ "$(saved preset_changed)" = 1.0 ]

begin "Ardour 7 loads the LV2 plugin, sets a port and exports a session"
rm -rf "$work/session"
SESSION_DIR=$work/session PLUGIN_NAME=$lv2_uri PLUGIN_TYPE=LV2 SET_INDEX=7 SET_VALUE=1 \
  FRAMES=$frames EXPORT_PRESET=2f6b8d2e-7c1a-4d38-9a35-5e0c1f7a9b41 \
  ardour7-lua "$here/ardour-session.lua" >"$work/ardour-lv2.log" 2>&1 || { cat "$work/ardour-lv2.log"; exit 1; }
grep -E "^(plugin|set|exported)" "$work/ardour-lv2.log" | sed 's/^/    Ardour: /'
grep -q "^plugin: Tessel Emulation; maker: zorv-audio; parameters: 45$" "$work/ardour-lv2.log"
grep -q "^set parameter 7 to 1: now 1$" "$work/ardour-lv2.log"
echo "  Ardour against tessel render (--no-fade; Ardour ran the plugin before its export):"
"$check" compare "$work/session/export.wav" "$work/ardour-tessel.wav" | sed 's/^/    /'
runs=$("$lv2check" lead "$work/ardour-phrase.wav" "$work/session/export.wav" cut=$ardour_buffer limiter_knee=1)
echo "  Ardour ran the plugin $runs times on $ardour_buffer frames of silence before its export; against"
echo "  a render through the LV2 plugin after as many:"
"$lv2check" render "$work/ardour-phrase.wav" "$work/ardour-lv2-reference.wav" cut=$ardour_buffer lead="$runs" limiter_knee=1
compare_exact "$work/session/export.wav" "$work/ardour-lv2-reference.wav"

echo "==> every host passed"

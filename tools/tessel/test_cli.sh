#!/usr/bin/env bash
# The tessel command line end to end: renders, listings, snapshot, and every kind of bad
# input failing with one line on standard error, a non-zero exit and no output file (nor a
# temporary one) left behind.
#   test_cli.sh TESSEL FACTORY_PRESET_10 (the generated resource bytes of "Last Hard")
set -uo pipefail
tessel=$1 factory=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# ok WHAT COMMAND...: must succeed.
ok() {
  local what=$1
  shift
  "$@" >"$dir/stdout" 2>"$dir/stderr" || fail "$what: exit $? ($(cat "$dir/stderr"))"
}

# refused WHAT EXPECTED-TEXT OUTPUT COMMAND...: must fail with one line on standard error that
# contains the text, and leave OUTPUT as it was (absent, or holding "old").
refused() {
  local what=$1 text=$2 output=$3
  shift 3
  "$@" >"$dir/stdout" 2>"$dir/stderr"
  local status=$?
  [ $status -ne 0 ] || fail "$what: exit 0"
  [ "$(wc -l <"$dir/stderr")" -eq 1 ] || fail "$what: standard error has $(wc -l <"$dir/stderr") lines"
  grep -q "^tessel: .*$text" "$dir/stderr" || fail "$what: said \"$(cat "$dir/stderr")\", not \"$text\""
  if [ -e "$output" ] && [ "$(cat "$output")" != old ]; then fail "$what: $output was written"; fi
}

ok "phrase" "$tessel" phrase "$dir/in.wav" --seconds 2
ok "render" "$tessel" render "$dir/in.wav" "$dir/out.wav" --preset 10 --block 300 --tail 0.5
grep -q "^$dir/out.wav: 2.50 s at 48000 Hz, peak L -*[0-9.]* R -*[0-9.]* dBFS, RMS L" "$dir/stdout" ||
  fail "render summary: $(cat "$dir/stdout")"
ok "options first, a preset by name, FLAC" "$tessel" render --preset "last HARD" --no-fade --set 42=-3 \
  --set "Split frequency=800" --set "Limiter state=off" "$dir/in.wav" "$dir/out.flac"
ok "the output's second channel read back" "$tessel" render "$dir/out.wav" "$dir/again.wav" --channel 2 --tail 0
grep -q "again.wav: 2.50 s" "$dir/stdout" || fail "second channel: $(cat "$dir/stdout")"
ok "the ends tessel params lists, each as typed" "$tessel" render "$dir/in.wav" "$dir/ends.wav" --tail 0 \
  --set 18=0.1 --set 40=1.3 --set 40=-1.3 --set 7=0.05 --set 20=0.001 --set 20=0.06 --set 28=0.3 --set 28=0.9
ok "re-amping in small calls" "$tessel" render "$dir/in.wav" "$dir/small.wav" --preset 10 --no-fade --block 7
ok "re-amping in large calls" "$tessel" render "$dir/in.wav" "$dir/large.wav" --preset 10 --no-fade --block 4096
cmp -s "$dir/small.wav" "$dir/large.wav" || fail "--no-fade output depends on --block"
{ printf 'zorv-audio Tessel amp simulator\0'; tail -c 180 "$factory"; } >"$dir/last-hard.zorv"
ok "a preset file" "$tessel" render "$dir/in.wav" "$dir/from-file.wav" --preset "$dir/last-hard.zorv" --no-fade
cmp -s "$dir/from-file.wav" "$dir/large.wav" || fail "the preset file of \"Last Hard\" renders differently from preset 10"
ok "presets" "$tessel" presets
[ "$(wc -l <"$dir/stdout")" -eq 15 ] && grep -q "^10  Last Hard$" "$dir/stdout" || fail "presets: $(cat "$dir/stdout")"
ok "params" "$tessel" params
[ "$(wc -l <"$dir/stdout")" -eq 46 ] && grep -q "^42  Output  *float  *-50 to 6  *dB  *-1$" "$dir/stdout" ||
  fail "params: $(cat "$dir/stdout")"
ok "snapshot" "$tessel" snapshot "$dir/editor.png" --preset 5
[ "$(head -c 4 "$dir/editor.png" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "snapshot: not a PNG"
ok "help" "$tessel" --help
grep -q -- "--no-fade" "$dir/stdout" && grep -q -- "--set 42=-3" "$dir/stdout" || fail "help lacks --no-fade or --set by number"

echo "not audio" >"$dir/text.wav"
head -c 211 /dev/zero >"$dir/short.zorv"
out=$dir/failed.wav
refused "missing input" "cannot read $dir/missing.wav" "$out" "$tessel" render "$dir/missing.wav" "$out"
refused "unreadable input" "cannot read $dir/text.wav" "$out" "$tessel" render "$dir/text.wav" "$out"
refused "channel beyond the input's" "has 1 channel, no channel 2" "$out" "$tessel" render "$dir/in.wav" "$out" --channel 2
refused "unknown preset" "unknown preset \"Loud\"" "$out" "$tessel" render "$dir/in.wav" "$out" --preset Loud
refused "preset number beyond the table" "--preset must be a whole number from 0 to 14" "$out" \
  "$tessel" render "$dir/in.wav" "$out" --preset 15
refused "bad preset file" "short.zorv: Bad content in preset file." "$out" \
  "$tessel" render "$dir/in.wav" "$out" --preset "$dir/short.zorv"
cp "$factory" "$dir/factory.zorv"
refused "a factory preset's header" "factory.zorv: Wrong header in preset file." "$out" \
  "$tessel" render "$dir/in.wav" "$out" --preset "$dir/factory.zorv"
refused "missing preset file" "Cannot open this file." "$out" "$tessel" render "$dir/in.wav" "$out" --preset "$dir/none.zorv"
# Two samples of 16-bit PCM at 16000 Hz.
printf 'RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x04\0\0\0\0\0\0\0' >"$dir/low.wav"
refused "a rate below the amplifier's" "low.wav runs at 16000 Hz; the amplifier takes 22050 to 192000 Hz" "$out" \
  "$tessel" render "$dir/low.wav" "$out"
refused "unknown parameter" "unknown parameter \"Volume\"" "$out" "$tessel" render "$dir/in.wav" "$out" --set Volume=3
refused "a name of two parameters" "\"Knee\" names parameters 7 and 22" "$out" \
  "$tessel" render "$dir/in.wav" "$out" --set Knee=0.5
refused "value beyond the range" "\"Singing\" must be a number from 0 to 200, not \"300\"" "$out" \
  "$tessel" render "$dir/in.wav" "$out" --set Singing=300
refused "value beyond the range, by number" "\"Output\" must be a number from -50 to 6" "$out" \
  "$tessel" render "$dir/in.wav" "$out" --set 42=7
refused "just beyond an end, in single precision" "\"Prefilter bandwidth\" must be a number from 0.1 to 0.6" "$out" \
  "$tessel" render "$dir/in.wav" "$out" --set 18=0.09999999
refused "integer beyond its bounds" "\"Speaker type\" must be a whole number from 0 to 7" "$out" \
  "$tessel" render "$dir/in.wav" "$out" --set "Speaker type=8"
refused "switch text" "\"Limiter state\" must be Off or On" "$out" "$tessel" render "$dir/in.wav" "$out" --set "Limiter state=maybe"
refused "no value" "--set wants PARAMETER=VALUE" "$out" "$tessel" render "$dir/in.wav" "$out" --set Pan
refused "unwritable output" "cannot write $dir/no/such.wav" "$dir/no/such.wav" "$tessel" render "$dir/in.wav" "$dir/no/such.wav"
refused "unknown output format" "cannot tell the format of $dir/out.mp3" "$dir/out.mp3" "$tessel" render "$dir/in.wav" "$dir/out.mp3"
refused "bad tail" "--tail must be a number" "$out" "$tessel" render "$dir/in.wav" "$out" --tail -1
"$tessel" phrase "$dir/fast.wav" --rate 192000 --seconds 0.01 >/dev/null 2>&1
refused "an AIFF beyond 4 GiB, before rendering" "an AIFF file holds at most 4 GiB of samples, and these take 5.1 GiB" \
  "$dir/long.aiff" "$tessel" render "$dir/fast.wav" "$dir/long.aiff" --tail 3600
refused "unknown option" "unknown option --loud" "$out" "$tessel" render "$dir/in.wav" "$out" --loud
[ "$("$tessel" render "$dir/in.wav" 2>/dev/null; echo $?)" -eq 2 ] || fail "a missing file name is not exit 2"
# The live program's command line is checked before it opens a window or a sound card.
refused "live: two ways of playing" "--jack and --alsa exclude each other" "$out" "$tessel" live --jack --alsa hw:0
refused "live: JACK's option with ALSA" "--inputs is for JACK" "$out" "$tessel" live --alsa hw:0 --inputs 4
refused "live: a period beyond the range" "--period must be a whole number from 16 to 8192" "$out" \
  "$tessel" live --period 8
[ "$("$tessel" live --jack --alsa hw:0 2>/dev/null; echo $?)" -eq 2 ] || fail "a bad live command line is not exit 2"
refused "live without a display" "cannot open the X display (DISPLAY is not set)" "$out" env -u DISPLAY "$tessel" live
echo old >"$dir/kept.wav"
refused "a failed render keeps the old file" "unknown parameter" "$dir/kept.wav" \
  "$tessel" render "$dir/in.wav" "$dir/kept.wav" --set Volume=3

# Interrupted in the middle of an hour of tail: neither the output nor its temporary file stays.
"$tessel" render "$dir/in.wav" "$dir/cut.wav" --tail 3600 2>/dev/null &
sleep 1
kill -INT $!
wait $! && fail "interrupted render exited 0"
[ ! -e "$dir/cut.wav" ] || fail "interrupted render left its output"

leftovers=$(find "$dir" -name '.*.??????' | wc -l)
[ "$leftovers" -eq 0 ] || fail "$leftovers temporary files left"

[ $failures -eq 0 ] && echo "all tessel command-line checks passed"
exit $((failures > 0))

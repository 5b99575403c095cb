#!/usr/bin/env bash
# The main job in one command: installs the Debian packages if needed, builds the tessel tool
# (optimised, native), writes the built-in guitar phrase, renders it through every factory
# preset into out/ (one WAV per preset, named after it) and draws the editor into
# out/editor.png. Each render prints its summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target tessel_tool
tessel=build/native-release/tools/tessel/tessel

mkdir -p out
"$tessel" phrase out/phrase.wav
echo "out/phrase.wav: the input, 20 s of plucked strings at 48000 Hz"
"$tessel" presets | while read -r index name; do
  file=$(printf '%02d-%s' "$index" "$name" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9-' '-')
  "$tessel" render out/phrase.wav "out/${file%-}.wav" --preset "$index"
done
"$tessel" snapshot out/editor.png
echo "out/editor.png: the editor with factory preset 0"

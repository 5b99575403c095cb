#!/usr/bin/env bash
# Plays the amplifier live on Linux in one command: installs the Debian packages if needed,
# builds the optimised tessel tool and starts `tessel live` with the options given (see
# `tessel live --help`). It plays through a running JACK server (jackd, or PipeWire's JACK),
# else through ALSA's default device.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target tessel_tool >/dev/null
exec build/native-release/tools/tessel/tessel live "$@"

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
#   tools/install-deps.sh real-hosts   instead the hosts that tools/realhosts/check.sh drives
#   tools/install-deps.sh peer         instead what tools/bench/peer/run.sh needs (guitarix, an LV2 host)
set -euo pipefail

# FreeType, pkg-config and the DejaVu face for the build-time artwork and font generator;
# libsndfile for the tessel tool's audio files.
# gcc-multilib and the 32-bit ALSA headers for the fake sound card that the Wine audio tests
# load into 32-bit Wine; the native ALSA headers for the ALSA runtime and the native fake card
# (both architectures of libasound2-dev are "Multi-Arch: same": they install side by side at
# the same version; the native one is named with its architecture, since dpkg-query counts
# either architecture as the package); JACK's headers for the JACK runtime and jackd2 for its
# tests' server.
# clang 16 for the fuzz targets: Debian's default clang 14 lacks parts of C++20 that the code
# uses (lambdas capturing structured bindings).
# XCB with its shared memory extension for the Linux editor's window, libdbus for the desktop
# portal's file chooser; Xlib and XTest for the tests' host side, which posts pointer input on
# the virtual X server, and the bus daemon that the tests' stand-in portal runs on.
# The aarch64 build: clang (above) targets it with the target's binutils, Debian's arm64
# multiarch libc, libstdc++ and the libraries the products and tests link, and qemu-user runs
# its programs. (Debian's g++-aarch64-linux-gnu cannot be installed beside gcc-multilib.)
# The LV2 headers for the LV2 bundle; lilv (library and lv2info) and sord_validate for its
# tests, which load the bundle as hosts do and check its Turtle.
packages=(cmake ninja-build g++ ccache googletest libgtest-dev libbenchmark-dev libpng-dev
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          wine wine32:i386 wine64 xvfb xauth clang-16 libclang-rt-16-dev
          pkg-config libfreetype-dev fonts-dejavu-core libsndfile1-dev
          gcc-multilib libasound2-dev:i386
          "libasound2-dev:$(dpkg --print-architecture)" libjack-jackd2-dev jackd2
          libxcb1-dev libxcb-shm0-dev libdbus-1-dev libx11-dev libxtst-dev dbus-daemon
          binutils-aarch64-linux-gnu qemu-user libc6-dev:arm64 libstdc++-12-dev:arm64
          libsndfile1-dev:arm64 libpng-dev:arm64 libxcb1-dev:arm64 libxcb-shm0-dev:arm64
          libdbus-1-dev:arm64 libx11-dev:arm64 libxtst-dev:arm64 libasound2-dev:arm64
          libjack-jackd2-dev:arm64 lv2-dev:arm64 liblilv-dev:arm64
          lv2-dev liblilv-dev lilv-utils sordi)
if [ "${1:-}" = peer ]; then
  # The same-run comparison with guitarix (tools/bench/peer): its LV2 plugins, the LV2 example
  # amplifier as the host loop's own cost, lilv for the small host, sox for the input.
  packages=(guitarix-lv2 lv2-examples lilv-utils liblilv-dev libsndfile1-dev sox gcc python3)
fi
if [ "${1:-}" = real-hosts ]; then
  # Debian builds LMMS's VST support for i386 only: the 32-bit LMMS with its VST server (it
  # replaces a 64-bit LMMS). Ardour 7 runs headless on its own dummy backend. The LV2 hosts:
  # lv2file and lv2apply render files, jalv runs on a dummy JACK server, xdotool drives
  # jalv.gtk3 on the virtual display.
  packages=(lmms:i386 lmms-vst-server:i386 wine wine32:i386 xvfb xauth ardour
            lv2file lilv-utils jalv jackd2 xdotool)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
for arch in i386 arm64; do  # wine32; the aarch64 build's libraries
  dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
done
$SUDO apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

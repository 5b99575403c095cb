#!/usr/bin/env bash
# Makes the template prefix of the audio tests once per build directory: a fresh 32-bit
# prefix with Wine's audio driver set to ALSA. The tests copy it (under a second).
set -euo pipefail
template=$1
[ -f "$template/.audio-ready" ] && exit 0
export WINEPREFIX=$template WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -d "$template" ]; then wineserver -k 2>/dev/null || true; fi
rm -rf "$template"
wineboot -i >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null
wineserver -w
touch "$template/.audio-ready"

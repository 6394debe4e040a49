#!/usr/bin/env bash
# Windows portability: cross-builds everything without a window for 64-bit
# Windows with mingw-w64 and runs its tests under wine, in a throw-away wine
# prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null || { echo "30-windows: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

prefix_root="$(mktemp -d)"
export HOME="${HOME:-$prefix_root}"   # wine wants a home folder
export WINEPREFIX="$prefix_root/wine"
export WINEARCH=win64
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko install dialogs
wine_log="$prefix_root/wine-setup.log"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix_root"
}
trap cleanup EXIT

# Start wine once, with its output in a file: wineserver and the helper
# processes it starts keep the output handles they are given, and a test run
# by ctest would otherwise wait for them.
mkdir -p "$WINEPREFIX"
wineserver -p >"$wine_log" 2>&1
wine wineboot --init >>"$wine_log" 2>&1 || { cat "$wine_log" >&2; exit 1; }

cmake --preset windows-cross
cmake --build --preset windows-cross
ctest --preset windows-cross

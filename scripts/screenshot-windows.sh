#!/usr/bin/env bash
# Screenshot of the Windows program under wine, kept in docs/images/:
#   usb-einstellung-windows.png   the native window after a reprogramming of a
#                                 simulated FT232R (the stand-in ftd2xx.dll)
# Needs the cross build (cmake --preset windows-cross && cmake --build
# --preset windows-cross), wine, Xvfb, xdotool, ImageMagick and fonts-wine.
# Usage: scripts/screenshot-windows.sh [build-dir]   (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-win}
VECTORS=${USBE_VECTORS_DIR:-../shared/vectors}

work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME="${HOME:-$work}"
xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x900x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

# A prefix as the Windows test stage prepares it: Wine's Tahoma in the
# prefix's font folder, wine drawing the frames itself (no window manager).
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
timeout 300 wine wineboot --init >/dev/null 2>&1
cp "$(dirname "$(dpkg -L fonts-wine | grep -m1 '/tahoma\.ttf$')")"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
for value in Decorated Managed; do
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$value" /d N /f >/dev/null 2>&1
done

bash tests/ui/win32/operator_run.sh "$BUILD_DIR" "$VECTORS/ft232r_pyftdi_um232r.bin" \
  docs/images/usb-einstellung-windows.png

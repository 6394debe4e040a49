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
. scripts/lib/wine-session.sh
cleanup() {
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
# The prefix and display the Windows test stage uses.
wine_session_start "$work"

bash tests/ui/win32/operator_run.sh "$BUILD_DIR" "$VECTORS/ft232r_pyftdi_um232r.bin" \
  docs/images/usb-einstellung-windows.png

#!/usr/bin/env bash
# Screenshot of the Windows program under wine, kept in docs/images/:
#   usb-einstellung-windows.png       the native window after a reprogramming
#                                     of a simulated FT232R (the stand-in
#                                     ftd2xx.dll), at 100 % display scaling
#   usb-einstellung-windows-150.png   the same at 150 % (--dpi 144)
# and, at 96 dpi, the pictures of the operator's guide in
# docs/bedienungsanleitung/bilder/ (scripts/lib/guide-screenshots.sh).
# Needs the cross build (cmake --preset windows-cross && cmake --build
# --preset windows-cross), wine, Xvfb, xdotool, ImageMagick and fonts-wine.
# Usage: scripts/screenshot-windows.sh [--dpi DPI] [build-dir]
#   DPI: 96 (default, 100 %), 120 (125 %), 144 (150 %), 168, 192 (200 %)
set -euo pipefail
cd "$(dirname "$0")/.."
DPI=96
if [ "${1:-}" = --dpi ]; then
  DPI=${2:?screenshot-windows: --dpi needs a DPI}
  shift 2
fi
BUILD_DIR=${1:-build-win}
VECTORS=${USBE_VECTORS_DIR:-../shared/vectors}
if [ "$DPI" = 96 ]; then
  picture=docs/images/usb-einstellung-windows.png
else
  picture=docs/images/usb-einstellung-windows-$((DPI * 100 / 96)).png
fi

work=$(mktemp -d)
. scripts/lib/wine-session.sh
. scripts/lib/guide-screenshots.sh
cleanup() {
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
# The prefix and display the Windows test stage uses, at the DPI asked for.
wine_session_start "$work"
if [ "$DPI" != 96 ]; then
  bash tests/ui/win32/wine_dpi.sh "$DPI" "$work/wine.log"
fi

bash tests/ui/win32/operator_run.sh "$BUILD_DIR" "$VECTORS/ft232r_pyftdi_um232r.bin" "$picture"

# The operator's guide shows the window at 100 %.
if [ "$DPI" = 96 ]; then
  guide_screenshots "$BUILD_DIR" "$VECTORS/ft232r_pyftdi_um232r.bin" docs/bedienungsanleitung/bilder
fi

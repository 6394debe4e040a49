#!/usr/bin/env bash
# Renders the window's icons from the one source picture: the 32 x 32 PNG for
# Qt, and the Windows icon with 16, 24, 32, 48, 64 and 256 pixels, 32 bits per
# pixel (ImageMagick stores the 256-pixel picture PNG-compressed, as Windows
# expects, and the others as bitmaps). Run after changing usb-einstellung.svg.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/imagemagick.sh
imagemagick_found
out=src/ui/resources
svg=packaging/icons/usb-einstellung.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rsvg-convert -w 32 -h 32 "$svg" -o "$out/usb-einstellung.png"

pictures=()
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
  pictures+=("$work/$size.png")
done
im_convert "${pictures[@]}" -define icon:format=bmp "$out/usb-einstellung.ico"

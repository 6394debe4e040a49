#!/usr/bin/env bash
# Renders the window's 32 x 32 icon (PNG for Qt, ICO for the Windows build)
# from the one source picture. Run after changing usb-einstellung.svg.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=src/ui/resources
rsvg-convert -w 32 -h 32 packaging/icons/usb-einstellung.svg -o "$out/usb-einstellung.png"
convert-im6.q16 "$out/usb-einstellung.png" -define icon:format=bmp "$out/usb-einstellung.ico"

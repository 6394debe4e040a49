#!/usr/bin/env bash
# Pictures of the operator's guide shown in README, kept in docs/images/,
# rendered by headless Chromium 1000 px wide:
#   bedienungsanleitung-seite1.png     the guide's first 1400 px
#   bedienungsanleitung-meldungen.png  its section 5, the boxes and states,
#                                      from its heading to its last table
# Make them again whenever the guide's text or pictures change there.
# Needs chromium and ImageMagick. The pictures carry no time stamps.
# Usage: scripts/screenshot-guide.sh
set -euo pipefail
cd "$(dirname "$0")/.."
GUIDE_DIR=docs/bedienungsanleitung
OUT=docs/images
WIDTH=1000
FIRST_PAGE_HEIGHT=1400
# Room above section 5's heading and below its last table.
MARGIN_ABOVE=40
MARGIN_BELOW=12

command -v chromium >/dev/null || { echo "missing: chromium" >&2; exit 1; }
. scripts/lib/imagemagick.sh
imagemagick_found || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$GUIDE_DIR/." "$work/guide"
# Chromium will not run as root inside its own sandbox.
sandbox=()
[ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)
chrome() {
  chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$work/profile" --window-size="$WIDTH,$1" "${@:2}" 2>>"$work/chromium.log"
}

# Where section 5 begins and ends, as the guide lays out at this width: a
# copy of the guide notes them on its body, and
# Chromium prints the page it laid out.
sed 's|</body>|<script>\
const y = e => Math.round(e.getBoundingClientRect().top + window.scrollY);\
const tables = document.querySelectorAll("table.meldungen");\
const last = tables[tables.length - 1];\
document.body.dataset.crop = [y(document.getElementById("meldungen")),\
  Math.round(last.getBoundingClientRect().bottom + window.scrollY)].join(" ");\
</script></body>|' "$work/guide/Bedienungsanleitung.html" >"$work/guide/measure.html"
read -r section_top section_bottom < <(
  chrome "$FIRST_PAGE_HEIGHT" --dump-dom "file://$work/guide/measure.html" |
    sed -n 's/.*data-crop="\([0-9]* [0-9]*\)".*/\1/p')
[ -n "${section_bottom:-}" ] || { cat "$work/chromium.log" >&2; echo "the guide's layout could not be read" >&2; exit 1; }

# A picture of the top of the page, as high as the window: ImageMagick's
# usual limits refuse a picture of the whole guide.
shoot() {  # HEIGHT FILE
  (cd "$work" && chrome "$1" --screenshot="$2" "file://$work/guide/Bedienungsanleitung.html")
  [ -f "$2" ] || { cat "$work/chromium.log" >&2; echo "chromium made no picture" >&2; exit 1; }
}
# 256 colours keep the pictures small; text and pictures stay sharp.
save_png() {
  im_convert "$1" +dither -colors 256 -strip -define png:exclude-chunks=date,time "$2"
  echo "picture $2"
}

shoot "$FIRST_PAGE_HEIGHT" "$work/seite1.png"
save_png "$work/seite1.png" "$OUT/bedienungsanleitung-seite1.png"
from=$((section_top - MARGIN_ABOVE))
to=$((section_bottom + MARGIN_BELOW))
shoot "$to" "$work/top.png"
im_convert "$work/top.png" -crop "${WIDTH}x$((to - from))+0+$from" +repage "$work/meldungen.png"
save_png "$work/meldungen.png" "$OUT/bedienungsanleitung-meldungen.png"

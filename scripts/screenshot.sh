#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, kept in docs/images/:
#   usb-einstellung-start.png      the window at start-up with its warning box
#   usb-einstellung.png            the window after the warning (no adapter)
#   usb-einstellung-demo.png       the demo program, widened to show Memo1,
#                                  after a reprogramming, beside its simulator
# Needs xvfb, xdotool and imagemagick; fonts-wine for the Tahoma look.
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
OUT=docs/images
PROGRAM="$BUILD_DIR/src/ui/usb-einstellung"
DEMO="$BUILD_DIR/src/ui/usb-einstellung-demo"
CAPTION='Lorvek USB-Einstellung 1.4 Beta'

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
. scripts/lib/imagemagick.sh
imagemagick_found || exit 1
for exe in "$PROGRAM" "$DEMO"; do
  [[ -x "$exe" ]] || { echo "not built: $exe" >&2; exit 1; }
done
mkdir -p "$OUT"

# A free display number.
DISPLAY_NUMBER=91
while [[ -e /tmp/.X11-unix/X$DISPLAY_NUMBER || -e /tmp/.X$DISPLAY_NUMBER-lock ]]; do
  DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
export DISPLAY=:$DISPLAY_NUMBER
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

window_of() {  # window id of the first mapped window titled $1
  xdotool search --sync --onlyvisible --name "^$1\$" | head -1
}
shoot_window() {  # $1 window id, $2 file
  im_import -window "$1" "$2"
}

# --- the real program: start-up with the warning, then the window alone ----
"$PROGRAM" >/dev/null 2>&1 &
PROGRAM_PID=$!
PIDS+=("$PROGRAM_PID")
WID=$(window_of "$CAPTION")
sleep 1.2   # the warning is up and the first poll has run behind it
# No window manager, no frames: grab the screen area around the window and
# its warning box.
BOX=$(window_of 'Warnung')
eval "$(xdotool getwindowgeometry --shell "$WID")"
L=$X T=$Y R=$((X + WIDTH)) B=$((Y + HEIGHT))
eval "$(xdotool getwindowgeometry --shell "$BOX")"
L=$((X < L ? X : L)) T=$((Y < T ? Y : T))
R=$((X + WIDTH > R ? X + WIDTH : R)) B=$((Y + HEIGHT > B ? Y + HEIGHT : B))
im_import -window root -crop "$((R - L + 20))x$((B - T + 20))+$((L - 10))+$((T - 10))" +repage \
  "$OUT/usb-einstellung-start.png"
xdotool key Return   # closes the warning; the focus goes back to the window
sleep 0.8
shoot_window "$WID" "$OUT/usb-einstellung.png"
kill "$PROGRAM_PID"; wait "$PROGRAM_PID" 2>/dev/null || true

# --- the demo program: compose, reprogram, widen ----------------------------
"$DEMO" >/dev/null 2>&1 &
PIDS+=($!)
WID=$(window_of "$CAPTION")
SIM=$(window_of 'Simulator – keine echten Adapter')
sleep 1
xdotool key Return   # warning
sleep 0.8            # a poll has picked the simulated adapter
xdotool windowmove "$WID" 10 10
xdotool windowmove "$SIM" 10 520
sleep 0.3
# Tick "Vergoldet" and "Rauschgenerator" so the composer fills Edit1, then
# press "Umprogrammieren".
xdotool mousemove --window "$WID" 30 168 click 1
xdotool mousemove --window "$WID" 30 264 click 1
sleep 0.2
xdotool mousemove --window "$WID" 92 388 click 1
sleep 1.5            # the adapter re-enumerates; the poll shows the new text
xdotool windowsize "$WID" 1100 477
sleep 0.8
im_import -window root -crop 1120x830+0+0 +repage "$OUT/usb-einstellung-demo.png"

echo "screenshots in $OUT:"
ls -l "$OUT"

#!/usr/bin/env bash
# End-to-end run of usb-einstellung.exe as an operator works with it, under
# wine on an X display: the program in a folder of its own with the stand-in
# ftd2xx.dll beside it and one adapter plugged from an EEPROM image. xdotool
# closes the warning, ticks "Vergoldet" and presses "Umprogrammieren"; then
# the window must show the new designation (the adapter re-enumerated and
# was polled again), and the adapter's image, written by the stand-in, must
# hold it as description with the serial number enabled and nothing else
# changed.
#
# Usage: operator_run.sh <build-win> <image.bin> [screenshot.png]
# Needs WINEPREFIX (a booted prefix, X11 driver, "Managed"=N; see
# scripts/stages/30-windows.sh); runs on DISPLAY, or on an Xvfb of its own
# when DISPLAY is not set. The screenshot is the window after the
# reprogramming.
set -euo pipefail

build=$(cd "$1" && pwd)
image=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
screenshot=${3:-}
: "${WINEPREFIX:?operator_run: WINEPREFIX must name a prepared wine prefix}"

caption='Lorvek USB-Einstellung 1.4 Beta'
designation=KL1001GOOOOOO121200100   # the start values with "Vergoldet" ticked
program=$build/src/ui/usb-einstellung.exe
standin=$build/tests/vendor/standin/ftd2xx.dll
probe_exe=$build/tests/ui/win32/win32_probe.exe
check_exe=$build/tests/ui/win32/eeprom_image_check.exe
for file in "$program" "$standin" "$probe_exe" "$check_exe" "$image"; do
  [ -f "$file" ] || { echo "operator_run: missing $file" >&2; exit 1; }
done

work=$(mktemp -d)
program_pid=
xvfb_pid=
cleanup() {
  for pid in $program_pid $xvfb_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x900x24 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "operator_run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$work/display")"
fi

step() { echo "operator_run: $*"; }
fail() {
  echo "operator_run: FAILED: $*" >&2
  [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
  exit 1
}
probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
# Repeats "$@" until it succeeds, for at most $1 seconds.
within() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
label_is() { [ "$(probe text Label1)" = "$1" ]; }
label_shows_adapter() {
  local shown
  shown=$(probe text Label1)
  [ -n "$shown" ] && [ "$shown" != Label1 ] && [ "$shown" != -- ]
}
edit1_is() { [ "$(probe text Edit1)" = "$1" ]; }
box_open() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
box_closed() { ! box_open "$1"; }
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
image_written() { [ -s "$work/out/adapter0.bin" ]; }
click() {  # the control's screen point, clicked with the mouse
  local x y
  read -r x y < <(probe click "$1") || fail "no place to click $1"
  timeout 10 xdotool mousemove --sync "$x" "$y" click 1 || fail "xdotool could not click $1"
}

mkdir "$work/app" "$work/out"
cp "$program" "$standin" "$work/app/"
export USBE_STANDIN_IMAGES USBE_STANDIN_OUT
USBE_STANDIN_IMAGES=$(winepath -w "$image")
USBE_STANDIN_OUT=$(winepath -w "$work/out")

step "start $(basename "$program") with $(basename "$image")"
(cd "$work/app" && exec wine usb-einstellung.exe) >"$work/program.log" 2>&1 &
program_pid=$!

within 30 box_open Warnung || fail "no warning box"
step "warning shown; Return closes it"
timeout 10 xdotool key Return || fail "xdotool could not press Return"
within 10 box_closed Warnung || fail "the warning did not close"
box_open Fehler && fail "an error box at start-up"

within 10 label_shows_adapter || fail "the poll shows no adapter: Label1 \"$(probe text Label1)\""
before=$(probe text Label1)
step "the poll shows \"$before\"; tick Vergoldet"
click CheckBox1
within 5 edit1_is "$designation" || fail "Edit1 shows \"$(probe text Edit1)\", not $designation"

step "press Umprogrammieren"
click Button1
within 15 image_written || fail "the stand-in wrote no image"
within 15 label_is "$designation" || fail "Label1 shows \"$(probe text Label1)\" after reprogramming"
box_open Fehler && fail "an error box after reprogramming"
memo=$(probe text Memo1)
grep -qxF "Desc:  $before" <<<"$memo" || fail "Memo1 does not log the old description: $memo"
step "Label1 shows the new designation; the log says:"
sed 's/^/    /' <<<"$memo"

if [ -n "$screenshot" ]; then
  window=$(xdotool search --onlyvisible --name "^$caption\$" | head -1)
  [ -n "$window" ] || fail "no window to take a picture of"
  mkdir -p "$(dirname "$screenshot")"
  import-im6.q16 -window "$window" "$screenshot"
  step "screenshot: $screenshot"
fi

step "close the window"
probe close
within 20 program_ended || fail "the program did not end"
wait "$program_pid" || fail "the program ended with exit code $?"
program_pid=

step "compare the adapter's image with $(basename "$image")"
status=0
wine "$check_exe" "$(winepath -w "$image")" "$(winepath -w "$work/out/adapter0.bin")" "$designation" \
  >"$work/check.log" 2>&1 || status=$?
tr -d '\r' <"$work/check.log" | sed 's/^/    /'
[ "$status" -eq 0 ] || fail "the adapter's image is not as it should be"
step "passed"

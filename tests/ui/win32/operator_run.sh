#!/usr/bin/env bash
# End-to-end run of usb-einstellung.exe as an operator works with it, under
# wine on an X display: the program in a folder of its own with the stand-in
# ftd2xx.dll beside it and one adapter plugged from an EEPROM image. xdotool
# closes the warning, ticks "Vergoldet" and presses "Umprogrammieren"; then
# the window must show the new designation (the adapter re-enumerated and
# was polled again), and the adapter's image, written by the stand-in, must
# hold it as description with the serial number enabled and nothing else
# changed (eeprom_image_check). The program must have done the EEPROM work
# with word calls: FTDI's FT_EEPROM_Read and FT_EEPROM_Program called 0 times.
#
# Usage: operator_run.sh <build-win> <image.bin> [screenshot.png] [options]
#   --faults SPEC      faults for the stand-in (USBE_STANDIN_FAULTS)
#   --boxes "A|B"      the error boxes the first press must show, in order,
#                      closed with Return; the adapter must then come back
#                      with its chip's built-in description and no serial
#                      number, and a second press must finish it, without a box
#   --same-as FILE     the adapter's image afterwards must be FILE, byte for byte
#   --save FILE        keeps the adapter's image afterwards in FILE
#   --screenshot PNG   the window after the reprogramming
# Needs WINEPREFIX (a booted prefix, X11 driver, "Managed"=N; see
# scripts/stages/30-windows.sh); runs on DISPLAY, or on an Xvfb of its own
# when DISPLAY is not set.
set -euo pipefail

build=$(cd "$1" && pwd)
image=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
faults= boxes= same_as= save= screenshot=
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  screenshot=$1
  shift
fi
while [ $# -gt 0 ]; do
  case $1 in
    --faults) faults=$2 ;;
    --boxes) boxes=$2 ;;
    --same-as) same_as=$2 ;;
    --save) save=$2 ;;
    --screenshot) screenshot=$2 ;;
    *) echo "operator_run: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${WINEPREFIX:?operator_run: WINEPREFIX must name a prepared wine prefix}"

caption='Lorvek USB-Einstellung 1.4 Beta'
program=$build/src/ui/usb-einstellung.exe
standin=$build/tests/ftd2xx/standin/ftd2xx.dll
probe_exe=$build/tests/ui/win32/win32_probe.exe
check_exe=$build/tests/ui/win32/eeprom_image_check.exe
for file in "$program" "$standin" "$probe_exe" "$check_exe" "$image" ${same_as:+"$same_as"}; do
  [ -f "$file" ] || { echo "operator_run: missing $file" >&2; exit 1; }
done
case $(basename "$image") in
  ft232r_*) built_in='FT232R USB UART' ;;
  *) built_in='FT230X Basic UART' ;;
esac

work=$(mktemp -d)
program_pid=
xvfb_pid=
cleanup() {
  ! declare -F probe_serve_stop >/dev/null || probe_serve_stop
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
  [ -f "$work/calls.log" ] && tail -20 "$work/calls.log" | tr -d '\r' | sed 's/^/  call: /' >&2
  exit 1
}
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/win32-probe.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/imagemagick.sh"
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
image_written() { [ -s "$work/out/adapter0.bin" ]; }
calls_written() { [ -s "$work/out/calls.txt" ]; }
calls_of() { tr -d '\r' <"$work/out/calls.txt" | awk -v name="$1" '$1 == name { n = $2 } END { print n + 0 }'; }

mkdir "$work/app" "$work/out"
cp "$program" "$standin" "$work/app/"
probe_serve_start "$work"
export USBE_STANDIN_IMAGES USBE_STANDIN_OUT USBE_STANDIN_LOG USBE_STANDIN_FAULTS
image_name=$(windows_path "$image")
USBE_STANDIN_IMAGES=$image_name
USBE_STANDIN_OUT=$(windows_path "$work/out")
USBE_STANDIN_LOG=$(windows_path "$work/calls.log")
USBE_STANDIN_FAULTS=$faults

step "start $(basename "$program") with $(basename "$image")${faults:+, faults $faults}"
(cd "$work/app" && exec wine usb-einstellung.exe) >"$work/program.log" 2>&1 &
program_pid=$!

within 30 box_open Warnung || fail "no warning box"
step "warning shown; Return closes it"
close_box_with_return Warnung
within 10 box_closed Warnung || fail "the warning did not close"
box_open Fehler && fail "an error box at start-up"

within 10 label_shows_adapter || fail "the poll shows no adapter: Label1 \"$(probe text Label1)\""
before=$(probe text Label1)
# The start values with "Vergoldet" ticked; the year list starts on the
# current year, as the window shows it.
year=$(probe text ComboBox3)
[[ $year =~ ^[0-9]{4}$ ]] || fail "the year list starts on \"$year\", not on a year"
designation=KL1001GOOOOOO${year:2:2}1200100
step "the poll shows \"$before\"; tick Vergoldet"
click CheckBox1
within 5 edit_is Edit1 "$designation" || fail "Edit1 shows \"$(probe text Edit1)\", not $designation"

step "press Umprogrammieren"
click Button1
if [ -n "$boxes" ]; then
  IFS='|' read -r -a expected_boxes <<<"$boxes"
  for text in "${expected_boxes[@]}"; do
    # By its text: the box before may still be there, hidden, for a moment.
    within 15 box_says Fehler "$text" ||
      fail "no error box \"$text\"; the box says \"$(probe box Fehler)\""
    shown=$(probe box Fehler)
    step "error box \"$shown\"; Return closes it"
    close_box_with_return Fehler
  done
  within 20 label_is "$built_in" ||
    fail "the adapter did not come back as \"$built_in\": Label1 \"$(probe text Label1)\""
  step "the adapter is back as \"$built_in\"; press Umprogrammieren again"
  click Button1
fi
within 15 label_is "$designation" || fail "Label1 shows \"$(probe text Label1)\" after reprogramming"
box_open Fehler && fail "an error box after reprogramming: \"$(probe box Fehler)\""
within 15 image_written || fail "the stand-in wrote no image"
memo=$(probe text Memo1)
grep -qxF "Desc:  $before" <<<"$memo" || fail "Memo1 does not log the old description: $memo"
step "Label1 shows the new designation; the log says:"
sed 's/^/    /' <<<"$memo"

if [ -n "$screenshot" ]; then
  window=$(xdotool search --onlyvisible --name "^$caption\$" | head -1)
  [ -n "$window" ] || fail "no window to take a picture of"
  mkdir -p "$(dirname "$screenshot")"
  im_import -window "$window" "$screenshot"
  step "screenshot: $screenshot"
fi

step "close the window"
probe close
within 20 program_ended || fail "the program did not end"
wait "$program_pid" || fail "the program ended with exit code $?"
program_pid=

step "compare the adapter's image with $(basename "$image")"
written_name=$(windows_path "$work/out/adapter0.bin")
# The check always prints something; an empty log means wine did not get it
# started, which is asked again rather than taken as the image's fault.
for attempt in 1 2 3; do
  status=0
  wine "$check_exe" "$image_name" "$written_name" "$designation" >"$work/check.log" 2>&1 || status=$?
  [ -s "$work/check.log" ] && break
  step "the image check printed nothing (exit code $status); again"
  sleep 1
done
tr -d '\r' <"$work/check.log" | sed 's/^/    /'
[ "$status" -eq 0 ] || fail "the adapter's image is not as it should be"
if [ -n "$same_as" ]; then
  cmp -s "$same_as" "$work/out/adapter0.bin" ||
    fail "the adapter's image is not the one a run without faults leaves"
  step "the image is the one a run without faults leaves"
fi
[ -n "$save" ] && cp "$work/out/adapter0.bin" "$save"

within 10 calls_written || fail "the stand-in wrote no call counts"
for call in FT_EEPROM_Read FT_EEPROM_Program; do
  [ "$(calls_of "$call")" -eq 0 ] || fail "$call was called $(calls_of "$call") times"
done
step "library calls: FT_ReadEE $(calls_of FT_ReadEE), FT_WriteEE $(calls_of FT_WriteEE), FT_EEPROM_Read 0, FT_EEPROM_Program 0"
step "passed"

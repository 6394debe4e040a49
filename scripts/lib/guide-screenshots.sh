# Sourced by scripts/screenshot-windows.sh: the pictures of the operator's
# guide (docs/bedienungsanleitung/bilder/), taken of usb-einstellung.exe under
# wine with the stand-in ftd2xx.dll, at 96 dpi.
#
#   guide_screenshots BUILD IMAGE OUT
#     BUILD  the cross build (build-win)
#     IMAGE  the EEPROM image of the simulated adapter
#     OUT    the folder the pictures go to
#
# Needs a wine session (scripts/lib/wine-session.sh: WINEPREFIX, DISPLAY),
# xdotool and ImageMagick. The pictures carry no time stamps, so a picture
# that did not change gives the same bytes.

guide_screenshots() {
  local build image out
  build=$(cd "$1" && pwd)
  image=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  out=$3
  local caption='Lorvek USB-Einstellung 1.4 Beta'
  local program=$build/src/ui/usb-einstellung.exe
  local standin=$build/tests/ftd2xx/standin/ftd2xx.dll
  local probe_exe=$build/tests/ui/win32/win32_probe.exe
  local file
  for file in "$program" "$standin" "$probe_exe" "$image"; do
    [ -f "$file" ] || { echo "guide_screenshots: missing $file" >&2; return 1; }
  done
  mkdir -p "$out"
  # Runs in a subshell so that its helpers, its trap and its program stay
  # inside.
  (
    set -euo pipefail
    work=$(mktemp -d)
    program_pid=
    stop_program() {
      if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
        wine "$probe_exe" close >/dev/null 2>&1 || true
        for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
      fi
      program_pid=
    }
    trap 'stop_program; rm -rf "$work"' EXIT

    step() { echo "guide_screenshots: $*"; }
    fail() {
      echo "guide_screenshots: FAILED: $*" >&2
      [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
      exit 1
    }
    . "$(dirname "${BASH_SOURCE[0]}")/win32-probe.sh"
    . "$(dirname "${BASH_SOURCE[0]}")/imagemagick.sh"
    # A PNG without time stamps.
    save_png() { im_convert "$1" -strip -define png:exclude-chunks=date,time "$2"; }
    # The window as it is on the screen.
    shoot_window() {
      im_import -window "$(window_of "$caption")" "$work/shot.png"
      save_png "$work/shot.png" "$1"
      step "picture $1"
    }
    # The screen around the window and the box with the given title.
    shoot_with_box() {
      local l t r b X Y WIDTH HEIGHT SCREEN WINDOW
      eval "$(xdotool getwindowgeometry --shell "$(window_of "$caption")")"
      l=$X t=$Y r=$((X + WIDTH)) b=$((Y + HEIGHT))
      eval "$(xdotool getwindowgeometry --shell "$(window_of "$1")")"
      l=$((X < l ? X : l)) t=$((Y < t ? Y : t))
      r=$((X + WIDTH > r ? X + WIDTH : r)) b=$((Y + HEIGHT > b ? Y + HEIGHT : b))
      im_import -window root -crop "$((r - l))x$((b - t))+$l+$t" +repage "$work/shot.png"
      save_png "$work/shot.png" "$2"
      step "picture $2"
    }
    # The window's rows FROM to TO of its client area (at 96 dpi): where
    # the client area starts is told by Edit2, at row 296 and 21 rows high.
    shoot_rows() {
      local from=$1 to=$2 x y X Y WIDTH HEIGHT SCREEN WINDOW top
      eval "$(xdotool getwindowgeometry --shell "$(window_of "$caption")")"
      read -r x y < <(probe click Edit2) || fail "no Edit2"
      top=$((y - 296 - 10 - Y))
      im_import -window "$(window_of "$caption")" "$work/shot.png"
      im_convert "$work/shot.png" -crop "${WIDTH}x$((to - from))+0+$((top + from))" +repage "$work/part.png"
      save_png "$work/part.png" "$3"
      step "picture $3"
    }
    # $1: with the stand-in driver (yes/no); $2: faults to arm; $3: the
    # adapter's image, none when empty (default: IMAGE).
    start_program() {
      local adapter=${3-$image}
      rm -rf "$work/app" "$work/out"
      mkdir "$work/app" "$work/out"
      cp "$program" "$work/app/"
      [ "$1" = yes ] && cp "$standin" "$work/app/"
      export USBE_STANDIN_IMAGES= USBE_STANDIN_OUT USBE_STANDIN_FAULTS="${2:-}"
      [ -z "$adapter" ] || USBE_STANDIN_IMAGES=$(windows_path "$adapter")
      USBE_STANDIN_OUT=$(windows_path "$work/out")
      (cd "$work/app" && exec wine usb-einstellung.exe) >"$work/program.log" 2>&1 &
      program_pid=$!
      within 30 box_open Warnung || fail "no warning box"
    }

    # "Kalvora Lichtpaneel 600er", gilded, with noise generator, made
    # 2025-03, from the start values; chosen with the arrow keys, as Return
    # would press "Umprogrammieren". Leaves the serial number field empty
    # and focused.
    choose_example() {
      click ComboBox2
      xdotool key --repeat 6 Down
      click CheckBox1
      click CheckBox5
      # The year list starts on the current year; 2025 lies that many
      # entries above it.
      local year
      year=$(probe text ComboBox3)
      click ComboBox3
      [ "$year" -le 2025 ] || xdotool key --repeat $((year - 2025)) Up
      click ComboBox4
      xdotool key --repeat 9 Up
      click Edit2
      xdotool key End
      xdotool key --repeat 5 BackSpace
    }

    # --- Start-up, as the operator starts: no adapter attached --------------
    start_program yes "" ""
    # The first poll runs behind the warning.
    within 10 label_is "--" || fail "the poll shows \"$(probe text Label1)\", not --"
    sleep 0.5
    shoot_with_box Warnung "$out/start-warnung.png"
    close_box_with_return Warnung
    stop_program

    # --- The designation, reprogramming --------------------------------------
    start_program yes
    close_box_with_return Warnung
    within 10 label_shows_adapter || fail "the poll shows no adapter"
    step "the window shows \"$(probe text Label1)\""

    # Serial number 00117.
    choose_example
    xdotool type 0011
    sleep 0.3
    edit_is Edit2 0011 || fail "the serial number field shows \"$(probe text Edit2)\""
    # Four digits: 21 characters, the field is yellow and Edit1 keeps its text.
    shoot_rows 270 410 "$out/seriennummer-gelb.png"
    xdotool type 7
    designation=KL3002GOOOROO250300117
    within 5 edit_is Edit1 "$designation" || fail "Edit1 shows \"$(probe text Edit1)\", not $designation"
    shoot_window "$out/bezeichnung.png"

    click Button1
    within 15 label_is "$designation" || fail "Label1 shows \"$(probe text Label1)\" after reprogramming"
    box_open Fehler && fail "an error box after reprogramming: \"$(probe box Fehler)\""
    sleep 0.3
    shoot_window "$out/fertig.png"
    stop_program

    # --- An error box: another program holds the adapter ---------------------
    start_program yes "fail:FT_OpenEx:1:3:3"
    close_box_with_return Warnung
    within 10 label_shows_adapter || fail "the poll shows no adapter"
    # A designation in the field, as the operator has it when the box shows.
    choose_example
    xdotool type 00118
    designation=KL3002GOOOROO250300118
    within 5 edit_is Edit1 "$designation" || fail "Edit1 shows \"$(probe text Edit1)\", not $designation"
    click Button1
    within 15 box_says Fehler "Open_USB_Device_By_Serial_Number - Device not opened..." \
      || fail "no box \"Open_USB_Device_By_Serial_Number - Device not opened...\": \"$(probe box Fehler)\""
    sleep 0.5
    shoot_with_box Fehler "$out/fehler-geraet.png"
    close_box_with_return Fehler
    stop_program

    # --- Without FTDI's driver ------------------------------------------------
    start_program no
    close_box_with_return Warnung
    within 10 box_open Fehler || fail "no box about the missing driver"
    sleep 0.5
    shoot_with_box Fehler "$out/treiber-fehlt.png"
    close_box_with_return Fehler
    stop_program
  )
}

# Sourced by the scripts that drive usb-einstellung.exe under wine as an
# operator does (tests/ui/win32/operator_run.sh, scripts/lib/guide-screenshots.sh):
# asking the window through win32_probe.exe, waiting for it, closing boxes
# and clicking controls with xdotool.
#
# The caller sets probe_exe (the built win32_probe.exe) and defines
# step MESSAGE and fail MESSAGE (which ends the run). After probe_serve_start
# one probe process answers every question until probe_serve_stop (a wine
# process takes about a second to start under the emulated 32-bit wine, and
# a run asks a few dozen questions); without it each question starts one.

PROBE_SERVER_PID=
PROBE_TO=
PROBE_FROM=
# $1 a folder for the two pipes to the probe process.
probe_serve_start() {
  rm -f "$1/probe-questions" "$1/probe-answers"
  mkfifo "$1/probe-questions" "$1/probe-answers"
  wine "$probe_exe" serve <"$1/probe-questions" >"$1/probe-answers" 2>/dev/null &
  PROBE_SERVER_PID=$!
  exec {PROBE_TO}>"$1/probe-questions" {PROBE_FROM}<"$1/probe-answers"
}
probe_serve_stop() {
  [ -n "$PROBE_SERVER_PID" ] || return 0
  exec {PROBE_TO}>&- {PROBE_FROM}<&-
  kill "$PROBE_SERVER_PID" 2>/dev/null || true
  wait "$PROBE_SERVER_PID" 2>/dev/null || true
  PROBE_SERVER_PID=
}
# The question's words go to the probe process separated by tabs; its answer
# ends with a line "\x04end STATUS". A probe process that no longer answers
# fails the run.
probe() {
  if [ -z "$PROBE_SERVER_PID" ]; then
    wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'
    return
  fi
  local line
  (IFS=$'\t'; printf '%s\n' "$*") >&"$PROBE_TO" || fail "the probe process has ended"
  while IFS= read -r -t 30 line <&"$PROBE_FROM"; do
    line=${line%$'\r'}
    if [[ $line == $'\x04'end\ * ]]; then
      return "${line#$'\x04'end }"
    fi
    printf '%s\n' "$line"
  done
  fail "the probe process gave no answer to \"$*\" within 30 s"
}
# The Windows name of a path, as the program and the stand-in see it. Wine's
# Z: drive is the root folder in every prefix these scripts make, so the name
# is spelt out: winepath once printed nothing right after the program ended,
# and the image check got an empty file name. Another prefix asks winepath,
# and an empty answer fails.
windows_path() {
  local path=$1 name
  if [ "${path#/}" != "$path" ] && [ "$(readlink "$WINEPREFIX/dosdevices/z:" 2>/dev/null)" = / ]; then
    printf 'Z:%s\n' "${path//\//\\}"
    return 0
  fi
  name=$(winepath -w "$path" 2>/dev/null | tr -d '\r') || name=
  [ -n "$name" ] || { echo "windows_path: winepath gave no Windows name for $path" >&2; return 1; }
  printf '%s\n' "$name"
}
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
edit_is() { [ "$(probe text "$1")" = "$2" ]; }
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
box_open() { [ -n "$(window_of "$1")" ]; }
box_closed() { ! box_open "$1"; }
box_says() { box_open "$1" && [ "$(probe box "$1")" = "$2" ]; }
active_window() { probe active; }
active_is_box() { [ "$(active_window | cut -d' ' -f2-)" = "$1" ]; }
active_is_not() { [ "$(active_window)" != "$1" ]; }
# Closes the box with that title by pressing Return, as an operator does.
# A box is visible a moment before it has the keyboard, and a key pressed in
# between is lost; so Return is pressed only once the box is the foreground
# window, and the box counts as closed once that window is gone from the
# foreground, even when the next box with the same title follows at once.
close_box_with_return() {
  local box
  within 10 active_is_box "$1" || fail "the box \"$1\" does not get the keyboard: $(active_window)"
  box=$(active_window)
  timeout 10 xdotool key Return || fail "xdotool could not press Return"
  if ! within 5 active_is_not "$box"; then
    # Still the same box after 5 s: the key never reached it; once more.
    step "Return did not reach the box \"$1\"; once more"
    timeout 10 xdotool key Return || fail "xdotool could not press Return"
    within 10 active_is_not "$box" || fail "the box \"$1\" did not close"
  fi
}
click() {  # the control's screen point, clicked with the mouse
  local x y
  read -r x y < <(probe click "$1") || fail "no place to click $1"
  # Through a point beside it: a move with --sync to where the pointer
  # already is (the same button clicked again) would wait for ever.
  timeout 10 xdotool mousemove --sync "$((x + 1))" "$y" mousemove --sync "$x" "$y" click 1 ||
    fail "xdotool could not click $1"
}

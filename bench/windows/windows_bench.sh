#!/usr/bin/env bash
# Prints, for the Windows program: the sizes of the .exe, the installer and
# the zip, and the time from start to the first completed poll under wine
# (Xvfb, a throw-away prefix), beside an empty Win32 window built the same
# way. Wine's own start is part of both figures; about 500 ms of each is the
# poll interval. Needs the cross build and its packages:
#   cmake --preset windows-cross && cmake --build --preset windows-cross
#   scripts/build-windows.sh win64   (the installer and zip, in build-release/)
# Usage: bench/windows/windows_bench.sh [build-dir] [runs]   (default: build-win 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build-win}
RUNS=${2:-5}

program="$BUILD_DIR/src/ui/usb-einstellung.exe"
empty="$BUILD_DIR/bench/windows/usbe_bench_empty_win32.exe"
for f in "$program" "$empty"; do
  [[ -f $f ]] || { echo "not built: $f" >&2; exit 1; }
done
installer=$(ls build-release/usb-einstellung-*-win64.exe 2>/dev/null | head -1 || true)
zip=$(ls build-release/usb-einstellung-*-win64.zip 2>/dev/null | head -1 || true)

work=$(mktemp -d)
. scripts/lib/wine-session.sh
cleanup() {
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
wine_session_start "$work"

kib() { [[ -n $1 && -f $1 ]] && awk -v b="$(stat -c %s "$1")" 'BEGIN {printf "%.0f KiB", b / 1024}' || echo "not built"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One warm-up run each, so that the first run does not pay for wine's caches.
first_poll_ms() {  # $1 exe; prints start -> first poll in ms
  local t0 out t1
  t0=$(date +%s%N)
  out=$(USBE_BENCH_FIRST_POLL=1 timeout 60 wine "$1" 2>/dev/null || true)
  t1=$(awk '/^first-poll/ {print $2}' <<<"$out")
  [[ -n $t1 ]] || { echo "$1 printed no first poll" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f", (b - a) / 1e6}'
}

printf 'sizes\n'
printf '  %-28s %s\n' "usb-einstellung.exe" "$(kib "$program")"
printf '  %-28s %s\n' "installer (NSIS)" "$(kib "$installer")"
printf '  %-28s %s\n' "zip" "$(kib "$zip")"
printf '\nstart -> first poll under wine, %s runs, median (min..max) [ms]\n' "$RUNS"
for entry in "usb-einstellung.exe|$program" "empty Win32 window|$empty"; do
  name=${entry%%|*} exe=${entry#*|}
  first_poll_ms "$exe" >/dev/null
  times=()
  for _ in $(seq "$RUNS"); do times+=("$(first_poll_ms "$exe")"); done
  med=$(printf '%s\n' "${times[@]}" | median)
  lo=$(printf '%s\n' "${times[@]}" | sort -n | head -1)
  hi=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
  printf '  %-28s %s (%s..%s)\n' "$name" "$med" "$lo" "$hi"
done

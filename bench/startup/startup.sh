#!/usr/bin/env bash
# Prints, for the program, the demo program and an empty Qt window built in
# the same tree: time from start to the first completed poll (the poll timer
# runs every 500 ms, so about 500 ms of it is the interval itself; Qt's coarse
# timers may fire up to 5 % early or late) and peak memory.
# Usage: bench/startup/startup.sh [build-dir] [runs]   (default: build 10)
# QT_QPA_PLATFORM defaults to offscreen; set it to xcb with a DISPLAY to
# measure against an X server.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
RUNS=${2:-10}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
TIME=/usr/bin/time
[[ -x $TIME ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

programs=(
  "usb-einstellung|$BUILD_DIR/src/ui/usb-einstellung"
  "usb-einstellung-demo|$BUILD_DIR/src/ui/usb-einstellung-demo"
  "empty Qt window|$BUILD_DIR/bench/startup/usbe_bench_empty_window"
)
for entry in "${programs[@]}"; do
  [[ -x ${entry#*|} ]] || { echo "not built: ${entry#*|}" >&2; exit 1; }
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf 'platform %s, %s runs each, median (min..max)\n\n' "$QT_QPA_PLATFORM" "$RUNS"
printf '%-22s %26s %22s\n' program "start -> first poll [ms]" "peak RSS [MiB]"
stats=$(mktemp)
trap 'rm -f "$stats"' EXIT
for entry in "${programs[@]}"; do
  name=${entry%%|*} exe=${entry#*|}
  times=() rss=()
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N)
    out=$(USBE_BENCH_FIRST_POLL=1 "$TIME" -f 'maxrss %M' -o "$stats" "$exe" 2>/dev/null)
    t1=$(awk '/^first-poll/ {print $2}' <<<"$out")
    [[ -n $t1 ]] || { echo "$name printed no first poll" >&2; exit 1; }
    times+=("$(( (t1 - t0) / 1000 ))")   # microseconds
    rss+=("$(awk '/^maxrss/ {print $2}' "$stats")")   # KiB
  done
  ms() { awk '{printf "%.1f", $1 / 1000}'; }
  t_med=$(printf '%s\n' "${times[@]}" | median | ms)
  t_min=$(printf '%s\n' "${times[@]}" | sort -n | head -1 | ms)
  t_max=$(printf '%s\n' "${times[@]}" | sort -n | tail -1 | ms)
  r_med=$(printf '%s\n' "${rss[@]}" | median | awk '{printf "%.1f", $1 / 1024}')
  r_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1 | awk '{printf "%.1f", $1 / 1024}')
  printf '%-22s %26s %22s\n' "$name" "$t_med ($t_min..$t_max)" "$r_med (max $r_max)"
done

#!/usr/bin/env bash
# The program under wine with USBE_BENCH_FIRST_POLL=1: it polls once behind
# its start-up boxes, prints "first-poll <ns since the epoch>" and ends with
# exit code 0, by itself.
# Usage: first_poll.sh <program.exe>   (WINEPREFIX as prepared by the stage)
set -euo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

before=$(date +%s%N)
status=0
USBE_BENCH_FIRST_POLL=1 timeout 60 wine "$program" >"$out" 2>/dev/null || status=$?
after=$(date +%s%N)
cat "$out"
[ "$status" -eq 0 ] || { echo "exit code $status" >&2; exit 1; }

lines=$(tr -d '\r' <"$out" | grep -c . || true)
[ "$lines" -eq 1 ] || { echo "expected exactly one line, got $lines" >&2; exit 1; }
stamp=$(tr -d '\r' <"$out" | sed -n 's/^first-poll \([0-9][0-9]*\)$/\1/p')
[ -n "$stamp" ] || { echo "no first-poll line" >&2; exit 1; }
# The time lies within the run (the clocks agree within a second).
if (( stamp < before - 1000000000 || stamp > after + 1000000000 )); then
  echo "first-poll $stamp is not between $before and $after" >&2
  exit 1
fi
echo "first poll after $(( (stamp - before) / 1000000 )) ms (wine start included)"

#!/usr/bin/env bash
# Builds everything and runs every test: the native build, then each further
# stage in scripts/stages/ (fuzzing, Windows cross-build under wine, package).
# Ends with one line adding up the test cases ctest ran in all stages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for stage in scripts/stages/*.sh; do
  echo "=== ${stage}"
  bash "$stage" 2>&1 | tee -a "$log"
done

# ctest ends each run with "N% tests passed, F tests failed out of T".
awk '/tests passed, [0-9]+ tests? failed out of/ {
       failed += $4; total += $NF
     }
     END { printf "all stages: %d passed, %d failed\n", total - failed, failed }' "$log"

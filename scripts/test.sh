#!/usr/bin/env bash
# Builds everything and runs every test: the native build, then each further
# stage in scripts/stages/ (fuzzing, Windows cross-build under wine, package).
# Ends with one line adding up the test cases ctest ran in all stages.
#   scripts/test.sh              every stage
#   scripts/test.sh STAGE...     only these stages, named as in scripts/stages/
#                                (10-native, 40-package.sh, ...)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
if [ $# -eq 0 ]; then
  stages=(scripts/stages/*.sh)
else
  for name in "$@"; do
    stage=scripts/stages/${name%.sh}.sh
    [ "${name#*/}" = "$name" ] && [ -f "$stage" ] || { echo "test.sh: no stage $name in scripts/stages/" >&2; exit 2; }
    stages+=("$stage")
  done
fi

# What the stages need: the native stage alone needs no cross compiler,
# wine, fuzzer or packaging tool.
deps=native-tests
for stage in "${stages[@]}"; do
  case $(basename "$stage" .sh) in
    10-native) ;;
    *) deps=all ;;
  esac
done
scripts/install-deps.sh "$deps"

# For the stages: which ones this run holds (30-windows leaves the 32-bit
# suite to 55-windows-32-emulated where that stage runs it anyway), and a
# folder for the minimal Debian roots they copy instead of bootstrapping
# each one anew (scripts/lib/debian-root.sh).
USBE_STAGES=$(for stage in "${stages[@]}"; do basename "$stage" .sh; done | tr '\n' ' ')
USBE_ROOT_BASES=$(mktemp -d "${TMPDIR:-/tmp}/usbe-root-bases.XXXXXX")
export USBE_STAGES USBE_ROOT_BASES

log=$(mktemp)
trap 'rm -f "$log"; rm -rf --one-file-system "$USBE_ROOT_BASES"' EXIT
for stage in "${stages[@]}"; do
  echo "=== ${stage}"
  started=$SECONDS
  bash "$stage" 2>&1 | tee -a "$log"
  echo "=== ${stage}: $((SECONDS - started)) s"
done

# ctest ends each run with "N% tests passed, F tests failed out of T".
awk '/tests passed, [0-9]+ tests? failed out of/ {
       failed += $4; total += $NF
     }
     END { printf "all stages: %d passed, %d failed\n", total - failed, failed }' "$log"

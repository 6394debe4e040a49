#!/usr/bin/env bash
# Builds everything and runs every test: the native build, then each further
# stage in scripts/stages/ (fuzzing, Windows cross-build under wine, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for stage in scripts/stages/*.sh; do
  echo "=== ${stage}"
  bash "$stage"
done

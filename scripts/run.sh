#!/usr/bin/env bash
# Builds the program and starts the demo program over simulated adapters.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
exec build/src/ui/usb-einstellung-demo "$@"

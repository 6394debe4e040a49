#!/usr/bin/env bash
# Builds the programs (no tests) and starts the demo program over simulated
# adapters. Installs only what building and running need.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset run
cmake --build --preset run --target usb-einstellung usb-einstellung-demo
exec build/src/ui/usb-einstellung-demo "$@"

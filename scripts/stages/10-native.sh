#!/usr/bin/env bash
# Native build and all native tests (headless).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default
cmake --build --preset default
ctest --preset default

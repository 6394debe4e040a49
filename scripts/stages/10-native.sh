#!/usr/bin/env bash
# Native build and all native tests (headless), FTDI's D2XX library for Linux
# fetched first for the tests that run our Windows engine over it.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default
scripts/fetch-ftd2xx.sh build
cmake --build --preset default
ctest --preset default

#!/usr/bin/env bash
# Native build and all native tests (headless), FTDI's D2XX library for Linux
# fetched first for the tests that run our Windows engine over it.
#
# Under CI=true the build carries no debug info: GCC makes the same code
# with or without -g, and writing it takes about a quarter of the build's
# time. Otherwise the preset's flags (with -g) are kept.
set -euo pipefail
cd "$(dirname "$0")/../.."
flags=()
if [ "${CI:-}" = true ]; then
  flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
fi
cmake --preset default "${flags[@]}"
scripts/fetch-ftd2xx.sh build
cmake --build --preset default
ctest --preset default

#!/usr/bin/env bash
# Native build and all native tests (headless), FTDI's D2XX library for Linux
# fetched first for the tests that run our Windows engine over it.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default
scripts/fetch-ftd2xx.sh build
cmake --build --preset default
ctest --preset default -LE ftdi-library
# The tests over FTDI's library run that library's threads against umockdev's
# emulation, whose preload aborts the whole process when one of its client
# connections is torn down mid-request (about one test process in 400 here,
# with "Destroying IoctlClient with open stream" and "received EOF" in its
# output). Such a test is run again, up to twice; every run prints its own
# result above the summary, so a repeat is visible in the log.
ctest --preset default -L ftdi-library --repeat until-pass:3

#!/usr/bin/env bash
# Fuzzes the EEPROM decoders/encoders for a short while with clang's libFuzzer
# (address and undefined-behaviour sanitizers on), starting from the real images.
# Fails on any crash, sanitizer report or broken round trip.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "20-fuzz: clang not installed, skipping the fuzz stage"
  exit 0
fi

FUZZ_SECONDS="${USBE_FUZZ_SECONDS:-20}"
BUILD_DIR=build-fuzz
VECTORS_DIR="${USBE_VECTORS_DIR:-$(cd ../shared/vectors 2>/dev/null && pwd || true)}"

# Only the codecs and the fuzz target are needed: no window, no libftdi.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUSBE_BUILD_GUI=OFF -DUSBE_BUILD_LIBFTDI=OFF \
  ${VECTORS_DIR:+-DUSBE_VECTORS_DIR="$VECTORS_DIR"}
cmake --build "$BUILD_DIR" --target fuzz_decoders

corpus="$(mktemp -d)"
artifacts="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
if [ -n "$VECTORS_DIR" ]; then
  cp "$VECTORS_DIR"/*.bin "$corpus"/
fi

echo "20-fuzz: fuzzing for ${FUZZ_SECONDS}s (crash inputs go to $artifacts)"
if ! "$BUILD_DIR/tests/eeprom/fuzz/fuzz_decoders" "$corpus" \
      -max_total_time="$FUZZ_SECONDS" -max_len=512 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" 2>&1 | tail -n 40; then
  echo "20-fuzz: FAILED; reproduce with: $BUILD_DIR/tests/eeprom/fuzz/fuzz_decoders $artifacts/<file>"
  exit 1
fi
rmdir "$artifacts" 2>/dev/null || true
echo "20-fuzz: no findings"

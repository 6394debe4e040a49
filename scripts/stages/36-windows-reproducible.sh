#!/usr/bin/env bash
# Reproducible Windows release: the release files (installers and zips, 64
# and 32 bit, signed with one throw-away certificate) built twice, from the
# project's folder and from a copy of its sources in another folder, one
# after the other, are the same byte for byte, and so are the programs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

say() { echo "36-windows-reproducible: $*"; }
fail() { echo "36-windows-reproducible: FAILED: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix makensis osslsigncode openssl zip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. scripts/lib/throwaway-cert.sh
. scripts/lib/checkout-copy.sh
make_throwaway_cert "$work" || fail "making a throw-away certificate"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || fail "not a git checkout"
export SOURCE_DATE_EPOCH

# One side: the project's own build folders (already built by the stage
# before, so only packing and signing run again).
scripts/build-windows.sh --out "$work/one" >"$work/one.log" 2>&1 ||
  { tail -n 30 "$work/one.log" >&2; fail "the release build in $root"; }
mkdir -p "$work/one/programs"
cp build-win/src/ui/usb-einstellung.exe "$work/one/programs/win64.exe"
cp build-win32/src/ui/usb-einstellung.exe "$work/one/programs/win32.exe"

# The other: the same sources (what git tracks, as they are in the working
# tree) in a folder of another name and depth, built from nothing.
copy="$work/elsewhere/a-longer-folder-name/usb-einstellung"
copy_checkout "$copy"
(cd "$copy" && scripts/build-windows.sh --out "$work/two") >"$work/two.log" 2>&1 ||
  { tail -n 30 "$work/two.log" >&2; fail "the release build in another folder"; }
mkdir -p "$work/two/programs"
cp "$copy/build-win/src/ui/usb-einstellung.exe" "$work/two/programs/win64.exe"
cp "$copy/build-win32/src/ui/usb-einstellung.exe" "$work/two/programs/win32.exe"

status=0
for file in SHA256SUMS programs/win64.exe programs/win32.exe; do
  cmp -s "$work/one/$file" "$work/two/$file" || { echo "differs: $file" >&2; status=1; }
done
# Which release file differs, and where.
while read -r _ name; do
  if ! cmp -s "$work/one/$name" "$work/two/$name"; then
    echo "differs: $name ($(cmp -l "$work/one/$name" "$work/two/$name" | wc -l) bytes," \
      "first at $(cmp "$work/one/$name" "$work/two/$name" | sed -n 's/.*byte \([0-9]*\).*/\1/p'))" >&2
  fi
done <"$work/one/SHA256SUMS"
[ "$status" -eq 0 ] || fail "two builds of the same sources differ"
say "two builds, in $root and in $copy, give the same release files:"
for side in one two; do
  (cd "$work/$side" && sha256sum programs/win64.exe programs/win32.exe && cat SHA256SUMS) >"$work/$side.sums"
done
paste "$work/one.sums" "$work/two.sums" | awk '{printf "  %-34s %s  %s\n", $2, $1, $3}'

#!/usr/bin/env bash
# Cross-builds the Windows program on Debian 12 with mingw-w64, for 64-bit
# and 32-bit Windows, and makes the release files with their checksums:
#   build-release/usb-einstellung-<version>-win64.exe   (NSIS installer)
#   build-release/usb-einstellung-<version>-win64.zip
#   build-release/usb-einstellung-<version>-win32.exe
#   build-release/usb-einstellung-<version>-win32.zip
#   build-release/SHA256SUMS
# The programs themselves are build-win/src/ui/usb-einstellung.exe and
# build-win32/src/ui/usb-einstellung.exe.
#
# Signing: when USBE_SIGN_PKCS12 names a PKCS#12 file (certificate and key)
# and USBE_SIGN_PASSWORD_FILE a file holding its password, the programs are
# signed before they are packed (so that the installer and the zip hold the
# signed program) and the installers after. Without them nothing is signed.
#
# Reproducible: the same commit gives the same bytes, wherever and whenever
# it is built. Times in the files come from SOURCE_DATE_EPOCH (default: the
# commit's time).
#
# Usage: scripts/build-windows.sh [--out DIR] [win64|win32]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "build-windows: $*"; }
fail() { echo "build-windows: $*" >&2; exit 1; }

out=build-release
arches=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    win64|win32) arches+=("$1"); shift ;;
    *) fail "usage: $0 [--out DIR] [win64|win32]..." ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(win64 win32)

scripts/install-deps.sh windows

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the time the files should carry"
fi
export SOURCE_DATE_EPOCH

sign=false
if [ -n "${USBE_SIGN_PKCS12:-}" ] || [ -n "${USBE_SIGN_PASSWORD_FILE:-}" ]; then
  [ -f "${USBE_SIGN_PKCS12:-}" ] || fail "USBE_SIGN_PKCS12: no such certificate file: '${USBE_SIGN_PKCS12:-}'"
  [ -f "${USBE_SIGN_PASSWORD_FILE:-}" ] ||
    fail "USBE_SIGN_PASSWORD_FILE: no such password file: '${USBE_SIGN_PASSWORD_FILE:-}'"
  sign=true
fi

# Authenticode, SHA-256, signed at SOURCE_DATE_EPOCH (so signing twice with
# the same certificate gives the same bytes). In place: $1 becomes signed.
sign_file() {
  local file=$1 signed="$1.signing"
  rm -f "$signed"
  osslsigncode sign -pkcs12 "$USBE_SIGN_PKCS12" -readpass "$USBE_SIGN_PASSWORD_FILE" \
    -h sha256 -n "USB-Einstellung" -time "$SOURCE_DATE_EPOCH" -in "$file" -out "$signed" \
    >"$signed.log" 2>&1 || { cat "$signed.log" >&2; fail "signing $file failed"; }
  rm -f "$signed.log"
  mv "$signed" "$file"
}

# A zip that depends on nothing but the files' contents and names: entries
# sorted, no folder entries, no extra fields (owner, exact times), every time
# SOURCE_DATE_EPOCH, every mode the same. $1 the zip, $2 the folder holding
# the one top folder to pack.
make_zip() {
  local zip=$1 dir=$2
  find "$dir" -type d -exec chmod 0755 {} +
  find "$dir" -type f -exec chmod 0644 {} +
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$zip"
  (cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
     TZ=UTC zip -q -X -D -9 "$zip" -@)
}

mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^project(usb-einstellung VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for arch in "${arches[@]}"; do
  case $arch in
    win64) preset=windows-cross build=build-win ;;
    win32) preset=windows-cross-32 build=build-win32 ;;
  esac
  name="usb-einstellung-$version-$arch"
  say "$name: building"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target usb-einstellung

  # The program as released: a copy, signed when a certificate is given.
  stage="$build/release"
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$build/src/ui/usb-einstellung.exe" "$stage/usb-einstellung.exe"
  if $sign; then
    sign_file "$stage/usb-einstellung.exe"
    say "$name: program signed"
  fi

  # The zip: what the installer installs, unpacked into one folder.
  USBE_PACK_PROGRAM="$PWD/$stage/usb-einstellung.exe" \
    cmake --install "$build" --prefix "$PWD/$stage/zip/$name" >/dev/null
  make_zip "$out/$name.zip" "$stage/zip"

  # The installer holds the program as released.
  rm -f "$build"/package/*.exe
  (cd "$build" && USBE_PACK_PROGRAM="$PWD/release/usb-einstellung.exe" cpack -G NSIS >/dev/null) ||
    fail "$name: making the installer failed"
  cp "$build/package/$name.exe" "$out/$name.exe"
  if $sign; then
    sign_file "$out/$name.exe"
    say "$name: installer signed"
  fi
done

(cd "$out" && rm -f SHA256SUMS &&
   sha256sum -- $(ls usb-einstellung-*-win*.exe usb-einstellung-*-win*.zip | LC_ALL=C sort) >SHA256SUMS)
say "release files in $out:"
(cd "$out" && cat SHA256SUMS)

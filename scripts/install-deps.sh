#!/usr/bin/env bash
# Installs the Debian packages a task needs, on Debian 12 or 13: every name
# below exists in both releases. Runs apt-get only when something is
# missing; uses sudo when not root.
#   scripts/install-deps.sh run       building the programs and starting them
#   scripts/install-deps.sh native-tests
#                                     that, and what the native build's tests
#                                     need (scripts/stages/10-native.sh)
#   scripts/install-deps.sh windows   cross-building the Windows program, its
#                                     installer and zip
#   scripts/install-deps.sh windows-tests
#                                     that, and what the Windows stage's tests
#                                     need: wine (with a 32-bit wine, below),
#                                     Xvfb and xdotool
#   scripts/install-deps.sh           everything: also what the tests, the
#                                 benchmarks, the Windows cross build and
#                                 the package checks need
#   scripts/install-deps.sh --list [GROUP]
#                                     prints the packages of GROUP (default
#                                     everything), one a line, and installs
#                                     nothing; wine32:i386, which is added only
#                                     where the machine runs 32-bit programs,
#                                     is not among them
set -euo pipefail

run_packages=(
  # build
  cmake ninja-build g++ pkg-config
  # the window, its German standard buttons and the Tahoma it is laid out for
  qt6-base-dev qt6-translations-l10n fonts-wine
  # real adapters on Linux
  libftdi1-dev libusb-1.0-0-dev
)
native_test_packages=(
  "${run_packages[@]}"
  # the tests, and the transfer benchmark built with them; the slip
  # sampler's own checks (python3)
  libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev python3
  # the client that fetches FTDI's D2XX library for Linux (scripts/fetch-ftd2xx.sh)
  npm
  # the icons the build renders
  librsvg2-bin
)
windows_packages=(
  cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix nsis
  # signing (when a certificate is given) and the release's zip files
  osslsigncode zip
  # GoogleTest's sources: the cross build compiles its tests with them
  libgtest-dev libgmock-dev
)
windows_test_packages=(
  "${windows_packages[@]}"
  wine64 wine fonts-wine xvfb xdotool file
)
test_packages=(
  # tests and benchmarks; the slip sampler's own checks
  libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev python3
  # the client that fetches FTDI's D2XX library for Linux (scripts/fetch-ftd2xx.sh)
  npm
  # clang and its fuzzing runtime (the release's clang: 14 on Debian 12, 19 on 13)
  clang libclang-rt-dev
  # screenshots and the start-up benchmark
  xvfb x11-apps x11-utils imagemagick xdotool time
  # Windows cross build (64 and 32 bit), its tests under wine, its
  # installer, signing with a throw-away certificate, the release's zip files
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine nsis
  osslsigncode openssl zip unzip
  # icons, package build (cpack reads the program's libraries with `file`),
  # Debian's check of the package and the package check in a fresh Debian root
  librsvg2-bin file dpkg-dev desktop-file-utils appstream lintian debootstrap
  # the real-kernel stage: Debian's kernel booted in a guest without KVM
  qemu-system-x86
)

list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi
case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  native-tests) packages=("${native_test_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  windows-tests) packages=("${windows_test_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${windows_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--list] [run|native-tests|windows|windows-tests|all]" >&2; exit 2 ;;
esac
if $list_only; then
  printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
  exit 0
fi

# 32-bit Windows programs run under wine32, an i386 package. Installed only
# where this machine runs 32-bit x86 programs at all: elsewhere wine32 would
# break the `wine` command for the 64-bit programs too, and the tests use a
# 32-bit wine under qemu's emulation instead, made after the packages
# (scripts/lib/wine32.sh).
add_i386=false
emulated_wine32=false
if [ "${1:-all}" = all ] || [ "${1:-all}" = windows-tests ]; then
  . "$(dirname "$0")/lib/wine32.sh"
  if host_runs_i386 && [ "${USBE_WINE32:-}" != emulated ]; then
    packages+=(wine32:i386)
    dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true
  else
    echo "install-deps: 32-bit Windows programs run under qemu here (the kernel runs no 32-bit x86" \
      "programs, or USBE_WINE32=emulated): wine32 is left out; its wine is made in $WINE32_CACHE" >&2
    emulated_wine32=true
  fi
fi
# Made without root, in the user's cache folder; a failure (no network and
# nothing cached) leaves the 32-bit tests to report it.
prepare_emulated_wine32() {
  if $emulated_wine32; then
    wine32_prepare || echo "install-deps: the 32-bit wine under qemu could not be made" >&2
  fi
  return 0
}

missing=()
for p in "${packages[@]}"; do
  # A Node.js from another source (NodeSource's nodejs) brings its own npm,
  # and Debian's npm cannot be installed beside it. npm only fetches FTDI's
  # library, so it is not needed where the build folder holds it already
  # (stage 60 fetches it outside its root and copies it in).
  if [ "$p" = npm ] && { command -v npm >/dev/null || "$(dirname "$0")/fetch-ftd2xx.sh" --is-there; }; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  prepare_emulated_wine32
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
if $add_i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
prepare_emulated_wine32

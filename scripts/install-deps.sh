#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Runs apt-get only when something is missing; uses sudo when not root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # the window
  qt6-base-dev qt6-translations-l10n fonts-wine
  # real adapters on Linux
  libftdi1-dev libusb-1.0-0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
  clang libclang-rt-14-dev
  # screenshots and the start-up benchmark
  xvfb x11-apps x11-utils imagemagick xdotool time
  # Windows cross-build tests
  g++-mingw-w64-x86-64-posix wine64 wine
  # icons, package build and the package check in a fresh Debian root
  librsvg2-bin dpkg-dev desktop-file-utils appstream debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

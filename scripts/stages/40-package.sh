#!/usr/bin/env bash
# Desktop installation: builds the Debian package, checks what it installs and
# that the desktop entry and AppStream metadata are valid, then installs it
# with apt into a freshly bootstrapped root of the Debian release it was built
# on (so only what the package's dependencies pull in is there), starts the
# installed program offscreen and on an X server, and purges the package
# again (scripts/lib/package-in-root.sh).
#
# The released package is built on Debian 12: Debian 13 renamed libraries the
# program links (libqt6core6t64), so a package built there installs on 13
# only. 60-debian-13.sh installs the package built here on Debian 13 too.
#
# The fresh root needs root rights and Debian's mirror (USBE_DEBIAN_MIRROR);
# the CI machine itself is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=build-pkg
. scripts/lib/debian-root.sh
. scripts/lib/guide-check.sh
. scripts/lib/package-in-root.sh
APPSTREAM_ID=de.usb_einstellung.usb_einstellung
ICON_SIZES="16 22 24 32 48 64 128 256"
GUIDE_DIR=$PACKAGE_GUIDE_DIR

say() { echo "40-package: $*"; }
fail() { echo "40-package: FAILED: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps rsvg-convert desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-package.XXXXXX")"
root="$work/root"
cleanup() {
  package_in_root_stop
  debian_root_remove "$work"
}
trap cleanup EXIT

# --- Build the package --------------------------------------------------------
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSBE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" ${USBE_BUILD_JOBS:+-j "$USBE_BUILD_JOBS"}
rm -f "$BUILD_DIR"/package/*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
debs=("$BUILD_DIR"/package/usb-einstellung_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $BUILD_DIR/package"
deb="$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")"
say "built $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends

# --- What the package installs --------------------------------------------------
# Exactly the program and its desktop files: no demo program, no tests, no
# build leftovers.
expected="$work/expected" actual="$work/actual"
{
  echo ./usr/bin/usb-einstellung
  echo ./usr/lib/udev/rules.d/70-usb-einstellung-ftdi.rules
  echo ./usr/share/applications/usb-einstellung.desktop
  echo "./usr/share/metainfo/$APPSTREAM_ID.metainfo.xml"
  echo ./usr/share/icons/hicolor/scalable/apps/usb-einstellung.svg
  for size in $ICON_SIZES; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/usb-einstellung.png"
  done
  # The operator's guide with its pictures.
  echo "./$GUIDE_DIR/Bedienungsanleitung.html"
  for picture in docs/bedienungsanleitung/bilder/*.png; do
    echo "./$GUIDE_DIR/bilder/$(basename "$picture")"
  done
} | sort >"$expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$actual"
diff -u "$expected" "$actual" || fail "the package's files differ from the list above (- expected, + packaged)"

tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for size in $ICON_SIZES; do
  png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/usb-einstellung.png"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  got="$(od -An -tu1 -j16 -N8 "$png" | awk '{printf "%dx%d", $3*256+$4, $7*256+$8}')"
  [ "$got" = "${size}x${size}" ] || fail "icon in ${size}x${size} is $got"
done
if grep -Eq 'MODE=|GROUP=' "$tree/usr/lib/udev/rules.d/70-usb-einstellung-ftdi.rules"; then
  fail "the udev rule must give access through the uaccess tag only"
fi
for script in postinst postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -x -O "./$script" | sh -n \
    || fail "$script does not parse"
done

guide_check "$tree/$GUIDE_DIR" || fail "the guide in the package is not whole"

desktop-file-validate "$tree/usr/share/applications/usb-einstellung.desktop"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$APPSTREAM_ID.metainfo.xml"
# Also checks that the metadata's desktop entry is installed beside it.
appstreamcli validate-tree --no-net "$tree"
say "package contents, the guide, desktop entry and AppStream metadata are fine"

# --- Install into a fresh root and start the program ----------------------------
if [ "$(id -u)" -ne 0 ]; then
  say "not root: skipping the installation into a fresh root (run as root, as CI does)"
  exit 0
fi
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh)"

# The release this machine runs, where it is one the package is made for.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case $release in
  bookworm | trixie) ;;
  *) release=bookworm ;;
esac
say "bootstrapping a minimal $release root from $DEBIAN_MIRROR"
start=$SECONDS
debian_root_make "$root" "$work/debootstrap.log" "$release" || fail "debootstrap"
say "root ready after $((SECONDS - start)) s"
package_in_root "$deb" "$work"

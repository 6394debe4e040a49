#!/usr/bin/env bash
# Desktop installation: builds the Debian package, checks what it installs,
# that Debian's own checks pass (lintian: no error, no warning; the desktop
# entry and AppStream metadata valid), and that a second build from a copy of
# the sources in another folder gives the same bytes; then installs it with
# apt into a freshly bootstrapped root of the Debian release it was built on
# (so only what the package's dependencies pull in is there), starts the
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

for tool in cpack dpkg-deb dpkg-shlibdeps rsvg-convert desktop-file-validate appstreamcli lintian gzip; do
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
# The times in the package (files, and the program's Qt resources) are the
# commit's, so that the same commit gives the same bytes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || fail "not a git checkout"
export SOURCE_DATE_EPOCH

# $1 the source folder; builds the package in its $BUILD_DIR, from nothing
# (Qt's resource compiler writes the time into the program when it runs, and
# a build folder left from a build without SOURCE_DATE_EPOCH keeps another),
# and prints the package's path.
build_package() {
  local src=$1 debs
  rm -rf "$src/$BUILD_DIR"
  cmake -S "$src" -B "$src/$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSBE_BUILD_TESTS=OFF >&2
  cmake --build "$src/$BUILD_DIR" ${USBE_BUILD_JOBS:+-j "$USBE_BUILD_JOBS"} >&2
  (cd "$src/$BUILD_DIR" && cpack -G DEB) >&2
  debs=("$src/$BUILD_DIR"/package/usb-einstellung_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $src/$BUILD_DIR/package"
  echo "${debs[0]}"
}
deb=$(build_package "$PWD")
say "built $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends

# --- What the package installs --------------------------------------------------
# Exactly the program, its desktop files and the files Debian asks for: no
# demo program, no tests, no build leftovers.
expected="$work/expected" actual="$work/actual"
{
  echo ./usr/bin/usb-einstellung
  echo ./usr/share/man/man1/usb-einstellung.1.gz
  echo ./usr/share/doc/usb-einstellung/copyright
  echo ./usr/share/doc/usb-einstellung/changelog.Debian.gz
  echo ./usr/share/lintian/overrides/usb-einstellung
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

# The copyright file carries LICENSE word for word (its License field: each
# line indented by one space, an empty line as " ."), and names every library
# the package depends on, as the notice file does (a "t64" suffix, Debian
# 13's name for a rebuilt library, aside).
copyright="$tree/usr/share/doc/usb-einstellung/copyright"
awk '/^Files: \*$/ { files = 1 } files && /^License:/ { text = 1; next }
     text && /^$/ { exit } text { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' \
  "$copyright" >"$work/license-in-copyright"
sed 's/[[:space:]]*$//' LICENSE | diff -u - "$work/license-in-copyright" \
  || fail "the License field of the package's copyright file is not LICENSE (- LICENSE, + copyright)"
for dep in $(dpkg-deb --field "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g; s/t64$//'); do
  grep -qwF -- "$dep" "$copyright" || fail "the copyright file does not name the dependency $dep"
  grep -qwF -- "$dep" THIRD-PARTY-NOTICES.txt || fail "THIRD-PARTY-NOTICES.txt does not name the dependency $dep"
done

# Debian's own check of the package: no error and no warning. What is
# overridden, and why, is in packaging/debian/lintian-overrides; "I:" and
# "P:" lines are shown for information.
status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian finds errors or warnings (above)"
say "lintian: no error, no warning"

desktop-file-validate "$tree/usr/share/applications/usb-einstellung.desktop"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$APPSTREAM_ID.metainfo.xml"
# Also checks that the metadata's desktop entry is installed beside it.
appstreamcli validate-tree --no-net "$tree"
say "package contents, copyright file, the guide, desktop entry and AppStream metadata are fine"

# --- Reproducible: the same sources in another folder give the same bytes -----
copy="$work/elsewhere/a-longer-folder-name/usb-einstellung"
copy_checkout "$copy"
deb2=$(build_package "$copy" 2>"$work/second-build.log") ||
  { tail -n 30 "$work/second-build.log" >&2; fail "the package build in another folder"; }
if ! cmp -s "$deb" "$deb2"; then
  # Which member and which file differ.
  for side in one two; do mkdir -p "$work/cmp-$side"; done
  (cd "$work/cmp-one" && ar x "$deb" && mkdir data && tar -xf data.tar.* -C data)
  (cd "$work/cmp-two" && ar x "$deb2" && mkdir data && tar -xf data.tar.* -C data)
  diff -r "$work/cmp-one" "$work/cmp-two" >&2 || true
  fail "two builds of the same sources give different packages"
fi
say "two builds, in $PWD and in $copy, give the same package: $(sha256sum "$deb" | cut -d' ' -f1)"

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
say "making a minimal $release root"
start=$SECONDS
debian_root_make "$root" "$work/debootstrap.log" "$release" || fail "debootstrap"
say "root ready after $((SECONDS - start)) s, $DEBIAN_ROOT_ORIGIN"
package_in_root "$deb" "$work"

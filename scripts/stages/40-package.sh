#!/usr/bin/env bash
# Desktop installation: builds the Debian package, checks what it installs and
# that the desktop entry and AppStream metadata are valid, then installs it
# with apt into a freshly bootstrapped Debian 12 root (so only what the
# package's dependencies pull in is there), starts the installed program
# offscreen and on an X server until its first poll, and removes the package
# again.
#
# The fresh root needs root rights and Debian's mirror (USBE_DEBIAN_MIRROR);
# the CI machine itself is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=build-pkg
. scripts/lib/debian-root.sh
. scripts/lib/guide-check.sh
APPSTREAM_ID=de.usb_einstellung.usb_einstellung
ICON_SIZES="16 22 24 32 48 64 128 256"
GUIDE_DIR=usr/share/doc/usb-einstellung

say() { echo "40-package: $*"; }
fail() { echo "40-package: FAILED: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps rsvg-convert desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-package.XXXXXX")"
root="$work/root"
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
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

# --- Install into a fresh Debian 12 root and start the program ------------------
if [ "$(id -u)" -ne 0 ]; then
  say "not root: skipping the installation into a fresh root (run as root, as CI does)"
  exit 0
fi
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh)"

say "bootstrapping a minimal $DEBIAN_SUITE root from $DEBIAN_MIRROR"
start=$SECONDS
debian_root_make "$root" "$work/debootstrap.log" || fail "debootstrap"
say "root ready after $((SECONDS - start)) s"
cp "$deb" "$root/tmp/"
# The root has no udev. A stand-in udevadm records how the package's scripts
# call it; they must call it only where udev's control socket exists. It goes
# where udev's own would be: apt runs dpkg with a fixed PATH.
udev_calls="$root/tmp/udevadm-calls"
[ ! -e "$root/usr/sbin/udevadm" ] || fail "the fresh root already has udevadm"
printf '#!/bin/sh\necho "$*" >>/tmp/udevadm-calls\n' >"$root/usr/sbin/udevadm"
chmod 755 "$root/usr/sbin/udevadm"

in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update in the fresh root"; }
# Without recommends: the dependencies alone must be enough to run.
in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 \
  || { tail -n 40 "$work/apt.log" >&2; fail "apt-get install of the package in the fresh root"; }
say "installed with $(grep -c '^Setting up' "$work/apt.log") packages after $((SECONDS - start)) s"

in_root test -x /usr/bin/usb-einstellung || fail "/usr/bin/usb-einstellung is not installed"
in_root test -f "/$GUIDE_DIR/Bedienungsanleitung.html" || fail "the guide is not installed"
[ ! -e "$udev_calls" ] || fail "the package called udevadm where no udev runs: $(cat "$udev_calls")"

# Starts the installed program with the given environment until the window's
# first poll, which ends it.
first_poll() {
  local how="$1"; shift
  if ! in_root "$@" USBE_BENCH_FIRST_POLL=1 \
       timeout 60 /usr/bin/usb-einstellung >"$work/run.out" 2>"$work/run.err" \
     || ! grep -q '^first-poll [0-9]' "$work/run.out"; then
    cat "$work/run.out" "$work/run.err" >&2
    fail "the installed program did not reach its first poll ($how)"
  fi
  say "the installed program reached its first poll ($how)"
}

first_poll offscreen QT_QPA_PLATFORM=offscreen

# On an X server, as on a desktop. Xvfb runs outside the root; the program
# reaches it through the X server's abstract socket, which a chroot shares.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  first_poll "X11 on Xvfb" QT_QPA_PLATFORM=xcb DISPLAY=":$(head -n1 "$work/display")"
  kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=
else
  say "Xvfb not installed: not starting the program on X11"
fi

# Where udev runs, installing and removing the package makes it reload the
# rules and re-run them for adapters that are plugged in.
udev_socket="$root/run/udev/control"
mkdir -p "$(dirname "$udev_socket")"
perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' \
  "$udev_socket" || fail "could not create a stand-in udev control socket"
expected_calls="control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=0403"
in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-install-recommends \
  "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; fail "reinstalling the package with udev running"; }
[ "$(cat "$udev_calls" 2>/dev/null)" = "$expected_calls" ] \
  || fail "installing did not reload udev as expected; udevadm calls: $(cat "$udev_calls" 2>/dev/null)"
rm -f "$udev_calls"

in_root DEBIAN_FRONTEND=noninteractive apt-get purge -y -q usb-einstellung >>"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; fail "apt-get purge of the package"; }
[ "$(cat "$udev_calls" 2>/dev/null)" = "$expected_calls" ] \
  || fail "removing did not reload udev as expected; udevadm calls: $(cat "$udev_calls" 2>/dev/null)"
say "installing and removing reloaded udev where it runs, and left it alone elsewhere"
for gone in /usr/bin/usb-einstellung /usr/lib/udev/rules.d/70-usb-einstellung-ftdi.rules \
            /usr/share/applications/usb-einstellung.desktop "/$GUIDE_DIR"; do
  [ ! -e "$root$gone" ] || fail "$gone is still there after purging the package"
done
say "package removed cleanly; done after $((SECONDS - start)) s"

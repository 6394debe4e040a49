# Sourced by the stages that install the Debian package into a fresh Debian
# root (scripts/lib/debian-root.sh, after debian_root_make): only what the
# package's dependencies pull in is there.
#
#   package_in_root DEB WORK
#       installs DEB with apt (without recommends), starts the installed
#       program offscreen and on an X server until its first poll, and once
#       more offscreen to see it still running after a few seconds; checks
#       that installing and removing reload udev where udev runs and leave it
#       alone elsewhere; purges the package and checks that none of its
#       files is left. WORK is a folder for logs.
#   package_in_root_stop
#       stops the X server it started, if one still runs (for exit traps)
#
# Needs the stage's say and fail, and root rights.

PACKAGE_GUIDE_DIR=usr/share/doc/usb-einstellung
PACKAGE_XVFB_PID=

package_in_root_stop() {
  if [ -n "$PACKAGE_XVFB_PID" ]; then
    kill "$PACKAGE_XVFB_PID" 2>/dev/null || true
    wait "$PACKAGE_XVFB_PID" 2>/dev/null || true
    PACKAGE_XVFB_PID=
  fi
}

package_in_root() {
  local deb=$1 work=$2 root=$DEBIAN_ROOT start=$SECONDS
  local in_deb=/tmp/$(basename "$deb")
  cp "$deb" "$root$in_deb"
  # The root has no udev. A stand-in udevadm records how the package's scripts
  # call it; they must call it only where udev's control socket exists. It
  # goes where udev's own would be: apt runs dpkg with a fixed PATH.
  local udev_calls="$root/tmp/udevadm-calls"
  [ ! -e "$root/usr/sbin/udevadm" ] || fail "the fresh root already has udevadm"
  printf '#!/bin/sh\necho "$*" >>/tmp/udevadm-calls\n' >"$root/usr/sbin/udevadm"
  chmod 755 "$root/usr/sbin/udevadm"

  in_root apt-get update -q >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get update in the fresh root"; }
  # Without recommends: the dependencies alone must be enough to run.
  in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "$in_deb" >>"$work/apt.log" 2>&1 \
    || { tail -n 40 "$work/apt.log" >&2; fail "apt-get install of the package in the fresh root"; }
  say "installed with $(grep -c '^Setting up' "$work/apt.log") packages after $((SECONDS - start)) s:" \
      "$(in_root dpkg-query -W -f='${Package} ${Version}' usb-einstellung)"

  in_root test -x /usr/bin/usb-einstellung || fail "/usr/bin/usb-einstellung is not installed"
  in_root test -f "/$PACKAGE_GUIDE_DIR/Bedienungsanleitung.html" || fail "the guide is not installed"
  [ ! -e "$udev_calls" ] || fail "the package called udevadm where no udev runs: $(cat "$udev_calls")"

  # Starts the installed program with the given environment until the
  # window's first poll, which ends it.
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

  # As an operator starts it: it runs until closed. timeout ends it after a
  # few seconds and says so with 124; anything else means it ended by itself.
  local status=0
  in_root QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/usb-einstellung \
    >"$work/run.out" 2>"$work/run.err" || status=$?
  if [ "$status" -ne 124 ]; then
    cat "$work/run.out" "$work/run.err" >&2
    fail "the installed program ended by itself (exit status $status) within 5 s"
  fi
  say "the installed program started offscreen and was still running after 5 s"

  # On an X server, as on a desktop. Xvfb runs outside the root; the program
  # reaches it through the X server's abstract socket, which a chroot shares.
  if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
    PACKAGE_XVFB_PID=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    first_poll "X11 on Xvfb" QT_QPA_PLATFORM=xcb DISPLAY=":$(head -n1 "$work/display")"
    package_in_root_stop
  else
    say "Xvfb not installed: not starting the program on X11"
  fi

  # Where udev runs, installing and removing the package makes it reload the
  # rules and re-run them for adapters that are plugged in.
  local udev_socket="$root/run/udev/control"
  mkdir -p "$(dirname "$udev_socket")"
  perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' \
    "$udev_socket" || fail "could not create a stand-in udev control socket"
  local expected_calls="control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=0403"
  in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-install-recommends \
    "$in_deb" >>"$work/apt.log" 2>&1 \
    || { tail -n 20 "$work/apt.log" >&2; fail "reinstalling the package with udev running"; }
  [ "$(cat "$udev_calls" 2>/dev/null)" = "$expected_calls" ] \
    || fail "installing did not reload udev as expected; udevadm calls: $(cat "$udev_calls" 2>/dev/null)"
  rm -f "$udev_calls"

  in_root DEBIAN_FRONTEND=noninteractive apt-get purge -y -q usb-einstellung >>"$work/apt.log" 2>&1 \
    || { tail -n 20 "$work/apt.log" >&2; fail "apt-get purge of the package"; }
  [ "$(cat "$udev_calls" 2>/dev/null)" = "$expected_calls" ] \
    || fail "removing did not reload udev as expected; udevadm calls: $(cat "$udev_calls" 2>/dev/null)"
  say "installing and removing reloaded udev where it runs, and left it alone elsewhere"
  rm -f "$udev_calls" "$udev_socket" "$root/usr/sbin/udevadm"

  # Nothing of the package is left: none of its files, not its guide's
  # folder, and dpkg no longer knows it.
  local left
  left=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' \
         | while read -r file; do [ ! -e "$root$file" ] || echo "$file"; done)
  [ -z "$left" ] || fail "still there after purging the package: $left"
  [ ! -e "$root/$PACKAGE_GUIDE_DIR" ] || fail "/$PACKAGE_GUIDE_DIR is still there after purging the package"
  local status_after
  status_after=$(in_root dpkg-query -W -f='${Status}' usb-einstellung 2>/dev/null || true)
  case $status_after in
    '' | *' not-installed') ;;
    *) fail "dpkg still has the package after purging it: $status_after" ;;
  esac
  rm -f "$root$in_deb"
  say "package purged: none of its files is left; done after $((SECONDS - start)) s"
}

#!/usr/bin/env bash
# README's run command on a fresh Debian 12: bootstraps a minimal root, puts
# this tree (as committed and as changed, without build output) and the shared
# test data into it, runs scripts/run.sh there until the demo program's first
# poll, and checks that it installed only what building and running need, not
# the tests' tool chain.
#
# Needs root rights and Debian's mirror (USBE_DEBIAN_MIRROR); the CI machine
# itself is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

MIRROR="${USBE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
SECURITY_MIRROR="${USBE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
SUITE=bookworm

say() { echo "50-fresh-run: $*"; }
fail() { echo "50-fresh-run: FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  say "not root: skipping (run as root, as CI does)"
  exit 0
fi
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh)"

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-fresh.XXXXXX")"
root="$work/root"
cleanup() {
  if mountpoint -q "$root/proc" 2>/dev/null; then
    umount "$root/proc" || umount -l "$root/proc" || true
  fi
  if mountpoint -q "$root/proc" 2>/dev/null; then
    echo "50-fresh-run: $root/proc is still mounted; leaving $work in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

start=$SECONDS
say "bootstrapping a minimal $SUITE root from $MIRROR"
debootstrap --variant=minbase "$SUITE" "$root" "$MIRROR" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap"; }
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY_MIRROR $SUITE-security main
SOURCES
mount -t proc proc "$root/proc"
say "root ready after $((SECONDS - start)) s"

# The tree as a checkout holds it: tracked and new files, no build output.
mkdir -p "$root/work/main"
git ls-files -z --cached --others --exclude-standard \
  | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
  | tar --null -T - -cf - | tar -xf - -C "$root/work/main"
if [ -d ../shared ]; then
  cp -r ../shared "$root/work/shared"
fi

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# run.sh builds and then replaces itself by the demo program, which ends at
# its first poll here.
if ! in_root QT_QPA_PLATFORM=offscreen USBE_BENCH_FIRST_POLL=1 \
     timeout 1800 /work/main/scripts/run.sh >"$work/run.log" 2>&1; then
  tail -n 40 "$work/run.log" >&2
  fail "scripts/run.sh did not build and start the demo program"
fi
grep -q '^first-poll [0-9]' "$work/run.log" || { tail -n 20 "$work/run.log" >&2; fail "no first poll"; }
say "scripts/run.sh built and started the demo program after $((SECONDS - start)) s"

# Nothing that only the tests, the Windows build or the package checks need.
for unwanted in libgtest-dev umockdev clang wine64 g++-mingw-w64-x86-64-posix nsis xvfb \
                debootstrap imagemagick; do
  if in_root dpkg-query -W -f='${Status}' "$unwanted" 2>/dev/null | grep -q 'install ok installed'; then
    fail "scripts/run.sh installed $unwanted, which only the tests need"
  fi
done
say "only what building and running need was installed"

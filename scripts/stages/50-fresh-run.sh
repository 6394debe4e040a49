#!/usr/bin/env bash
# README's run command on a fresh Debian 12: bootstraps a minimal root, puts
# this tree (as committed and as changed, without build output) and the shared
# test data into it, runs scripts/run.sh there until the demo program's first
# poll, and checks that it installed only what building and running need, not
# the tests' tool chain.
#
# Needs root rights and a Debian mirror (the machine's apt sources, or
# USBE_DEBIAN_MIRROR); the CI machine itself is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/lib/debian-root.sh

say() { echo "50-fresh-run: $*"; }
fail() { echo "50-fresh-run: FAILED: $*" >&2; exit 1; }

debian_root_preflight 50-fresh-run

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-fresh.XXXXXX")"
root="$work/root"
cleanup() { debian_root_remove "$work"; }
trap cleanup EXIT

start=$SECONDS
say "making a minimal $(debian_host_release) root"
debian_root_make "$root" "$work/debootstrap.log" || fail "debootstrap"
say "root ready after $((SECONDS - start)) s, $DEBIAN_ROOT_ORIGIN"

# run.sh builds and then replaces itself by the demo program, which ends at
# its first poll here.
debian_root_newcomer 50-fresh-run "$work/run.log" 1800 QT_QPA_PLATFORM=offscreen USBE_BENCH_FIRST_POLL=1 \
  ./scripts/run.sh || fail "scripts/run.sh did not build and start the demo program"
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

#!/usr/bin/env bash
# Debian 13 ("trixie") as well as Debian 12, in one freshly bootstrapped
# Debian 13 root:
#  1. the Debian package 40-package.sh built installs there with apt, starts
#     offscreen and on X11 and is still running after a few seconds, udev's
#     own checker accepts its rule, and purging it leaves nothing
#     (scripts/lib/package-in-root.sh);
#  2. every package scripts/install-deps.sh names can be installed there:
#     apt plans installing them all at once (and downloads nothing);
#  3. a newcomer's run: this tree (as committed and as changed, without build
#     output) with the shared test data beside it, and there, as CI runs it,
#     `CI=true ./scripts/test.sh 10-native`: scripts/install-deps.sh with what the
#     native stage needs, the native build (which must print no compiler
#     warning) and every native test, those over FTDI's library included.
# Fuzzing, the Windows stages and the package build run on the CI machine
# only: in the root they would double the stage's time.
# FTDI's library is fetched here and copied in: npm in a fresh root does not
# trust the certificates that this machine's npm may be set up to trust.
#
# Needs root rights, a Debian mirror (the machine's apt sources, or
# USBE_DEBIAN_MIRROR) and the package in
# build-pkg/package (40-package.sh); the CI machine itself is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/lib/debian-root.sh
. scripts/lib/package-in-root.sh
RELEASE=trixie
RULE=/usr/lib/udev/rules.d/70-usb-einstellung-ftdi.rules

say() { echo "60-debian-13: $*"; }
fail() { echo "60-debian-13: FAILED: $*" >&2; exit 1; }

debian_root_preflight 60-debian-13
debs=(build-pkg/package/usb-einstellung_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] \
  || fail "expected one package in build-pkg/package (scripts/stages/40-package.sh builds it)"
deb="$PWD/${debs[0]}"

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-debian-13.XXXXXX")"
root="$work/root"
cleanup() {
  package_in_root_stop
  debian_root_remove "$work"
}
trap cleanup EXIT

# FTDI's library for the tests over it, fetched and checked on this machine
# (10-native.sh has done so already).
scripts/fetch-ftd2xx.sh build >"$work/fetch.log" 2>&1 \
  || { cat "$work/fetch.log" >&2; fail "fetching FTDI's library"; }

start=$SECONDS
say "making a minimal $RELEASE root"
debian_root_make "$root" "$work/debootstrap.log" "$RELEASE" || fail "debootstrap"
say "root ready after $((SECONDS - start)) s: $(. "$root/etc/os-release" && echo "$PRETTY_NAME"), $DEBIAN_ROOT_ORIGIN"

# --- The package built on the CI machine ---------------------------------------
say "installing $(basename "$deb")"
package_in_root "$deb" "$work"

# udev's checker (udevadm verify, new in Debian 13's udev) on the rule as the
# package installs it; udev itself does not run in the root.
in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends udev \
  >>"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; fail "installing udev"; }
cp "$deb" "$root/tmp/"
in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; fail "installing the package beside udev"; }
in_root udevadm verify "$RULE" >"$work/verify.log" 2>&1 \
  || { cat "$work/verify.log" >&2; fail "udevadm verify $RULE"; }
say "udevadm verify accepts $RULE:$(grep -E '^ *(Success|Fail):' "$work/verify.log" | tr -s ' ' | tr '\n' ',' | sed 's/,$//')"
in_root DEBIAN_FRONTEND=noninteractive apt-get purge -y -q usb-einstellung >>"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; fail "purging the package"; }
[ ! -e "$root$RULE" ] || fail "$RULE is still there after purging the package"
rm -f "$root/tmp/$(basename "$deb")"

# --- Every package the scripts install exists here -------------------------------
# The newcomer's run below installs only what the native stage needs; the
# names of everything else (cross compilers, wine, fuzzer, packaging tools)
# must exist in this release too.
mapfile -t all_packages < <(scripts/install-deps.sh --list all)
in_root apt-get install -s -q --no-install-recommends "${all_packages[@]}" >"$work/plan.log" 2>&1 \
  || { tail -n 20 "$work/plan.log" >&2; fail "apt in $RELEASE cannot install every package scripts/install-deps.sh names"; }
say "apt in $RELEASE can install all ${#all_packages[@]} packages scripts/install-deps.sh names" \
    "($(grep -c '^Inst ' "$work/plan.log") with their dependencies)"

# --- A newcomer's run of the native build and tests ------------------------------
[ -d ../shared ] || fail "../shared (the shared test data) is missing beside this tree"
# This tree as a checkout holds it, the shared test data beside it.
debian_root_copy_checkout
mkdir -p "$root/work/main/build"
cp -a build/ftdi-d2xx "$root/work/main/build/"

native_start=$SECONDS
debian_root_newcomer 60-debian-13 "$work/test.log" 3600 CI=true ./scripts/test.sh 10-native ||
  fail "./scripts/test.sh 10-native in the $RELEASE root"
if grep -E '^[^ ]+:[0-9]+(:[0-9]+)?: warning: |^/usr/bin/ld[^ ]*: warning: ' "$work/test.log" >&2; then
  fail "the native build in the $RELEASE root printed compiler warnings (above)"
fi
say "in $RELEASE, with $(in_root g++ --version | head -n1) and Qt $(in_root dpkg-query -W -f='${Version}' qt6-base-dev):"
grep -E 'tests passed, [0-9]+ tests? failed out of|^all stages:' "$work/test.log" | sed 's/^/  /'
grep -q '^all stages: [0-9]* passed, 0 failed$' "$work/test.log" || fail "tests failed in the $RELEASE root"
say "./scripts/test.sh 10-native took $((SECONDS - native_start)) s; the whole stage $((SECONDS - start)) s"

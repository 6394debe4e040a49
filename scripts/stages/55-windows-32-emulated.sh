#!/usr/bin/env bash
# The 32-bit Windows program's tests under the emulated 32-bit wine, in a
# freshly bootstrapped Debian root of the release this machine runs, on any
# machine: where the kernel runs 32-bit programs, stage 30 runs the 32-bit
# suite with Debian's wine32 and this stage proves the other way in short;
# where it does not, the emulated wine is the only way, stage 30 leaves the
# 32-bit suite to this stage (when both are in the same run of
# scripts/test.sh), and this stage runs it in full here, which also proves
# that the emulated way needs nothing the machine happens to have.
#
# In the root, as a newcomer would:
#  1. `USBE_WINE32=emulated scripts/install-deps.sh windows-tests`: the cross
#     compilers, wine and the emulated 32-bit wine, made there from scratch;
#  2. a check that no 32-bit x86 library exists in the root outside the
#     emulated wine's own folder (no i386 packages, no /usr/lib32), so that
#     nothing but its own root can serve the emulated loader;
#  3. stage 30's 32-bit half (USBE_WINDOWS_BITS=32): in full where this
#     machine runs no 32-bit programs (the files' checks, every test program,
#     the operator's runs for every real image and the two pulled midway);
#     elsewhere in its short scope (the Win32 window's tests, the first poll,
#     the DLL search and an operator's run of an FT232R and an FT-X image).
#
# Needs root rights and a Debian mirror (the machine's apt sources, or
# USBE_DEBIAN_MIRROR); the CI machine itself is left as it was. Downloaded
# packages are shared with the machine's own package folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/lib/debian-root.sh
. scripts/lib/host-i386.sh

say() { echo "55-windows-32-emulated: $*"; }
fail() { echo "55-windows-32-emulated: FAILED: $*" >&2; exit 1; }

debian_root_preflight 55-windows-32-emulated
[ -d ../shared ] || fail "../shared (the shared test data) is missing beside this tree"

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-win32-emulated.XXXXXX")"
root="$work/root"
trap 'debian_root_remove "$work"' EXIT

start=$SECONDS
say "making a minimal $(debian_host_release) root"
debian_root_make "$root" "$work/debootstrap.log" || fail "debootstrap"
say "root ready after $((SECONDS - start)) s: $(. "$root/etc/os-release" && echo "$PRETTY_NAME"), $DEBIAN_ROOT_ORIGIN"

# --- 1. What a newcomer installs for the Windows tests -------------------------
step=$SECONDS
debian_root_newcomer 55-windows-32-emulated "$work/install.log" 1800 USBE_WINE32=emulated \
  ./scripts/install-deps.sh windows-tests || fail "installing the Windows tests' packages"
grep -E '^wine32: ' "$work/install.log" | sed 's/^/  /'
grep -q '^wine32: ready: ' "$work/install.log" || fail "the emulated 32-bit wine was not made in the root"
say "packages and the emulated 32-bit wine installed in $((SECONDS - step)) s"

# --- 2. No 32-bit library but the emulated wine's own --------------------------
wine32_home=$root/root/.cache/usb-einstellung/wine32
[ -z "$(in_root dpkg --print-foreign-architectures)" ] ||
  fail "the root has foreign architectures: $(in_root dpkg --print-foreign-architectures | tr '\n' ' ')"
i386_packages=$(in_root dpkg-query -W -f='${Package}:${Architecture}\n' | grep ':i386$' || true)
[ -z "$i386_packages" ] || fail "i386 packages in the root: $(tr '\n' ' ' <<<"$i386_packages")"
i386_files=$(find "$root" -xdev -path "$wine32_home" -prune -o -path "$root/proc" -prune -o \
               -path "$root/work" -prune -o -type f -size +1k -print0 |
             xargs -0 -r file -N -F ' :' | grep ' : ELF 32-bit LSB .*Intel 80386' | cut -d' ' -f1 || true)
[ -z "$i386_files" ] || { sed "s|^$root||" <<<"$i386_files" | head -n 20 >&2
                           fail "32-bit x86 programs or libraries in the root outside the emulated wine (above)"; }
say "no i386 library outside the emulated wine ($(find "$wine32_home" -name '*.so*' | wc -l) shared objects in its folder)"

# --- 3. The 32-bit half of the Windows stage, emulated -------------------------
# The operator's runs it must show: every real image and the two pulled
# midway in full, one image of each family in short.
if wine_runs_win32; then
  scope=short runs_expected=2
else
  scope=full runs_expected=2
  for image in ../shared/vectors/*.bin; do
    case $image in *.words40-4f.bin) ;; *) runs_expected=$((runs_expected + 1)) ;; esac
  done
fi
say "stage 30's 32-bit half, $scope scope"
step=$SECONDS
if ! debian_root_newcomer 55-windows-32-emulated "$work/windows.log" 2400 CI=true USBE_WINE32=emulated \
       USBE_WINDOWS_BITS=32 USBE_WIN32_SCOPE=$scope bash scripts/stages/30-windows.sh; then
  fail "the 32-bit Windows tests under the emulated wine in the root"
fi
grep -E 'tests passed, [0-9]+ tests? failed out of|GoogleTest cases passed|imports: |^operator_run: (start|passed)|^30-windows: (the operator|32-bit)' \
  "$work/windows.log" | sed 's/^/  /'
grep -q '100% tests passed' "$work/windows.log" || fail "no passed ctest run in the root's log"
runs_passed=$(grep -c '^operator_run: passed' "$work/windows.log" || true)
[ "$runs_passed" -ge "$runs_expected" ] ||
  fail "$runs_passed operator's runs passed, $runs_expected expected"
say "the 32-bit tests ($scope) passed under the emulated wine in $((SECONDS - step)) s; the whole stage $((SECONDS - start)) s"

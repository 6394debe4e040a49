#!/usr/bin/env bash
# The Linux program over a real Linux kernel: boots Debian's own kernel (the
# release this machine runs) under qemu without KVM, with systemd as init,
# the package 40-package.sh built installed with apt as on a bench PC (udev
# with the package's rule, logind), and an ordinary user logged in on the
# console's first terminal, the active session of seat0. Emulated FT232R and
# FT-X adapters are attached through USB/IP to the kernel's vhci-hcd inside
# the guest, so usbcore, usbfs, ftdi_sio, udev and logind are all in the
# loop. In the operator's session the installed program is started with no
# adapter and driven as an operator does (xdotool on its X display, its
# window read through the accessibility interface):
#   - every real adapter image: plugged in, "gefunden:" read, a designation
#     composed, "Umprogrammieren" pressed, the new description read; then the
#     EEPROM compared with the image the simulated chip ends with for the
#     same change (byte for byte, and only the description and the
#     serial-number switch changed), what the kernel did at the port reset
#     (kept the device or enumerated it anew) compared with what the chip's
#     change means to it, /dev/ttyUSB* back and answering. Images with another
#     vendor's or product's id must be passed over;
#   - faults: the adapter pulled at a word write (plugged in again, pressed
#     again: finished), a word that does not take, a refused transfer;
#   - another user logged in without a seat: no access;
#   - the package purged (the rule gone): the operator has no access.
# All in one boot; the guest powers itself off when done.
#
# USBE_USBIP_SERVER names the USB/IP device server run in the guest for each
# adapter (default: build/tests/usbip/ftdi-usbip-chip); it is copied into
# the guest and started by vhci-attach as
#   SERVER --eeprom FILE --log FILE [--pull-at-write N | --ignore-write N | --stall-write N]
# with the USB/IP connection on its standard input and output; it must keep
# FILE the adapter's EEPROM. Its shared libraries must be in the guest.
# USBE_GUEST_LIMIT: seconds the guest may run before it is stopped (900).
#
# Needs root rights, qemu-system-x86 and a Debian mirror (the machine's apt
# sources, or USBE_DEBIAN_MIRROR); outside CI it skips with a note where one
# is missing. The CI machine itself is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/lib/debian-root.sh
. scripts/lib/real-kernel.sh

say() { echo "45-real-kernel: $*"; }
fail() { echo "45-real-kernel: FAILED: $*" >&2; exit 1; }
skip() {
  [ "${CI:-}" != true ] || fail "$*"
  say "NOTE: $*: the stage is skipped"
  exit 0
}
stage_start=$SECONDS

[ "$(id -u)" -eq 0 ] || skip "not root (run as root, as CI does)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (scripts/install-deps.sh)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh)"
debian_mirrors >/dev/null 2>&1 || skip "no Debian mirror in this machine's apt sources (USBE_DEBIAN_MIRROR)"
debs=(build-pkg/package/usb-einstellung_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] \
  || fail "expected one package in build-pkg/package (scripts/stages/40-package.sh builds it)"
deb="$PWD/${debs[0]}"

# --- The host's part: the USB/IP programs and the image checks ----------------
build_log=$(mktemp)
{ [ -f build/CMakeCache.txt ] || cmake --preset default; } >"$build_log" 2>&1 &&
  cmake --build --preset default --target intended_image real_kernel_image_check \
    ftdi-usbip-chip vhci-attach >>"$build_log" 2>&1 ||
  { tail -n 30 "$build_log" >&2; fail "building the USB/IP programs and the image checks"; }
rm -f "$build_log"
server=${USBE_USBIP_SERVER:-build/tests/usbip/ftdi-usbip-chip}
attach=build/tests/usbip/vhci-attach
for file in "$server" "$attach"; do
  [ -x "$file" ] || fail "$file is missing"
done
vectors=${USBE_VECTORS_DIR:-$(sed -n 's/^USBE_VECTORS_DIR:PATH=//p' build/CMakeCache.txt)}

release=$(debian_host_release)
case $release in
  bookworm | trixie) ;;
  *) skip "the guest is made of the release this machine runs, and $release is not one the package is made for" ;;
esac

work="$(mktemp -d "${TMPDIR:-/tmp}/usbe-real-kernel.XXXXXX")"
root="$work/root" share="$work/share"
cleanup() { debian_root_remove "$work"; }
trap cleanup EXIT
mkdir -p "$share"/{images,bin,intended,out}

# --- The plan: each real image once, then the faults ----------------------------
# The operator keeps the program's other start values, ticks "Vergoldet",
# types the year 2025 (the list starts on the current year of the clock) and
# a serial number of its own for each adapter.
designation_prefix=KL1001GOOOOOO2512
cp "$vectors"/*.bin "$share/images/"
cp "$server" "$share/bin/usbip-server"
cp "$attach" "$share/bin/vhci-attach"
# The vendor and product id words of an image.
ids_of() { od -An -tx2 -j2 -N4 --endian=little "$1" | awk '{ print $1 ":" $2 }'; }
runs=() index=0
declare -A serial_of outcome_of
for path in "$vectors"/*.bin; do
  case $path in *.words40-4f.bin) continue ;; esac
  image=$(basename "$path")
  index=$((index + 1))
  serial=$(printf '%05d' $((100 + index)))
  designation=$designation_prefix$serial
  case $(ids_of "$path") in
    0403:6001 | 0403:6015) listed=true ;;
    *) listed=false ;;
  esac
  outcome=$(build/tests/real_kernel/intended_image "$path" "$designation" "$share/intended/${image%.bin}.bin") \
    || fail "the simulated chip's image for $image"
  outcome=${outcome#kernel after the reset: }
  serial_of[$image]=$serial outcome_of[$image]=$outcome
  runs+=("$(printf '{"name": "%s", "image": "%s", "serial": "%s", "designation": "%s", "listed": %s, "outcome": "%s"}' \
    "${image%.bin}" "$image" "$serial" "$designation" "$listed" "$outcome")")
done
[ ${#runs[@]} -gt 0 ] || fail "no adapter image in $vectors"
# A fault run: kind, image, the chip's option; its designation and so its
# intended image are those of the image's own run.
fault() {
  local kind=$1 image=$2 option=$3 extra=${4:-} name="${1}-${2%.bin}"
  cp "$share/intended/${image%.bin}.bin" "$share/intended/$name.bin"
  printf '{"name": "%s", "kind": "%s", "image": "%s", "serial": "%s", "designation": "%s", "fault": [%s], "outcome": "%s"%s}' \
    "$name" "$kind" "$image" "${serial_of[$image]}" "$designation_prefix${serial_of[$image]}" "$option" \
    "${outcome_of[$image]}" "$extra"
}
pulled='"boxes": ["FT_EEPROM_Program  - Device not found...", "FT_CyclePort - Device not found..."]'
faults=(
  "$(fault pull ft232r_pyftdi_um232r.bin '"--pull-at-write", "10"' ", $pulled, \"built_in\": \"FT232R USB UART\"")"
  "$(fault pull ftx_pyftdi_ft230x.bin '"--pull-at-write", "10"' ", $pulled, \"built_in\": \"FT230X Basic UART\"")"
  "$(fault ignore ft232r_shangdawei_ikda.bin '"--ignore-write", "7"')"
  "$(fault stall ftx_ch2i_teleinfo.bin '"--stall-write", "5"')"
)
join() { local IFS=,; echo "$*"; }
cat >"$share/config.json" <<EOF
{
 "operator": "$GUEST_OPERATOR",
 "attach": "/bench/bin/vhci-attach",
 "server": ["/bench/bin/usbip-server"],
 "runs": [$(join "${runs[@]}")],
 "faults": [$(join "${faults[@]}")],
 "seatless": {"name": "seatless", "image": "ftx_forum_ft230x_DAWEG746.bin", "user": "$GUEST_REMOTE"},
 "without_rule": {"name": "without-rule", "image": "ft232r_ninjascan_factory_A6RHGU7S.bin"}
}
EOF
say "${#runs[@]} adapter images, ${#faults[@]} fault runs; USB/IP server: $server"

# --- The guest ---------------------------------------------------------------------
step=$SECONDS
took_plan=$((step - stage_start))
say "making the guest: a $release root with Debian's kernel, systemd, the package"
guest_root_make "$root" "$work/root.log" "$deb" "$release" || fail "making the guest's root"
took_root=$((SECONDS - step))
say "root ready after $took_root s: kernel package $(in_root dpkg-query -W -f='${Version}' linux-image-amd64)," \
    "$(in_root dpkg-query -W -f='${Package} ${Version}' usb-einstellung)"
step=$SECONDS
guest_disk "$root" "$work/disk.img" || fail "making the guest's disk"
took_disk=$((SECONDS - step))
say "disk image ready after $took_disk s ($(du -m --apparent-size "$work/disk.img" | cut -f1) MB)"

step=$SECONDS
say "booting the guest (qemu, TCG, ${GUEST_MEMORY} MB, one CPU)"
status=0
guest_boot "$work/disk.img" "$share" "$work/console.log" "${USBE_GUEST_LIMIT:-900}" || status=$?
took_guest=$((SECONDS - step))
say "the guest ran $took_guest s (qemu's exit status $status)"
if [ "$(cat "$share/out/status" 2>/dev/null)" != PASSED ]; then
  echo "--- the guest's console, last lines:" >&2
  tr -d '\r' <"$work/console.log" | grep -v '^bench: ' | tail -n 40 >&2
  for log in "$share"/out/logs/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log"), last lines:" >&2
    tail -n 15 "$log" >&2
  done
  [ "$status" -ne 124 ] || fail "the guest did not finish within ${USBE_GUEST_LIMIT:-900} s"
  fail "the bench in the guest did not pass (above)"
fi

# --- The images, checked again on this side -----------------------------------------
checked=0 intended=0 passed_over=0
for path in "$vectors"/*.bin; do
  case $path in *.words40-4f.bin) continue ;; esac
  image=$(basename "$path") name=$(basename "$path" .bin)
  after="$share/out/$name/after.bin"
  case $(ids_of "$path") in
    0403:6001 | 0403:6015) ;;
    *)
      [ ! -f "$after" ] || fail "$image: reprogrammed, but its id $(ids_of "$path") must be passed over"
      passed_over=$((passed_over + 1))
      say "$image: passed over ($(ids_of "$path") is not an FT232R or FT-X id), not reprogrammed"
      continue
      ;;
  esac
  [ -f "$after" ] || fail "$image: the bench left no image of it"
  checked=$((checked + 1))
  cmp -s "$after" "$share/intended/$name.bin" || fail "$image: not the image the simulated chip ends with"
  build/tests/real_kernel/real_kernel_image_check "$path" "$after" "$designation_prefix${serial_of[$image]}" \
    >"$work/check.log" || { cat "$work/check.log" >&2; fail "$image: more changed than the description and the serial-number switch"; }
  intended=$((intended + 1))
done
fault_names=$(ls "$share/out" | grep -E '^(pull|ignore|stall)-' || true)
[ "$(echo "$fault_names" | grep -c .)" -eq ${#faults[@]} ] ||
  fail "the bench left the images of $(echo "$fault_names" | grep -c .) fault runs, not ${#faults[@]}"
for name in $fault_names; do
  image=${name#*-}.bin
  cmp -s "$share/out/$name/after.bin" "$share/intended/$name.bin" || fail "$name: not the intended image"
  build/tests/real_kernel/real_kernel_image_check "$vectors/$image" "$share/out/$name/after.bin" \
    "$designation_prefix${serial_of[$image]}" >"$work/check.log" || { cat "$work/check.log" >&2; fail "$name: the image"; }
done
say "$intended of $checked images as intended (byte for byte the simulated chip's, only the description" \
    "and the serial-number switch changed); $passed_over passed over; the ${#faults[@]} fault runs' images as intended"
say "stage time $((SECONDS - stage_start)) s: build and plan $took_plan s, root $took_root s," \
    "disk image $took_disk s, guest $took_guest s (boot, the runs and power-off; the bench's lines above)," \
    "checks $((SECONDS - step - took_guest)) s"

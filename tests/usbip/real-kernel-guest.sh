#!/bin/sh
# Runs inside the guest of real-kernel-smoke.sh (busybox sh, as root, with
# vhci-hcd and ftdi_sio loaded, the images in /images). For each image:
# attached through vhci-attach, the kernel enumerates it, ftdi_sio binds (for
# the ids it knows), sysfs product/serial are the strings the chip serves, and
# our backend lists it or passes it over; a listed one is reprogrammed as the
# program does it (new description, serial-number switch on, port cycle) and
# the backend lists the new description at once. On one FT232R and one FT-X
# image the kernel's answer to a port reset is checked after each kind of
# change: description only, serial-number switch off, on, serial string; and
# the faults a word that does not take, a refused transfer and a pull.
# Prints "N passed, M failed" and exits non-zero on a failure.

vhci=/sys/devices/platform/vhci_hcd.0
passed=0
failed=0

check() { # what, got, wanted
    if [ "$2" = "$3" ]; then
        echo "  ok     $1: $2"
        passed=$((passed + 1))
    else
        echo "  FAILED $1: got '$2', wanted '$3'"
        failed=$((failed + 1))
    fi
}

# sysfs folder of the attached device (the one that is not a root hub).
device() {
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/idVendor" ] || continue
        [ "$(cat "$d/idVendor")" = 1d6b ] && continue
        echo "$d"
        return 0
    done
    return 1
}

attr() { # name: the attribute of the attached device, or "<none>"
    d=$(device) && [ -f "$d/$1" ] && cat "$d/$1" || echo "<none>"
}

wait_until() { # shell condition, tenths of a second
    n=0
    while ! eval "$1"; do
        n=$((n + 1))
        [ "$n" -le "${2:-150}" ] || return 1
        sleep 0.1
    done
}

tty_back() { wait_until '[ -c /dev/ttyUSB0 ]' 50 && echo yes || echo no; }

# From the chip's log: the strings it served at its last enumeration.
served() { # manufacturer|product|serial
    grep -E '^\[.*\] (attached|port reset)' /tmp/chip.log | tail -n 1 | sed -n "s/.* $1 \"\([^\"]*\)\".*/\1/p"
}

attach() { # image file, then options for ftdi-usbip-chip (faults)
    cp "$1" /tmp/eeprom.bin
    rm -f /tmp/eeprom.words40-4f.bin
    [ ! -f "${1%.bin}.words40-4f.bin" ] || cp "${1%.bin}.words40-4f.bin" /tmp/eeprom.words40-4f.bin
    shift
    attach_again "$@"
}

attach_again() { # options for ftdi-usbip-chip: the server continues from /tmp/eeprom.bin
    : > /tmp/chip.log
    dmesg -c > /dev/null
    vhci-attach -- ftdi-usbip-chip --eeprom /tmp/eeprom.bin --log /tmp/chip.log "$@" > /tmp/attach.out 2>&1 &
    attach_pid=$!
    if ! wait_until '[ -n "$(device)" ] && [ -f "$(device)/product" ]'; then
        echo "real-kernel-guest: no device enumerated; vhci-attach said:"
        cat /tmp/attach.out /tmp/chip.log
        dmesg | tail -n 20
        echo "real-kernel-guest: $passed passed, $((failed + 1)) failed"
        exit 1
    fi
    # udev is not here: give the serial driver a moment to bind.
    wait_until '[ -c /dev/ttyUSB0 ]' 20
}

detach() {
    port=$(sed -n 's/^vhci-attach: attached on port //p' /tmp/attach.out)
    [ -z "$port" ] || echo "$port" > "$vhci/detach"
    wait "$attach_pid"
    check "server's exit status at detach" "$?" 0
    wait_until '[ -z "$(device)" ]' 50
}

echo "real-kernel-guest: kernel $(uname -r), up $(cut -d " " -f 1 /proc/uptime) s"
for image in /images/*.bin; do
    case "$image" in *.words40-4f.bin) continue ;; esac
    name=$(basename "$image")
    echo "== $name"
    attach "$image"
    dmesg | grep -q "New USB device found, idVendor=$(attr idVendor)" && enumerated=yes || enumerated=no
    check "kernel enumerated it" "$enumerated" yes
    check "sysfs product" "$(attr product)" "$(served product)"
    check "sysfs serial" "$(attr serial)" "$(served serial | sed 's/^$/<none>/')"
    [ -c /dev/ttyUSB0 ] && bound=yes || bound=no
    echo "  info   ftdi_sio bound (/dev/ttyUSB0): $bound for $(attr idVendor):$(attr idProduct)"
    listed=$(backend-reprogram list | sed -n 's/^listed: \([0-9]*\) adapter(s)/\1/p')
    if [ "$listed" = 0 ]; then
        echo "  info   passed over by our backend: $(attr idVendor):$(attr idProduct) is not an FT232R or FT-X with FTDI's ids"
        detach
        continue
    fi
    serial=$(attr serial)
    devnum=$(attr devnum)
    old=$(attr product)
    backend-reprogram program --serial "$serial" --new-description "Smoke ${name%%_*} 01" > /tmp/program.out 2>&1
    check "programmed and cycled by our backend" "$?" 0
    if grep -q "^listed: serial=$serial description=Smoke ${name%%_*} 01$" /tmp/program.out; then
        check "backend lists the new description at once" yes yes
    else
        check "backend lists the new description at once" no yes
        cat /tmp/program.out
    fi
    check "chip serves after the reset" "$(served product)" "Smoke ${name%%_*} 01"
    if grep -q "serial-number=on" /tmp/program.out; then
        check "device number kept (switch unchanged)" "$(attr devnum)" "$devnum"
        check "sysfs product stale until re-plugged" "$(attr product)" "$old"
    else
        wait_until '[ "$(attr product)" != "$old" ]' 50
        check "sysfs product after re-enumeration (switch turned on)" "$(attr product)" "Smoke ${name%%_*} 01"
    fi
    check "/dev/ttyUSB0 back" "$(tty_back)" yes
    detach
done

# The kernel's answer to a port reset, per kind of change.
reset_case() { # what, expected libusb answer, kept|new, then backend-reprogram program options
    what=$1 want_rc=$2 want_devnum=$3
    shift 3
    devnum=$(attr devnum)
    old=$(attr product)
    dmesg -c > /dev/null
    backend-reprogram program "$@" --no-cycle > /tmp/program.out 2>&1 || { cat /tmp/program.out; }
    rc=$(backend-reprogram usb-reset 0403:"$pid" | sed -n 's/^usb-reset: libusb_reset_device = [-0-9]* (\(.*\))/\1/p')
    wait_until '[ -n "$(device)" ] && [ -f "$(device)/product" ]' 50
    [ "$(attr devnum)" = "$devnum" ] && now=kept || now=new
    echo "  -- $what: libusb_reset_device $rc, device number $devnum -> $(attr devnum), sysfs product '$old' -> '$(attr product)', chip serves '$(served product)'"
    check "$what: libusb_reset_device" "$rc" "$want_rc"
    check "$what: device number" "$now" "$want_devnum"
    if [ "$now" = kept ]; then
        check "$what: sysfs product stale" "$(attr product)" "$old"
        echo "  info   $what: lsusb -v shows iProduct '$(lsusb -v -d 0403: 2> /dev/null | sed -n 's/^ *iProduct *[0-9]* //p')'"
    else
        check "$what: sysfs product fresh" "$(attr product)" "$(served product)"
        dmesg | grep -q "device firmware changed" && fw=yes || fw=no
        check "$what: kernel says device firmware changed" "$fw" yes
    fi
    check "$what: /dev/ttyUSB0 back" "$(tty_back)" yes
}

for image in /images/ft232r_pyftdi_um232r.bin /images/ftx_pyftdi_ft230x.bin; do
    echo "== port reset table: $(basename "$image")"
    attach "$image"
    pid=$(attr idProduct)
    serial=$(attr serial)
    reset_case "description only" success kept --serial "$serial" --new-description "Reset A"
    reset_case "serial-number switch off" LIBUSB_ERROR_NOT_FOUND new --serial "$serial" --new-description "Reset B" --serial-number off
    reset_case "serial-number switch on" LIBUSB_ERROR_NOT_FOUND new --description "Reset B" --new-description "Reset C" --serial-number on
    reset_case "serial string" LIBUSB_ERROR_NOT_FOUND new --serial "$serial" --new-description "Reset C" --new-serial "SMOKE42"
    detach
done

# Faults on the real kernel, on one FT232R: the image a clean reprogramming
# leaves first, then the same reprogramming with a fault planned in the chip.
image=/images/ft232r_pyftdi_um232r.bin
echo "== faults: $(basename "$image")"
attach "$image"
serial=$(attr serial)
backend-reprogram program --serial "$serial" --new-description "Smoke faults" > /tmp/program.out 2>&1
cp /tmp/eeprom.bin /tmp/intended.bin
detach

fault_case() { # what, wanted program line, wanted image (intended|other), server options...
    what=$1 want=$2 want_image=$3
    shift 3
    attach "$image" "$@"
    backend-reprogram program --serial "$serial" --new-description "Smoke faults" > /tmp/program.out 2>&1
    check "$what: our backend's program step" "$(grep '^program:' /tmp/program.out)" "$want"
    cmp -s /tmp/eeprom.bin /tmp/intended.bin && now=intended || now=other
    check "$what: image afterwards" "$now" "$want_image"
    grep '^\[.*\] fault:' /tmp/chip.log | sed 's/^/  info   chip: /'
}
fault_case "a word that does not take" "program: FT_OK" intended --ignore-write 5
check "a word that does not take: /dev/ttyUSB0 back" "$(tty_back)" yes
detach
fault_case "a refused transfer" "program: FT_OK" intended --stall-write 5
detach
fault_case "a transfer refused every time" "program: status 4" other --stall-write 5:3
check "a transfer refused every time: adapter still attached" "$([ -n "$(device)" ] && echo yes)" yes
detach
fault_case "pulled at the tenth write" "program: status 2" other --pull-at-write 10
wait "$attach_pid"
check "pulled: server's exit status" "$?" 3
wait_until '[ -z "$(device)" ]' 50
check "pulled: the kernel took the device away" "$([ -z "$(device)" ] && echo yes)" yes
attach_again
check "pulled, attached again: built-in description (checksum wrong)" "$(attr product)" "FT232R USB UART"
check "pulled, attached again: no serial number" "$(attr serial)" "<none>"
detach

echo "real-kernel-guest: $passed passed, $failed failed"
[ "$failed" = 0 ]

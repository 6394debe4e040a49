#!/usr/bin/env bash
# Smoke check of the emulated chip on a real Linux kernel: Debian's own kernel
# (package linux-image-amd64 from the machine's apt sources, never the host's)
# boots under qemu with TCG from a small busybox initramfs, loads vhci-hcd and
# ftdi_sio, and for each full real image in the vectors folder
# (tests/usbip/real-kernel-guest.sh says what it checks) attaches
# ftdi-usbip-chip through vhci-attach and reprograms the adapter through our
# Linux backend (backend-reprogram).
#
#   tests/usbip/real-kernel-smoke.sh [BUILD_DIR [WORK_DIR]]
#
# BUILD_DIR: a native build with the tests (default build/); WORK_DIR: where
# the downloaded packages and the initramfs go (default BUILD_DIR/real-kernel).
# USBE_VECTORS_DIR overrides ../shared/vectors; QEMU_CPUS pins qemu with taskset.
# Needs qemu-system-x86 and apt-get (the packages are downloaded as the user,
# not installed). Exits 0 when every check in the guest passed.
#
# Its pieces can be sourced (USBE_SMOKE_LIBRARY=1): fetch_kernel,
# add_busybox, add_lsusb, add_modules, add_program, pack_initramfs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

# Downloads linux-image-amd64 and the image package it depends on into
# $1/debs (kept there) and unpacks the kernel into $1/kernel. Prints the
# kernel's release.
fetch_kernel() {
    local dir=$1 image
    mkdir -p "$dir/debs"
    image=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$image" ] || { echo "real-kernel-smoke: no linux-image package behind linux-image-amd64" >&2; return 1; }
    if ! ls "$dir/debs/${image}_"*.deb > /dev/null 2>&1; then
        (cd "$dir/debs" && apt-get download "$image" > /dev/null)
    fi
    if [ ! -d "$dir/kernel/lib/modules/${image#linux-image-}" ]; then
        rm -rf "$dir/kernel"
        dpkg-deb -x "$dir/debs/${image}_"*.deb "$dir/kernel"
    fi
    echo "${image#linux-image-}"
}

# Puts busybox-static (downloaded into $1/debs) into the root $2, with its applets.
add_busybox() {
    local dir=$1 root=$2
    if ! ls "$dir/debs/busybox-static_"*.deb > /dev/null 2>&1; then
        (cd "$dir/debs" && apt-get download busybox-static > /dev/null)
    fi
    rm -rf "$dir/busybox"
    dpkg-deb -x "$dir/debs/busybox-static_"*.deb "$dir/busybox"
    mkdir -p "$root/bin"
    cp "$dir/busybox/bin/busybox" "$root/bin/busybox"
}

# Puts lsusb from usbutils (downloaded into $1/debs) into the root $2.
add_lsusb() {
    local dir=$1 root=$2
    if ! ls "$dir/debs/usbutils_"*.deb > /dev/null 2>&1; then
        (cd "$dir/debs" && apt-get download usbutils > /dev/null)
    fi
    rm -rf "$dir/usbutils"
    dpkg-deb -x "$dir/debs/usbutils_"*.deb "$dir/usbutils"
    add_program "$dir/usbutils/usr/bin/lsusb" "$root"
}

# Copies the modules named after $3 (file names without .ko, in load order)
# from the unpacked kernel in $1 (release $2) into $root/modules.
add_modules() {
    local kernel=$1 release=$2 root=$3 name file
    shift 3
    mkdir -p "$root/modules"
    : > "$root/modules/order"
    for name in "$@"; do
        file=$(find "$kernel/lib/modules/$release/kernel" -name "$name.ko*" | head -n 1)
        [ -n "$file" ] || { echo "real-kernel-smoke: module $name not in the kernel package" >&2; return 1; }
        cp "$file" "$root/modules/"
        basename "$file" >> "$root/modules/order"
    done
}

# Copies the program $1 into $2/bin with the shared libraries it links (same paths).
add_program() {
    local program=$1 root=$2 lib
    mkdir -p "$root/bin"
    cp "$program" "$root/bin/"
    for lib in $(ldd "$program" | awk '/=> \// { print $3 } /^[ \t]*\/lib/ { print $1 }'); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
}

# Packs the root $1 into the gzip'd cpio archive $2 (with busybox's cpio, as
# the host may have none).
pack_initramfs() {
    local root=$1 out=$2
    (cd "$root" && find . | "$root/bin/busybox" cpio -o -H newc 2> /dev/null) | gzip -1 > "$out"
}

if [ "${USBE_SMOKE_LIBRARY:-}" = 1 ]; then
    return 0
fi

build=$(cd "${1:-$source_dir/build}" && pwd)
work=${2:-$build/real-kernel}
vectors=${USBE_VECTORS_DIR:-$source_dir/../shared/vectors}
mkdir -p "$work"
work=$(cd "$work" && pwd)

for program in ftdi-usbip-chip vhci-attach backend-reprogram; do
    [ -x "$build/tests/usbip/$program" ] || { echo "real-kernel-smoke: build $build/tests/usbip/$program first" >&2; exit 2; }
done
command -v qemu-system-x86_64 > /dev/null || { echo "real-kernel-smoke: qemu-system-x86_64 missing (apt-get install qemu-system-x86)" >&2; exit 2; }

started=$(date +%s)
release=$(fetch_kernel "$work")
echo "real-kernel-smoke: kernel $release (Debian's package, unpacked in $work/kernel)"

root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{proc,sys,dev,tmp,images,etc}
add_busybox "$work" "$root"
add_modules "$work/kernel" "$release" "$root" usb-common usbcore usbip-core vhci-hcd usbserial ftdi_sio
for program in ftdi-usbip-chip vhci-attach backend-reprogram; do
    add_program "$build/tests/usbip/$program" "$root"
done
add_lsusb "$work" "$root"
# Every full image with its factory-word side file; the side files are not images.
for image in "$vectors"/*.bin; do
    case "$image" in *.words40-4f.bin) ;; *) cp "$image" "$root/images/" ;; esac
    side=${image%.bin}.words40-4f.bin
    [ ! -f "$side" ] || cp "$side" "$root/images/"
done
cp "$here/real-kernel-guest.sh" "$root/guest.sh"
cat > "$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
while read -r module; do insmod "/modules/$module" || echo "insmod $module failed"; done < /modules/order
sh /guest.sh
echo "real-kernel-guest: exit $?"
poweroff -f
EOF
chmod +x "$root/init"
pack_initramfs "$root" "$work/initramfs.gz"
prepared=$(date +%s)

pin=()
[ -z "${QEMU_CPUS:-}" ] || pin=(taskset -c "$QEMU_CPUS")
"${pin[@]}" qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot \
    -kernel "$work/kernel/boot/vmlinuz-$release" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 loglevel=3 panic=-1" < /dev/null | tee "$work/console.log" | tr -d '\r'
ended=$(date +%s)
echo "real-kernel-smoke: preparing $((prepared - started)) s, guest $((ended - prepared)) s"
grep -q "^real-kernel-guest: exit 0" <(tr -d '\r' < "$work/console.log")

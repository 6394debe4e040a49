# Sourced by scripts/stages/45-real-kernel.sh: a Debian guest that boots
# Debian's own kernel under qemu (TCG, no /dev/kvm needed) with systemd as
# init, the project's package installed as on a bench PC, and an operator
# logged in on the console's first terminal; the bench in it
# (scripts/guest/bench_hand.py) attaches emulated adapters through USB/IP and
# conducts the operator's runs.
#
#   guest_root_make ROOT LOG DEB RELEASE
#       bootstraps ROOT (scripts/lib/debian-root.sh) with the kernel, systemd,
#       udev, logind, an X server, xdotool and the accessibility bus, installs
#       DEB with apt (its recommends too, as `apt-get install ./DEB` does on a
#       bench PC), adds the users and the bench, and takes the root's mounts
#       down again; needs debian_root_make's mirror and root rights
#   guest_disk ROOT DISK          an ext4 file system image of ROOT (no loop
#                                 mount: mke2fs -d), and the kernel and its
#                                 initrd beside DISK as DISK.vmlinuz and
#                                 DISK.initrd
#   guest_boot DISK SHARE LOG LIMIT
#       boots the guest with SHARE as its /bench (virtio-9p), no network, its
#       serial console into LOG; prints the bench's lines ("bench: ...") as
#       they come; stops it after LIMIT seconds. Returns qemu's status (124
#       when stopped).
#
# The users: GUEST_OPERATOR, an ordinary user in no group but its own, logged
# in by getty on tty1, so that logind makes that session the active one of
# seat0; GUEST_REMOTE, another such user, who logs in without a seat (su -l,
# as a login over the network has none).

GUEST_OPERATOR=bediener
GUEST_REMOTE=fernwartung
GUEST_DIR=/usr/local/lib/usbe-guest
# What the guest runs besides the package: the kernel (its initrd made by
# initramfs-tools), systemd as init with udev and logind (libpam-systemd
# registers logins with it), D-Bus, the X server and xdotool for the
# operator's hands, the accessibility bus and its Python binding for the
# operator's eyes, getfacl to show the device node's ACL.
GUEST_PACKAGES=(linux-image-amd64 systemd-sysv udev dbus libpam-systemd
                xvfb xdotool at-spi2-core python3-gi gir1.2-atspi-2.0 acl)
GUEST_MEMORY=${USBE_GUEST_MEMORY:-768}

guest_root_make() {
  local root=$1 log=$2 deb=$3 release=$4 guest
  guest=$(cd "$(dirname "${BASH_SOURCE[0]}")/../guest" && pwd)
  debian_root_make "$root" "$log" "$release" || return 1

  # A small initrd: the kernel finds its root on the virtio disk with just
  # these modules (the others load from the root later), and it is made
  # once, by the kernel package's own hook.
  mkdir -p "$root/etc/initramfs-tools/conf.d"
  echo MODULES=list >"$root/etc/initramfs-tools/conf.d/guest.conf"
  printf '%s\n' virtio_pci virtio_blk ext4 >>"$root/etc/initramfs-tools/modules"

  local in_deb=/tmp/$(basename "$deb")
  cp "$deb" "$root$in_deb"
  local recommends
  recommends=$(dpkg-deb --field "$deb" Recommends | tr ',' '\n' | sed 's/[[:space:]]//g; s/(.*//' | grep . | tr '\n' ' ')
  {
    in_root apt-get update -q &&
    in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      "${GUEST_PACKAGES[@]}" "$in_deb" $recommends
  } >>"$log" 2>&1 || { tail -n 40 "$log" >&2; return 1; }
  rm -f "$root$in_deb"

  # The system: its root on the first disk, a name, no root password needed
  # on the console (nobody logs in as root), nothing that waits for a network.
  echo '/dev/vda / ext4 rw,noatime 0 1' >"$root/etc/fstab"
  echo usbe-guest >"$root/etc/hostname"
  mkdir -p "$root/bench"

  # The users: ordinary, each in a group of its own only.
  in_root useradd --create-home --shell /bin/bash --user-group "$GUEST_OPERATOR" &&
  in_root useradd --create-home --shell /bin/bash --user-group "$GUEST_REMOTE" || return 1
  # The operator logs in on tty1 by itself, and the login shell starts the
  # session's X server and window agent.
  mkdir -p "$root/etc/systemd/system/getty@tty1.service.d"
  cp "$guest/autologin.conf" "$root/etc/systemd/system/getty@tty1.service.d/autologin.conf"
  # The other user's login from elsewhere does the same.
  local user
  for user in "$GUEST_OPERATOR" "$GUEST_REMOTE"; do
    printf 'exec %s/session-start\n' "$GUEST_DIR" >"$root/home/$user/.bash_profile"
  done

  # The bench.
  mkdir -p "$root$GUEST_DIR"
  cp "$guest/bench_hand.py" "$guest/window_agent.py" "$guest/session-start" "$root$GUEST_DIR/"
  chmod 755 "$root$GUEST_DIR"/*
  cp "$guest/usbe-bench.service" "$root/etc/systemd/system/"
  in_root systemctl enable usbe-bench.service >>"$log" 2>&1 || return 1
  # The serial console carries the kernel's and the bench's lines, no login.
  in_root systemctl mask serial-getty@ttyS0.service >>"$log" 2>&1 || return 1
  # Timers that would only cost time in a guest that lives for minutes.
  in_root systemctl mask apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer \
    fstrim.timer man-db.timer >>"$log" 2>&1 || true

  ls "$root"/boot/vmlinuz-* "$root"/boot/initrd.img-* >/dev/null 2>&1 ||
    { echo "no kernel or no initrd in the root's /boot" >&2; return 1; }
  in_root apt-get clean >>"$log" 2>&1 || true
  local mnt
  for mnt in $(debian_root_mounts); do
    umount "$mnt" || return 1
  done
}

guest_disk() {
  local root=$1 disk=$2 size
  # The root's size and room for logs and a few hundred MB of the program's work.
  size=$(( $(du -sm "$root" | cut -f1) + 400 ))
  cp "$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n1)" "$disk.vmlinuz"
  cp "$(ls "$root"/boot/initrd.img-* | sort -V | tail -n1)" "$disk.initrd"
  rm -f "$disk"
  truncate -s "${size}M" "$disk"
  mke2fs -q -F -t ext4 -L usbe-guest -d "$root" "$disk"
}

guest_boot() {
  local disk=$1 share=$2 log=$3 limit=$4
  rm -f "$log.status"
  {
  local status=0
  timeout "$limit" qemu-system-x86_64 -accel tcg -m "$GUEST_MEMORY" -smp 1 \
    -kernel "$disk.vmlinuz" -initrd "$disk.initrd" \
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=4 systemd.show_status=0 mitigations=off" \
    -drive "file=$disk,format=raw,if=virtio" \
    -virtfs "local,path=$share,mount_tag=bench,security_model=none" \
    -nic none -display none -serial stdio -monitor none -no-reboot </dev/null 2>&1 || status=$?
  echo "$status" >"$log.status"
  } | tee "$log" | sed -u -n 's/\r$//; /^bench: /p'

  return "$(cat "$log.status" 2>/dev/null || echo 1)"
}

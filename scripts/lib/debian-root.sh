# Sourced by the stages that try the project in a fresh Debian: a minimal
# root made with debootstrap, with /proc mounted, and taken down again.
#
#   debian_root_make ROOT LOG [RELEASE]
#                               debootstrap RELEASE (bookworm, Debian 12, when
#                               not given; trixie is Debian 13) into ROOT,
#                               Debian's and the security mirror as apt
#                               sources, /proc mounted
#   in_root CMD...              runs CMD in that root with a clean environment
#   debian_root_copy_checkout   puts this tree as a checkout holds it (tracked
#                               and new files, no build output) into the
#                               root's /work/main, and ../shared, where there
#                               is one, beside it as /work/shared
#   debian_root_remove DIR      unmounts the root's /proc and removes DIR (which
#                               holds the root); keeps DIR when /proc cannot
#                               be unmounted
#
# USBE_DEBIAN_MIRROR and USBE_DEBIAN_SECURITY_MIRROR choose the mirrors.

DEBIAN_MIRROR="${USBE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
DEBIAN_SECURITY_MIRROR="${USBE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
DEBIAN_SUITE=bookworm
DEBIAN_ROOT=

debian_root_make() {
  local root=$1 log=$2
  DEBIAN_SUITE=${3:-bookworm}
  DEBIAN_ROOT=$root
  debootstrap --variant=minbase "$DEBIAN_SUITE" "$root" "$DEBIAN_MIRROR" >"$log" 2>&1 \
    || { tail -n 30 "$log" >&2; return 1; }
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $DEBIAN_MIRROR $DEBIAN_SUITE main
deb $DEBIAN_MIRROR $DEBIAN_SUITE-updates main
deb $DEBIAN_SECURITY_MIRROR $DEBIAN_SUITE-security main
SOURCES
  mount -t proc proc "$root/proc"
}

debian_root_remove() {
  local root=$DEBIAN_ROOT dir=$1
  if [ -z "$root" ]; then
    rm -rf --one-file-system "$dir"
    return
  fi
  if mountpoint -q "$root/proc" 2>/dev/null; then
    umount "$root/proc" || umount -l "$root/proc" || true
  fi
  if mountpoint -q "$root/proc" 2>/dev/null; then
    echo "$root/proc is still mounted; leaving $dir in place" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
}

in_root() {
  chroot "$DEBIAN_ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

debian_root_copy_checkout() {
  mkdir -p "$DEBIAN_ROOT/work/main"
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf - | tar -xf - -C "$DEBIAN_ROOT/work/main"
  if [ -d ../shared ]; then
    cp -r ../shared "$DEBIAN_ROOT/work/shared"
  fi
}

# Sourced by the stages that try the project in a fresh Debian: a minimal
# root made with debootstrap, a newcomer's command run in it, and the root
# taken down again.
#
#   debian_root_preflight NAME  for stage NAME: ends it with a note where
#                               it is not run as root, fails it where
#                               debootstrap is missing
#   debian_root_make ROOT LOG [RELEASE]
#                               a minimal root of RELEASE (the release this
#                               machine runs when not given; trixie is Debian
#                               13, bookworm Debian 12) in ROOT, made by
#                               debootstrap, with the machine's mirrors as apt
#                               sources (scripts/lib/debian-mirror.sh), /proc
#                               mounted and a package folder shared (below);
#                               DEBIAN_ROOT_ORIGIN then says how it was made
#   in_root CMD...              runs CMD in that root with a clean environment
#                               (VAR=value arguments before CMD set variables)
#   debian_root_copy_checkout   puts this tree as a checkout holds it (tracked
#                               and new files, no build output) into the
#                               root's /work/main, and ../shared, where there
#                               is one, beside it as /work/shared (a link is
#                               copied as the folder it points at)
#   debian_root_newcomer NAME LOG LIMIT [VAR=value...] CMD...
#                               copies the checkout in (once) and runs CMD in
#                               /work/main of the root as a newcomer would,
#                               its output in LOG, stopped after LIMIT
#                               seconds; on failure prints LOG's end and says
#                               which command failed
#   debian_root_remove DIR      unmounts what the root has mounted and removes
#                               DIR (which holds the root); keeps DIR when
#                               something cannot be unmounted
#
# Downloaded packages are kept across roots and runs: a root of the release
# this machine runs uses the machine's own /var/cache/apt/archives, one of
# another release a folder of its own in the user's cache
# (${XDG_CACHE_HOME:-~/.cache}/usb-einstellung/apt-RELEASE). debootstrap and
# apt in the root both read and fill it, without taking its lock.
#
# Where USBE_ROOT_BASES names a folder (scripts/test.sh makes one for each of
# its runs), debootstrap runs once per release into that folder, and every
# root of that release is a copy of that untouched minimal root: the same
# files a new debootstrap would give within one run, without its minute of
# unpacking and configuring for each stage.

. "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"
. "$(dirname "${BASH_SOURCE[0]}")/checkout-copy.sh"

DEBIAN_SUITE=
DEBIAN_ROOT=
DEBIAN_ROOT_COPIED=
DEBIAN_ROOT_ORIGIN=
# For the stages' messages; debian_root_make asks again and fails loudly.
debian_mirrors 2>/dev/null || true

debian_root_preflight() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$1: not root: skipping (run as root, as CI does)"
    exit 0
  fi
  command -v debootstrap >/dev/null ||
    { echo "$1: FAILED: debootstrap is missing (scripts/install-deps.sh)" >&2; exit 1; }
}

# The host's release, as the root's default.
debian_host_release() {
  (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
}

# The folder that keeps downloaded packages of release $1.
debian_package_cache() {
  if [ "$1" = "$(debian_host_release)" ] && [ -d /var/cache/apt/archives ]; then
    echo /var/cache/apt/archives
  else
    echo "${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/usb-einstellung/apt-$1"
  fi
}

# debootstrap of DEBIAN_SUITE into folder $1, its packages kept in $2, its
# output in $3; the apt sources written.
debian_bootstrap() {
  local dir=$1 cache=$2 log=$3
  mkdir -p "$dir"
  debootstrap --variant=minbase --cache-dir="$cache" "$DEBIAN_SUITE" "$dir" "$DEBIAN_MIRROR" >"$log" 2>&1 \
    || { tail -n 30 "$log" >&2; return 1; }
  {
    echo "deb $DEBIAN_MIRROR $DEBIAN_SUITE main"
    echo "deb $DEBIAN_MIRROR $DEBIAN_SUITE-updates main"
    [ -z "$DEBIAN_SECURITY_MIRROR" ] || echo "deb $DEBIAN_SECURITY_MIRROR $DEBIAN_SUITE-security main"
  } >"$dir/etc/apt/sources.list"
}

debian_root_make() {
  local root=$1 log=$2 cache base
  DEBIAN_SUITE=${3:-$(debian_host_release)}
  DEBIAN_ROOT=$root
  DEBIAN_ROOT_COPIED=
  debian_mirrors || return 1
  cache=$(debian_package_cache "$DEBIAN_SUITE")
  mkdir -p "$cache/partial" "$root"
  if [ -n "${USBE_ROOT_BASES:-}" ] && [ -d "$USBE_ROOT_BASES" ]; then
    # The base is called ready only once debootstrap has finished in it.
    base=$USBE_ROOT_BASES/$DEBIAN_SUITE
    if [ -f "$base.ready" ]; then
      DEBIAN_ROOT_ORIGIN="a copy of the minimal $DEBIAN_SUITE root bootstrapped from $DEBIAN_MIRROR earlier in this run"
      echo "$DEBIAN_ROOT_ORIGIN ($base)" >"$log"
    else
      rm -rf --one-file-system "$base"
      debian_bootstrap "$base" "$cache" "$log" || return 1
      : >"$base.ready"
      DEBIAN_ROOT_ORIGIN="bootstrapped from $DEBIAN_MIRROR, kept for the other roots of this run"
    fi
    cp -a "$base/." "$root/" || { echo "copying the minimal root $base to $root failed" >&2; return 1; }
  else
    debian_bootstrap "$root" "$cache" "$log" || return 1
    DEBIAN_ROOT_ORIGIN="bootstrapped from $DEBIAN_MIRROR"
  fi
  mount -t proc proc "$root/proc"
  mount --bind "$cache" "$root/var/cache/apt/archives"
  # The package folder is shared, with the machine's own apt and with the
  # roots of other runs: apt in the root does not take its lock, which would
  # fail the stage whenever another apt downloads at the same moment (apt
  # checks every package's hash before it uses it).
  echo 'Debug::NoLocking "true";' >"$root/etc/apt/apt.conf.d/90usbe-shared-package-folder"
}

# What is mounted inside the root, deepest first.
debian_root_mounts() {
  awk -v r="$DEBIAN_ROOT" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r
}

debian_root_remove() {
  local root=$DEBIAN_ROOT dir=$1 mnt
  if [ -n "$root" ]; then
    for mnt in $(debian_root_mounts); do
      umount "$mnt" 2>/dev/null || umount -l "$mnt" || true
    done
    if [ -n "$(debian_root_mounts)" ]; then
      echo "$(debian_root_mounts | head -1) is still mounted; leaving $dir in place" >&2
      return 0
    fi
  fi
  rm -rf --one-file-system "$dir"
}

in_root() {
  chroot "$DEBIAN_ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

debian_root_copy_checkout() {
  copy_checkout "$DEBIAN_ROOT/work/main"
  if [ -d ../shared ]; then
    # The folder itself, also where ../shared is a link to it.
    mkdir -p "$DEBIAN_ROOT/work/shared"
    cp -r "$(readlink -f ../shared)/." "$DEBIAN_ROOT/work/shared/"
  fi
  DEBIAN_ROOT_COPIED=yes
}

debian_root_newcomer() {
  local name=$1 log=$2 limit=$3 vars=()
  shift 3
  while [ $# -gt 0 ] && [[ $1 =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
    vars+=("$1")
    shift
  done
  [ -n "$DEBIAN_ROOT_COPIED" ] || debian_root_copy_checkout
  if ! in_root "${vars[@]}" /bin/sh -c 'cd /work/main && exec "$@"' newcomer timeout "$limit" "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: in the $DEBIAN_SUITE root, '$*' failed (its output above, from $log)" >&2
    return 1
  fi
}

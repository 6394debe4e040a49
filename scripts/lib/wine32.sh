# Sourced: a wine that runs 32-bit Windows programs, on every machine.
#
# Where the kernel runs 32-bit x86 programs, that is Debian's wine32 package
# ("native"). Where it does not (IA-32 emulation switched off, as on some
# virtual machines), Debian's wine32 cannot even start, and installing it
# would break the `wine` command for 64-bit programs too. There the 32-bit
# loader runs under qemu's user-mode emulation instead ("emulated"):
#   - wine32:i386 of the release this machine runs (the version of the
#     installed wine64) and its i386 libraries, unpacked into a private
#     root, never installed;
#   - the static qemu-i386 of Debian 13's qemu-user (8.1 or later is needed:
#     older ones take mmap's MAP_FIXED_NOREPLACE as a mere hint, and wine's
#     address-space reservation then walks the whole upper 2 GiB at every
#     process start);
#   - a wine-preloader beside the loader that starts it under qemu again
#     (wine starts every new process through it; exec of the 32-bit loader
#     itself fails on such a kernel);
#   - the installed 64-bit wineserver, which serves 32-bit clients as well;
#   - wine, wine-stable, winepath and wineserver in a folder put first in
#     PATH, so that ctest's emulator and winepath start the 32-bit loader;
#   - a fontconfig cache of its own;
#   - the root's own ld.so.conf and ld.so.cache: without them the 32-bit
#     loader under qemu reads the machine's /etc/ld.so.cache, which lists
#     the machine's 32-bit libraries where it has any (/usr/lib32, or i386
#     packages) and none of the root's, so that wine's dlopen of FreeType
#     and the X libraries fails or takes the machine's. Before the root is
#     called ready, every library the wine loader and its X11 and font code
#     load resolves to a file inside the root.
# Everything lives in a cache folder outside the clone, checked by version
# and layout, and reused by the next run.
#
#   wine32_way                  prints native, emulated or none: how this
#                               machine runs 32-bit Windows programs now
#   wine32_prepare              makes the emulated wine32 ready in the cache
#                               unless the native one serves (downloads with
#                               a private apt configuration, installs
#                               nothing); USBE_WINE32=emulated forces it
#   wine32_enter                makes wine, wineserver and winepath of this
#                               shell the ones that run 32-bit programs;
#                               fails, saying why, where neither way works
#
# USBE_WINE32=native|emulated picks one way instead of the first that works
# (native, then emulated). USBE_WINE32_CACHE names the cache folder
# (default ${XDG_CACHE_HOME:-$HOME/.cache}/usb-einstellung/wine32).

. "$(dirname "${BASH_SOURCE[0]}")/host-i386.sh"

WINE32_CACHE="${USBE_WINE32_CACHE:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/usb-einstellung/wine32}"
. "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"
# Oldest qemu-i386 that honours MAP_FIXED_NOREPLACE.
WINE32_QEMU_MIN=8.1
# The layout of the cache folder; a folder made to an older layout is made
# anew. 2: the root has its own ld.so.cache.
WINE32_LAYOUT=2
# What wine dlopens at run time for the tests' windows and captions (the
# loader's own dependencies are checked besides): fonts, and X11 with its
# extension library, which wine32's packages depend on. The other X
# extensions are optional to wine, and Debian's wine32 leaves them out too.
WINE32_DLOPENED=(libfreetype.so.6 libfontconfig.so.1 libX11.so.6 libXext.so.6)
# ldconfig is in /sbin, which a user's PATH may lack.
WINE32_LDCONFIG=$(command -v ldconfig || echo /sbin/ldconfig)

wine32_say() { echo "wine32: $*" >&2; }

# The installed wine64's version: the emulated wine32 must be the same.
wine32_wine_version() {
  dpkg-query -W -f='${Version}' wine64 2>/dev/null
}

# The folder of the emulated wine32 for the installed wine64.
wine32_dir() {
  local version
  version=$(wine32_wine_version) || return 1
  [ -n "$version" ] || return 1
  echo "$WINE32_CACHE/wine-${version//[:~]/_}"
}

wine32_native_ok() {
  wine_runs_win32
}

# True when qemu-i386 ($1) runs and is at least WINE32_QEMU_MIN.
wine32_qemu_new_enough() {
  local version
  version=$("$1" --version 2>/dev/null | sed -n '1s/^qemu-i386 version \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p')
  [ -n "$version" ] || return 1
  [ "$(printf '%s\n%s\n' "$WINE32_QEMU_MIN" "$version" | sort -V | head -1)" = "$WINE32_QEMU_MIN" ]
}

# True when the cache holds a complete emulated wine32 for the installed
# wine64: made to the end (the stamp is written last) to this layout, with
# the root's own library cache, and its qemu runs. With "why" as $1 it says
# what is missing.
wine32_emulated_ok() {
  local dir why=${1:-}
  dir=$(wine32_dir) || return 1
  [ -f "$dir/ready" ] && [ -x "$dir/bin/wine" ] && [ -x /usr/lib/wine/wineserver64 ] || return 1
  if ! grep -qx "layout $WINE32_LAYOUT" "$dir/ready" || [ ! -s "$dir/root/etc/ld.so.cache" ]; then
    [ -z "$why" ] || wine32_say "the emulated 32-bit wine in $dir was made by an earlier version" \
      "(no layout $WINE32_LAYOUT, or no ld.so.cache of its own in its root): it is not used"
    return 1
  fi
  wine32_qemu_new_enough "$dir/qemu-i386"
}

# The root's own library cache, from the library folders its packages name
# (/etc/ld.so.conf.d/i386-linux-gnu.conf), made by the machine's ldconfig:
# -r works on the root's files only, so no root rights are needed.
wine32_make_ld_cache() {
  local root=$1
  echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
  rm -f "$root/etc/ld.so.cache"
  "$WINE32_LDCONFIG" -r "$root" 2>"$root/../ldconfig.log" && [ -s "$root/etc/ld.so.cache" ] ||
    { cat "$root/../ldconfig.log" >&2; wine32_say "ldconfig -r $root made no ld.so.cache"; return 1; }
}

# Proves that the root stands alone: the 32-bit loader under qemu lists the
# dependencies of the wine loader, of its X11 driver and of every library in
# WINE32_DLOPENED, and each one resolves to a file inside the root. (qemu's
# -L takes a path from the root where it exists there and from the machine
# otherwise, so a library missing in the root would be taken from the
# machine's 32-bit folders where it has them.) Says what does not.
wine32_check_root() {
  local dir=$1 root=$1/root qemu=$1/qemu-i386 unix=/usr/lib/i386-linux-gnu/wine/i386-unix
  local soname path listing= bad=()
  local targets=(/usr/lib/wine/wine "$unix/winex11.so" "$unix/win32u.so")
  for soname in "${WINE32_DLOPENED[@]}"; do
    # Where the root's cache sends a dlopen of this name.
    path=$("$WINE32_LDCONFIG" -r "$root" -p | awk -v n="$soname" '$1 == n && $2 == "(libc6)" { print $NF; exit }')
    if [ -z "$path" ] || [ ! -e "$root$path" ]; then
      bad+=("$soname: not in the root's ld.so.cache")
    else
      targets+=("$path")
    fi
  done
  local target out
  for target in "${targets[@]}"; do
    out=$("$qemu" -L "$root" "$root/lib/ld-linux.so.2" --library-path "$unix" --list "$target" 2>&1) ||
      bad+=("the root's loader could not list $target: $(tail -n 2 <<<"$out")")
    listing+=$out$'\n'
  done
  while read -r soname path; do
    # The loader itself is named by its path in the root.
    case $path in "$root"/*) [ -e "$path" ] && continue ;; esac
    [ -e "$root$path" ] || bad+=("$soname resolves to $path, which is not in the root")
  done < <(awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' <<<"$listing")
  while read -r soname; do
    bad+=("$soname: not found")
  done < <(awk '$2 == "=>" && $3 == "not" { print $1 }' <<<"$listing")
  if [ ${#bad[@]} -gt 0 ]; then
    wine32_say "the 32-bit root in $root does not stand alone:"
    printf '  %s\n' "${bad[@]}" >&2
    return 1
  fi
  wine32_say "every library the 32-bit wine loads resolves inside its root" \
    "($(awk '$2 == "=>" { print $1 }' <<<"$listing" | sort -u | wc -l) checked, ${WINE32_DLOPENED[*]} among them)"
}

wine32_way() {
  case ${USBE_WINE32:-} in
    native) wine32_native_ok && echo native || echo none ;;
    emulated) wine32_emulated_ok && echo emulated || echo none ;;
    "")
      if wine32_native_ok; then echo native
      elif wine32_emulated_ok; then echo emulated
      else echo none
      fi ;;
    *) wine32_say "USBE_WINE32 must be native or emulated, not '$USBE_WINE32'"; echo none ;;
  esac
}

# apt-get with a configuration of its own in folder $1 (sources.list there):
# its own package lists, status and downloads; the system's are not touched.
wine32_apt() {
  local conf=$1
  shift
  apt-get -q \
    -o Dir::Etc::SourceList="$conf/sources.list" -o Dir::Etc::SourceParts="$conf/sources.list.d" \
    -o Dir::Etc::Preferences="$conf/preferences" -o Dir::Etc::PreferencesParts="$conf/preferences.d" \
    -o Dir::State="$conf" -o Dir::State::Lists="$conf/lists" -o Dir::State::status="$conf/status" \
    -o Dir::Cache="$conf" -o Dir::Cache::Archives="$conf/archives" \
    -o APT::Architecture=amd64 -o APT::Architectures::=amd64 -o APT::Architectures::=i386 \
    -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1 -o Acquire::Languages=none \
    -o APT::Install-Recommends=false "$@"
}

# A private apt configuration in $1 with the sources given as further
# arguments, its package lists brought up to date.
wine32_apt_config() {
  local conf=$1
  shift
  mkdir -p "$conf/lists/partial" "$conf/archives/partial" "$conf/sources.list.d" "$conf/preferences.d"
  : >"$conf/status"
  : >"$conf/preferences"
  printf '%s\n' "$@" >"$conf/sources.list"
  wine32_apt "$conf" update >"$conf/update.log" 2>&1 ||
    { cat "$conf/update.log" >&2; wine32_say "apt-get update with the sources in $conf/sources.list failed"; return 1; }
}

wine32_prepare() {
  case ${USBE_WINE32:-} in
    native) return 0 ;;
    emulated) ;;
    *) wine32_native_ok && return 0 ;;
  esac
  if wine32_emulated_ok why; then
    wine32_say "the emulated 32-bit wine in $(wine32_dir) is ready"
    return 0
  fi
  debian_mirrors || return 1
  local version dir work
  version=$(wine32_wine_version) && [ -n "$version" ] || { wine32_say "wine64 is not installed"; return 1; }
  dir=$(wine32_dir)
  wine32_say "making a 32-bit wine $version under qemu user-mode emulation in $dir"
  rm -rf "$dir"
  work="$dir.partial"
  rm -rf "$work"
  mkdir -p "$work"

  # qemu-i386 from Debian 13's qemu-user: only that one file is used.
  wine32_apt_config "$work/apt-qemu" "deb [arch=amd64] $DEBIAN_MIRROR trixie main" || return 1
  (cd "$work/apt-qemu/archives" && wine32_apt "$work/apt-qemu" download qemu-user) \
    >"$work/qemu.log" 2>&1 || { cat "$work/qemu.log" >&2; wine32_say "downloading qemu-user failed"; return 1; }
  dpkg-deb --fsys-tarfile "$work"/apt-qemu/archives/qemu-user_*.deb |
    tar -x -O ./usr/bin/qemu-i386 >"$work/qemu-i386" || { wine32_say "unpacking qemu-i386 failed"; return 1; }
  chmod 0755 "$work/qemu-i386"
  wine32_qemu_new_enough "$work/qemu-i386" ||
    { wine32_say "qemu-i386 $("$work/qemu-i386" --version | head -1) is older than $WINE32_QEMU_MIN"; return 1; }

  # wine32:i386 of the installed wine64's version and every i386 package it
  # needs, as apt resolves them against an empty system, unpacked into root;
  # from the release this machine runs, which has that version.
  local suite
  suite=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  suite=${suite:-bookworm}
  local sources=("deb [arch=i386] $DEBIAN_MIRROR $suite main" "deb [arch=i386] $DEBIAN_MIRROR $suite-updates main")
  [ -z "$DEBIAN_SECURITY_MIRROR" ] || sources+=("deb [arch=i386] $DEBIAN_SECURITY_MIRROR $suite-security main")
  wine32_apt_config "$work/apt-wine" "${sources[@]}" || return 1
  wine32_apt "$work/apt-wine" install -y --download-only "wine32:i386=$version" \
    >"$work/wine.log" 2>&1 || { cat "$work/wine.log" >&2; wine32_say "downloading wine32:i386 $version failed"; return 1; }
  local deb root="$work/root"
  mkdir -p "$root"
  for deb in "$work"/apt-wine/archives/*.deb; do
    dpkg -x "$deb" "$root" || { wine32_say "unpacking $deb failed"; return 1; }
  done
  rm -rf "$root/usr/share/doc" "$root/usr/share/man" "$root/usr/share/locale"
  local loader="$root/usr/lib/wine/wine"
  [ -f "$loader" ] || { wine32_say "wine32:i386 brought no loader"; return 1; }
  # The 64-bit wineserver of the system serves the 32-bit clients: the
  # 32-bit one would need qemu too.
  rm -f "$root"/usr/lib/wine/wineserver*
  # What libwine's install script makes: zlib as a wine builtin DLL (without
  # it user32.dll does not load).
  local zlib="$root/usr/i686-w64-mingw32/lib/zlib1.dll"
  local zlib_out="$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
  [ -f "$zlib" ] || { wine32_say "no zlib1.dll among the unpacked packages"; return 1; }
  {
    head -c 64 "$zlib"
    printf 'Wine builtin DLL'
    printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
    tail -c +97 "$zlib"
  } >"$zlib_out"

  # The folder is used under its final name from here on.
  rm -rf "$work/apt-qemu" "$work/apt-wine"
  mv "$work" "$dir"
  wine32_make_ld_cache "$dir/root" || return 1
  wine32_check_root "$dir" || return 1
  wine32_write_launchers "$dir" || return 1
  mkdir -p "$dir/fontconfig-cache"
  printf 'wine32 %s; %s\nlayout %s\n' "$version" "$("$dir/qemu-i386" --version | head -1)" \
    "$WINE32_LAYOUT" >"$dir/ready"
  # The ones made for another wine version are of no more use.
  local old
  for old in "$WINE32_CACHE"/wine-*; do
    [ "$old" = "$dir" ] || rm -rf "$old"
  done
  wine32_say "ready: $(head -1 "$dir/ready"), $(du -sh "$dir" | cut -f1)"
}

# The scripts that start the 32-bit loader under qemu, with the folder's
# absolute paths written into them.
wine32_write_launchers() {
  local dir=$1
  local root="$dir/root" qemu="$dir/qemu-i386"
  # wine starts each new process as <loader's folder>/wine-preloader LOADER ARGS.
  cat >"$root/usr/lib/wine/wine-preloader" <<EOF
#!/bin/sh
loader=\$1
shift
exec "$qemu" -L "$root" "\$loader" "\$@"
EOF
  chmod 0755 "$root/usr/lib/wine/wine-preloader"

  mkdir -p "$dir/bin"
  cat >"$dir/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>$dir/fontconfig-cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
</fontconfig>
EOF
  cat >"$dir/bin/wine" <<EOF
#!/bin/sh
# The 32-bit wine loader under qemu-i386 (see scripts/lib/wine32.sh).
export WINELOADER="$root/usr/lib/wine/wine"
export WINESERVER=/usr/lib/wine/wineserver64
export FONTCONFIG_FILE="$dir/fonts.conf"
export WINEDEBUG="\${WINEDEBUG:-fixme-all}"
exec "$qemu" -L "$root" "$root/usr/lib/wine/wine" "\$@"
EOF
  cat >"$dir/bin/wineserver" <<EOF
#!/bin/sh
exec /usr/lib/wine/wineserver64 "\$@"
EOF
  cat >"$dir/bin/winepath" <<EOF
#!/bin/sh
exec "$dir/bin/wine" winepath.exe "\$@"
EOF
  ln -sf wine "$dir/bin/wine-stable"
  chmod 0755 "$dir/bin/wine" "$dir/bin/wineserver" "$dir/bin/winepath"
}

# For this shell: wine, wineserver and winepath run 32-bit programs.
wine32_enter() {
  local way
  way=$(wine32_way)
  case $way in
    native) ;;
    emulated)
      local dir
      dir=$(wine32_dir)
      # The launchers hold the folder's path: rewrite them when it moved.
      grep -qF "$dir/qemu-i386" "$dir/bin/wine" 2>/dev/null || wine32_write_launchers "$dir" || return 1
      case ":$PATH:" in *":$dir/bin:"*) ;; *) export PATH="$dir/bin:$PATH" ;; esac
      ;;
    *)
      [ "${USBE_WINE32:-}" = native ] || wine32_emulated_ok why || true
      wine32_say "this machine cannot run 32-bit Windows programs: the kernel runs no 32-bit x86 programs" \
        "or wine32 is missing, and there is no emulated 32-bit wine in $WINE32_CACHE (scripts/install-deps.sh makes it)"
      return 1 ;;
  esac
  wine32_say "32-bit Windows programs run with the $way wine32"
}

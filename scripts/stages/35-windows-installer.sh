#!/usr/bin/env bash
# The Windows release: installers and zips for 64-bit and 32-bit Windows,
# made by scripts/build-windows.sh and signed with a throw-away self-signed
# certificate made for this run. Every program and installer must carry a
# signature over its current bytes; the zips and the installers must hold
# the signed program, the operator's guide, the licence and the third-party
# notices. Then, in a throw-away wine prefix of each kind, the
# installer is run silently, the installed program started until its first
# poll, and uninstalled again (the 32-bit one, where the kernel runs no
# 32-bit programs, under the emulated wine of scripts/lib/wine32.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

say() { echo "35-windows-installer: $*"; }
fail() { echo "35-windows-installer: FAILED: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix makensis osslsigncode openssl \
            wine wineserver Xvfb unzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

VERSION=$(sed -n 's/^project(usb-einstellung VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
RELEASE=build-release

work="$(mktemp -d)"
. scripts/lib/wine-session.sh
. scripts/lib/guide-check.sh
. scripts/lib/throwaway-cert.sh
cleanup() {
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT

# $1 a folder of the release: its LICENSE.txt and THIRD-PARTY-NOTICES.txt are
# the project's files, with Windows line ends (every line ends in CR LF).
notices_check() {
  local dir=$1 pair source target
  for pair in LICENSE:LICENSE.txt THIRD-PARTY-NOTICES.txt:THIRD-PARTY-NOTICES.txt; do
    source=${pair%%:*} target=${pair#*:}
    [ -f "$dir/$target" ] || { echo "no $target in $dir" >&2; return 1; }
    tr -d '\r' <"$dir/$target" | cmp -s - "$source" ||
      { echo "$dir/$target is not $source" >&2; return 1; }
    if grep -qv $'\r$' "$dir/$target"; then
      echo "$dir/$target has lines without Windows line ends" >&2
      return 1
    fi
  done
}

# --- Build and sign -------------------------------------------------------------
make_throwaway_cert "$work" || fail "making a throw-away certificate"
rm -rf "$RELEASE"
scripts/build-windows.sh --out "$RELEASE" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "scripts/build-windows.sh"; }

# A file's signature must be over its current bytes. The certificate is its
# own CA here, so the chain checks too; a real one chains to a public CA.
verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "no valid signature over $1"; }
  grep -q 'MISMATCH' "$work/verify.log" && { cat "$work/verify.log" >&2; fail "$1: digest mismatch"; }
  return 0
}
# The check itself must see a change: one byte changed in a signed copy.
cp "$RELEASE/usb-einstellung-$VERSION-win64.exe" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc status=none
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/changed.exe" >/dev/null 2>&1; then
  fail "a changed file still passes the signature check"
fi

(cd "$RELEASE" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the release files"
for arch in win64 win32; do
  name="usb-einstellung-$VERSION-$arch"
  installer="$RELEASE/$name.exe"
  zip="$RELEASE/$name.zip"
  program="$work/$arch-program.exe"
  grep -q " $name.exe\$" "$RELEASE/SHA256SUMS" && grep -q " $name.zip\$" "$RELEASE/SHA256SUMS" ||
    fail "SHA256SUMS does not list $name's files"
  case $arch in
    win64) kind='PE32+ executable (GUI) x86-64' ;;
    win32) kind='PE32 executable (GUI) Intel 80386' ;;
  esac
  file -b "$installer" | grep -q "^$kind" || fail "$installer is not $kind: $(file -b "$installer")"

  # The zip holds the signed program, the operator's guide with its
  # pictures, the licence and the third-party notices, and nothing else.
  {
    echo "$name/usb-einstellung.exe"
    echo "$name/LICENSE.txt"
    echo "$name/THIRD-PARTY-NOTICES.txt"
    echo "$name/Bedienungsanleitung/Bedienungsanleitung.html"
    for picture in docs/bedienungsanleitung/bilder/*.png; do
      echo "$name/Bedienungsanleitung/bilder/$(basename "$picture")"
    done
  } | sort >"$work/zip-expected"
  unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/zip-actual"
  diff -u "$work/zip-expected" "$work/zip-actual" || fail "$zip: its files differ from the list above (- expected, + in the zip)"
  rm -rf "$work/unzipped"
  unzip -q "$zip" -d "$work/unzipped"
  guide_check "$work/unzipped/$name/Bedienungsanleitung" || fail "the guide in $zip is not whole"
  notices_check "$work/unzipped/$name" || fail "$zip: the licence or the notices are not the project's"
  unzip -p "$zip" "$name/usb-einstellung.exe" >"$program"
  file -b "$program" | grep -q "^$kind" || fail "the program in $zip is not $kind"
  verify "$program"
  verify "$installer"
  say "$name: program and installer signed over their current bytes ($(stat -c %s "$installer") and $(stat -c %s "$zip") bytes)"
done

# --- Install, start, uninstall under wine ---------------------------------------
# $1 win64 or win32: the installer of that program in a wine prefix of that
# kind; the installed program must be the signed one.
install_start_uninstall() {
  local arch=$1 name="usb-einstellung-$VERSION-$1" started=$SECONDS
  wine_session_start "$work" "$work/wine-$arch.log" "$arch" || fail "wine on a private X display"

  local drive_c="$WINEPREFIX/drive_c"
  local program_dir="$drive_c/Program Files/USB-Einstellung"
  local start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/USB-Einstellung"
  local shortcut="$start_menu/USB-Einstellung.lnk"
  local guide_dir="$program_dir/Bedienungsanleitung"
  local guide_shortcut="$start_menu/USB-Einstellung – Bedienungsanleitung.lnk"
  local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\USB-Einstellung'
  local log="$work/wine-$arch.log"
  # The 64-bit installer writes the registry's 64-bit view: the checks name
  # it, so that they look there whichever reg.exe wine starts (a 32-bit one
  # would look into the 32-bit view, where the entry never is).
  local reg_view=()
  [ "$arch" = win64 ] && reg_view=(/reg:64)

  timeout 300 wine "$RELEASE/$name.exe" /S >>"$log" 2>&1 || fail "$arch: the silent installation failed"
  [ -f "$program_dir/usb-einstellung.exe" ] || fail "$arch: the program is not in Program Files"
  cmp -s "$program_dir/usb-einstellung.exe" "$work/$arch-program.exe" ||
    fail "$arch: the installed program is not the signed one"
  [ -f "$program_dir/Uninstall.exe" ] || fail "$arch: no uninstaller"
  [ -f "$shortcut" ] || fail "$arch: no start menu entry USB-Einstellung: $(find "$drive_c" -name '*.lnk' | grep -i einstellung)"
  wine reg query "$uninstall_key" /v DisplayName "${reg_view[@]}" 2>/dev/null | grep -q 'USB-Einstellung' \
    || fail "$arch: the program is not listed among the installed programs"
  guide_check "$guide_dir" || fail "$arch: the installed guide is not whole"
  notices_check "$program_dir" || fail "$arch: the installed licence or notices are not the project's"
  [ -f "$guide_shortcut" ] || fail "$arch: no start menu entry for the guide: $(ls "$start_menu")"
  # The entry opens the installed guide: the link holds its path.
  strings -a -el "$guide_shortcut" | grep -qiF 'Bedienungsanleitung\Bedienungsanleitung.html' \
    || strings -a "$guide_shortcut" | grep -qiF 'Bedienungsanleitung\Bedienungsanleitung.html' \
    || fail "$arch: the start menu entry for the guide does not lead to it"
  say "$arch: installed into C:\\Program Files\\USB-Einstellung with the licence and notices, start menu entries for the program and the guide, and an uninstaller"

  # Without FTDI's driver the program says so and finds no adapter; its first
  # poll runs behind the boxes and ends it.
  USBE_BENCH_FIRST_POLL=1 timeout 120 wine "C:\\Program Files\\USB-Einstellung\\usb-einstellung.exe" \
    >"$work/run.out" 2>>"$log" || true
  grep -q '^first-poll [0-9]' "$work/run.out" \
    || { cat "$work/run.out" >&2; tail -n 20 "$log" >&2; fail "$arch: the installed program did not reach its first poll"; }
  say "$arch: the installed program reached its first poll"

  # The uninstaller copies itself away and goes on from there; wait, bounded,
  # for it to finish.
  timeout 300 wine "C:\\Program Files\\USB-Einstellung\\Uninstall.exe" /S >>"$log" 2>&1 \
    || fail "$arch: the silent uninstallation failed"
  for _ in $(seq 600); do
    [ -e "$program_dir/usb-einstellung.exe" ] || [ -e "$shortcut" ] || [ -e "$guide_dir" ] \
      || [ -e "$guide_shortcut" ] || [ -e "$program_dir/LICENSE.txt" ] \
      || [ -e "$program_dir/THIRD-PARTY-NOTICES.txt" ] || break
    sleep 0.1
  done
  [ ! -e "$program_dir/usb-einstellung.exe" ] || fail "$arch: the program is still there after uninstalling"
  [ ! -e "$shortcut" ] || fail "$arch: the start menu entry is still there after uninstalling"
  [ ! -e "$guide_dir" ] || fail "$arch: the guide is still there after uninstalling"
  [ ! -e "$guide_shortcut" ] || fail "$arch: the guide's start menu entry is still there after uninstalling"
  [ ! -e "$program_dir/LICENSE.txt" ] && [ ! -e "$program_dir/THIRD-PARTY-NOTICES.txt" ] ||
    fail "$arch: the licence or the notices are still there after uninstalling"
  if wine reg query "$uninstall_key" "${reg_view[@]}" >/dev/null 2>&1; then
    fail "$arch: the program is still listed among the installed programs"
  fi
  say "$arch: uninstalled cleanly ($((SECONDS - started)) s from a new prefix)"
  wine_session_stop
}

install_start_uninstall win64
if [ "$(wine32_way)" != none ]; then
  install_start_uninstall win32
elif [ "${CI:-}" = true ]; then
  wine32_enter || true
  fail "no wine here runs 32-bit programs, so the 32-bit installer cannot run"
else
  wine32_enter || true
  echo "35-windows-installer: NOTE: this machine cannot run 32-bit programs (no IA-32 support or no wine32, and no emulated one):"
  echo "35-windows-installer: NOTE: the 32-bit installer was checked as a file only, not run"
fi

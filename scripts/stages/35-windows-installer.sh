#!/usr/bin/env bash
# The Windows installer and zip: made by CPack from the mingw-w64 cross
# build, then, in a throw-away wine prefix, installed silently, the installed
# program started until its first poll, and uninstalled again.
set -euo pipefail
cd "$(dirname "$0")/../.."

say() { echo "35-windows-installer: $*"; }
fail() { echo "35-windows-installer: FAILED: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix makensis wine wineserver Xvfb unzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

BUILD_DIR=build-win
VERSION=$(sed -n 's/^project(usb-einstellung VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
NAME="usb-einstellung-$VERSION-win64"

work="$(mktemp -d)"
. scripts/lib/wine-session.sh
. scripts/lib/guide-check.sh
cleanup() {
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT

# --- Build both packages --------------------------------------------------------
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross --target usb-einstellung
rm -f "$BUILD_DIR"/package/*.exe "$BUILD_DIR"/package/*.zip
(cd "$BUILD_DIR" && cpack -G "NSIS;ZIP")
installer="$BUILD_DIR/package/$NAME.exe"
zip="$BUILD_DIR/package/$NAME.zip"
[ -f "$installer" ] || fail "no installer $installer"
[ -f "$zip" ] || fail "no zip $zip"
file -b "$installer" | grep -q 'PE32+ executable (GUI) x86-64' \
  || fail "the installer is no 64-bit Windows program: $(file -b "$installer")"
say "built $installer ($(stat -c %s "$installer") bytes) and $zip ($(stat -c %s "$zip") bytes)"

# The zip holds the program and the operator's guide with its pictures, and
# nothing else.
{
  echo "$NAME/usb-einstellung.exe"
  echo "$NAME/Bedienungsanleitung/Bedienungsanleitung.html"
  for picture in docs/bedienungsanleitung/bilder/*.png; do
    echo "$NAME/Bedienungsanleitung/bilder/$(basename "$picture")"
  done
} | sort >"$work/zip-expected"
unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/zip-actual"
diff -u "$work/zip-expected" "$work/zip-actual" || fail "the zip's files differ from the list above (- expected, + in the zip)"
unzip -q "$zip" -d "$work/unzipped"
guide_check "$work/unzipped/$NAME/Bedienungsanleitung" || fail "the guide in the zip is not whole"

# --- Install, start, uninstall under wine ---------------------------------------
wine_session_start "$work" || fail "wine on a private X display"

drive_c="$WINEPREFIX/drive_c"
program_dir="$drive_c/Program Files/USB-Einstellung"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/USB-Einstellung"
shortcut="$start_menu/USB-Einstellung.lnk"
guide_dir="$program_dir/Bedienungsanleitung"
guide_shortcut="$start_menu/USB-Einstellung – Bedienungsanleitung.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\USB-Einstellung'

timeout 300 wine "$installer" /S >>"$work/wine.log" 2>&1 || fail "the silent installation failed"
[ -f "$program_dir/usb-einstellung.exe" ] || fail "the program is not in Program Files"
[ -f "$program_dir/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no start menu entry USB-Einstellung: $(find "$drive_c" -name '*.lnk' | grep -i einstellung)"
wine reg query "$uninstall_key" /v DisplayName 2>/dev/null | grep -q 'USB-Einstellung' \
  || fail "the program is not listed among the installed programs"
guide_check "$guide_dir" || fail "the installed guide is not whole"
[ -f "$guide_shortcut" ] || fail "no start menu entry for the guide: $(ls "$start_menu")"
# The entry opens the installed guide: the link holds its path.
strings -a -el "$guide_shortcut" | grep -qiF 'Bedienungsanleitung\Bedienungsanleitung.html' \
  || strings -a "$guide_shortcut" | grep -qiF 'Bedienungsanleitung\Bedienungsanleitung.html' \
  || fail "the start menu entry for the guide does not lead to it"
say "installed into C:\\Program Files\\USB-Einstellung with start menu entries for the program and the guide, and an uninstaller"

# Without FTDI's driver the program says so and finds no adapter; its first
# poll runs behind the boxes and ends it.
USBE_BENCH_FIRST_POLL=1 timeout 120 wine "C:\\Program Files\\USB-Einstellung\\usb-einstellung.exe" \
  >"$work/run.out" 2>>"$work/wine.log" || true
grep -q '^first-poll [0-9]' "$work/run.out" \
  || { cat "$work/run.out" >&2; tail -n 20 "$work/wine.log" >&2; fail "the installed program did not reach its first poll"; }
say "the installed program reached its first poll"

# The uninstaller copies itself away and goes on from there; wait, bounded,
# for it to finish.
timeout 300 wine "C:\\Program Files\\USB-Einstellung\\Uninstall.exe" /S >>"$work/wine.log" 2>&1 \
  || fail "the silent uninstallation failed"
for _ in $(seq 600); do
  [ -e "$program_dir/usb-einstellung.exe" ] || [ -e "$shortcut" ] || [ -e "$guide_dir" ] \
    || [ -e "$guide_shortcut" ] || break
  sleep 0.1
done
[ ! -e "$program_dir/usb-einstellung.exe" ] || fail "the program is still there after uninstalling"
[ ! -e "$shortcut" ] || fail "the start menu entry is still there after uninstalling"
[ ! -e "$guide_dir" ] || fail "the guide is still there after uninstalling"
[ ! -e "$guide_shortcut" ] || fail "the guide's start menu entry is still there after uninstalling"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
  fail "the program is still listed among the installed programs"
fi
say "uninstalled cleanly"

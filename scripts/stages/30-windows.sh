#!/usr/bin/env bash
# Windows portability: cross-builds everything for 64-bit Windows with
# mingw-w64 (core, drivers, the stand-in ftd2xx.dll, the native Win32 window
# and usb-einstellung.exe) and runs the tests under wine, in a throw-away
# wine prefix on a private X display; then an operator's end-to-end run of
# the real program over every real adapter image, and with faults injected
# into the stand-in library on the way; then the window's captions again at
# 125 to 200 % display scaling.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

for tool in x86_64-w64-mingw32-g++-posix wine wineserver winepath Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "30-windows: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

prefix_root="$(mktemp -d)"
export WINEDEBUG=-all,err+module
# No Mono/Gecko install dialogs; a crashing program ends instead of opening
# the debugger's dialog.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine_log="$prefix_root/wine-setup.log"
keep_alive_pids=()
. scripts/lib/wine-session.sh

cleanup() {
  for pid in "${keep_alive_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_session_stop
  rm -rf "$prefix_root"
}
trap cleanup EXIT

wine_session_start "$prefix_root" "$wine_log"
# One wine process kept alive for the whole run: when the last one ends,
# wine's desktop process goes too, and the next start waits for it again.
# It waits for a key on a pipe that a sleeping process holds open.
mkfifo "$prefix_root/keep-alive"
wine cmd /c pause <"$prefix_root/keep-alive" >>"$wine_log" 2>&1 &
keep_alive_pids+=($!)
sleep 86400 >"$prefix_root/keep-alive" &
keep_alive_pids+=($!)

cmake --preset windows-cross
cmake --build --preset windows-cross

# The desktop process is started now, with its output in the file (see above).
wine build-win/tests/ui/win32/win32_probe.exe close >>"$wine_log" 2>&1 || true

ctest --preset windows-cross

vectors=${USBE_VECTORS_DIR:-$(sed -n 's/^USBE_VECTORS_DIR:PATH=//p' build-win/CMakeCache.txt)}
operator_run() { timeout 300 bash tests/ui/win32/operator_run.sh build-win "$@"; }
# Every real adapter image, reprogrammed as an operator does it; the images
# left are kept to compare the runs with faults against.
runs="$prefix_root/operator-runs"
mkdir -p "$runs"
for path in "$vectors"/*.bin; do
  case $path in *.words40-4f.bin) continue ;; esac
  operator_run "$path" --save "$runs/$(basename "$path")"
done
# Faults on the way, for one adapter of each family: pulled at its tenth
# word write and plugged in again 2 s later (both failures shown, then
# finished by pressing again); one word write refused, and one acknowledged
# but not stored (both healed without a box). Each leaves the same image as
# the run without faults. The pulled adapter's handle answers "General IO
# error", as FTDI's library's does; the program sees that the library no
# longer lists the adapter there and reports it as not found.
for image in ft232r_pyftdi_um232r.bin ftx_pyftdi_ft230x.bin; do
  operator_run "$vectors/$image" --same-as "$runs/$image" --faults "pull:FT_WriteEE:10:1:2000" \
    --boxes "FT_EEPROM_Program  - Device not found...|FT_CyclePort - Device not found..."
  operator_run "$vectors/$image" --same-as "$runs/$image" --faults "fail:FT_WriteEE:5"
  operator_run "$vectors/$image" --same-as "$runs/$image" --faults "ignore:FT_WriteEE:7"
done

# Every caption drawn whole at 125, 150, 175 and 200 % display scaling (at
# 100 %, 96 dpi, ctest ran them above): the caption tests alone, once per
# DPI. Wine reads the DPI when its server starts, so each DPI restarts it
# (the keep-alive process above ends there).
for dpi in 120 144 168 192; do
  bash tests/ui/win32/wine_dpi.sh "$dpi" "$wine_log"
  echo "30-windows: captions at $dpi dpi"
  USBE_EXPECT_DPI=$dpi timeout 120 wine build-win/tests/ui/win32/win32_window_tests.exe \
    --gtest_filter='Captions.*' --gtest_brief=1 ||
    { echo "30-windows: captions at $dpi dpi failed" >&2; exit 1; }
done

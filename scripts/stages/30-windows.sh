#!/usr/bin/env bash
# Windows portability: cross-builds everything for 64-bit Windows with
# mingw-w64 (core, drivers, the stand-in ftd2xx.dll, the native Win32 window
# and usb-einstellung.exe) and runs the tests under wine, in a throw-away
# wine prefix on a private X display; then an operator's end-to-end run of
# the real program over one FT232R and one FT-X adapter image.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

for tool in x86_64-w64-mingw32-g++-posix wine wineserver winepath Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "30-windows: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

prefix_root="$(mktemp -d)"
export HOME="${HOME:-$prefix_root}"   # wine wants a home folder
export WINEPREFIX="$prefix_root/wine"
export WINEARCH=win64
export WINEDEBUG=-all,err+module
# No Mono/Gecko install dialogs; a crashing program ends instead of opening
# the debugger's dialog.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine_log="$prefix_root/wine-setup.log"
xvfb_pid=
keep_alive_pids=()

cleanup() {
  for pid in "${keep_alive_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$prefix_root"
}
trap cleanup EXIT

# A private X display for the windows (wine needs one to show any window).
# -noreset keeps the keymap when the last client goes.
display_file="$prefix_root/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x900x24 3>"$display_file" \
  >"$prefix_root/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { cat "$prefix_root/xvfb.log" >&2; echo "30-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$display_file")"

# Start wine once, with its output in a file: wineserver and the helper
# processes it starts keep the output handles they are given, and a test run
# by ctest would otherwise wait for them.
mkdir -p "$WINEPREFIX"
wineserver -p >"$wine_log" 2>&1
wine wineboot --init >>"$wine_log" 2>&1 || { cat "$wine_log" >&2; exit 1; }
# Tahoma: Debian ships Wine's own in a folder wine does not use by itself.
tahoma=$(dpkg -L fonts-wine 2>/dev/null | grep -m1 '/tahoma\.ttf$' || true)
if [ -n "$tahoma" ]; then
  cp "$(dirname "$tahoma")"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
else
  echo "30-windows: fonts-wine is not installed; the window falls back from Tahoma" >&2
fi
# No window manager here: wine draws the frames itself and does not wait for one.
for value in Decorated Managed; do
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$value" /d N /f >>"$wine_log" 2>&1
done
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
for image in ft232r_pyftdi_um232r.bin ftx_pyftdi_ft230x.bin; do
  timeout 300 bash tests/ui/win32/operator_run.sh build-win "$vectors/$image"
done

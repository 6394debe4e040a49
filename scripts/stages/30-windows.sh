#!/usr/bin/env bash
# Windows portability: cross-builds everything for 64-bit and for 32-bit
# Windows with mingw-w64 (core, drivers, the stand-in ftd2xx.dll, the native
# Win32 window and usb-einstellung.exe) and runs the tests under wine, in a
# throw-away wine prefix on a private X display; then an operator's
# end-to-end run of the real program over every real adapter image, and
# with faults injected into the stand-in library on the way; then the
# window's captions again at 125 to 200 % display scaling.
#
# 32-bit: the same tests in a 32-bit wine prefix (a 32-bit Windows), each
# test program in one process; the operator's runs over every real adapter
# image, and the two pulled midway; the captions at 100 %: what differs
# between the two programs is the calling convention and the data layout,
# not the window's drawing. Where the kernel runs no 32-bit x86 programs,
# the 32-bit wine runs under qemu's user-mode emulation
# (scripts/lib/wine32.sh; scripts/install-deps.sh prepares it). There
# 55-windows-32-emulated runs this 32-bit half in full in a fresh root, to
# prove that the emulated way needs nothing of the machine's: where that
# stage is part of the same run of scripts/test.sh (USBE_STAGES) and can run
# (as root), this stage leaves the 32-bit half to it, so that the suite runs
# once. Where neither way works, the 32-bit build is checked as files only
# and the stage says so; under CI=true it fails there.
#
#   USBE_WINDOWS_BITS   "64 32" (default), or "32" for the 32-bit half alone
#   USBE_WIN32_SCOPE    full (default), or short: of the 32-bit half only
#                       the window tests, the first poll, the DLL search and
#                       one operator's run of each family (the fresh-root
#                       stage's proof of the emulated wine32)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

bits=${USBE_WINDOWS_BITS:-64 32}
scope=${USBE_WIN32_SCOPE:-full}
wants() { case " $bits " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix wine wineserver winepath \
            Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "30-windows: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

prefix_root="$(mktemp -d)"
export WINEDEBUG=-all,err+module
# No Mono/Gecko install dialogs; a crashing program ends instead of opening
# the debugger's dialog.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
keep_alive_pids=()
. scripts/lib/wine-session.sh

stop_session() {
  for pid in "${keep_alive_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  keep_alive_pids=()
  wine_session_stop
}
cleanup() {
  stop_session
  rm -rf "$prefix_root"
}
trap cleanup EXIT

# Xvfb and a booted prefix of the given Windows (win64 or win32).
start_session() {
  local arch=$1
  wine_log="$prefix_root/wine-setup-$arch.log"
  wine_session_start "$prefix_root" "$wine_log" "$arch"
  # One wine process kept alive for the whole run: when the last one ends,
  # wine's desktop process goes too, and the next start waits for it again.
  # It waits for a key on a pipe that a sleeping process holds open.
  rm -f "$prefix_root/keep-alive"
  mkfifo "$prefix_root/keep-alive"
  wine cmd /c pause <"$prefix_root/keep-alive" >>"$wine_log" 2>&1 &
  keep_alive_pids+=($!)
  sleep 86400 >"$prefix_root/keep-alive" &
  keep_alive_pids+=($!)
}

# Under qemu's emulation wine reports an access violation in a 32-bit
# program as "illegal instruction": after a failed run, say so where that
# shows, with the last errors wine logged in that run. $1 the log.
explain_emulated_crash() {
  [ "$(wine32_way)" = emulated ] && grep -q 'Unhandled illegal instruction' "$1" 2>/dev/null || return 0
  echo "30-windows: NOTE: under qemu's emulation \"illegal instruction\" means an access violation" \
    "(a bad pointer), not an unknown instruction; wine's last err: lines of that run:" >&2
  grep -E '(^|:)err:' "$1" | tail -n 15 | sed 's/^/  /' >&2 || true
}

# The build's tests under wine: ctest, then the operator's runs of the real
# program. $1 the build folder, $2 the ctest preset, $3 which operator's
# runs: "all", "plain-and-pulled" (every image without faults, and the
# pulled adapters) or "short" (the window tests, first poll and DLL search,
# and one image of each family without faults).
run_tests() {
  local build=$1 preset=$2 runs_wanted=$3
  # The desktop process is started now, with its output in the file (see above).
  wine "$build/tests/ui/win32/win32_probe.exe" close >>"$wine_log" 2>&1 || true

  local only=()
  [ "$runs_wanted" != short ] ||
    only=(-R '^(win32_window_tests|win32_program_first_poll|win32_program_dll_search)$')
  if ! ctest --preset "$preset" "${only[@]}"; then
    explain_emulated_crash "$build/Testing/Temporary/LastTest.log"
    return 1
  fi
  # With each test program as one test, how many cases they ran is in their output.
  if grep -qx 'USBE_TESTS_WHOLE_PROGRAMS:BOOL=ON' "$build/CMakeCache.txt"; then
    awk -v build="$(basename "$build")" '
      /^\[  PASSED  \] [0-9]+ tests?\./ { cases += $4; programs++ }
      END { printf "30-windows: %s: %d GoogleTest cases passed in %d test programs\n", build, cases, programs }' \
      "$build/Testing/Temporary/LastTest.log"
  fi

  local vectors path image
  vectors=${USBE_VECTORS_DIR:-$(sed -n 's/^USBE_VECTORS_DIR:PATH=//p' "$build/CMakeCache.txt")}
  operator_run() {
    local started=$SECONDS run_log="$prefix_root/operator-run.log"
    if ! timeout 300 bash tests/ui/win32/operator_run.sh "$build" "$@" 2>&1 | tee "$run_log"; then
      explain_emulated_crash "$run_log"
      return 1
    fi
    echo "30-windows: the operator's run took $((SECONDS - started)) s"
  }
  # Every real adapter image, reprogrammed as an operator does it; the images
  # left are kept to compare the runs with faults against.
  local runs="$prefix_root/operator-runs-$(basename "$build")"
  local fault_images=(ft232r_pyftdi_um232r.bin ftx_pyftdi_ft230x.bin)
  mkdir -p "$runs"
  if [ "$runs_wanted" = short ]; then
    for image in "${fault_images[@]}"; do
      operator_run "$vectors/$image"
    done
    return 0
  fi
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
  for image in "${fault_images[@]}"; do
    operator_run "$vectors/$image" --same-as "$runs/$image" --faults "pull:FT_WriteEE:10:1:2000" \
      --boxes "FT_EEPROM_Program  - Device not found...|FT_CyclePort - Device not found..."
    [ "$runs_wanted" = all ] || continue
    operator_run "$vectors/$image" --same-as "$runs/$image" --faults "fail:FT_WriteEE:5"
    operator_run "$vectors/$image" --same-as "$runs/$image" --faults "ignore:FT_WriteEE:7"
  done
}

# --- 64-bit Windows -----------------------------------------------------------
if wants 64; then
SECONDS=0
start_session win64
cmake --preset windows-cross
cmake --build --preset windows-cross
run_tests build-win windows-cross all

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
stop_session
echo "30-windows: 64-bit: built and tested in $SECONDS s"
fi
wants 32 || exit 0

# --- 32-bit Windows -----------------------------------------------------------
if ! wine32_native_ok && [ "$(id -u)" -eq 0 ] &&
   [[ " ${USBE_STAGES:-} " == *" 55-windows-32-emulated "* ]]; then
  echo "30-windows: 32-bit: this machine runs no 32-bit programs; 55-windows-32-emulated builds and tests" \
    "the 32-bit program in full in a fresh root under the emulated wine in this run, so not here as well"
  exit 0
fi
SECONDS=0
cmake --preset windows-cross-32
if [ "$scope" = short ]; then
  # What the short scope runs: the window tests (with the program, the
  # stand-in library and the planted DLL), and the operator's run's helpers.
  cmake --build --preset windows-cross-32 --target win32_window_tests win32_probe eeprom_image_check
else
  cmake --build --preset windows-cross-32
fi
# What the files show without running them: 32-bit programs, Windows' own
# DLLs only, and a stand-in ftd2xx.dll whose calls carry undecorated names,
# as FTDI's 32-bit library's do (the loader finds them by those names).
for exe in build-win32/src/ui/usb-einstellung.exe build-win32/tests/ftd2xx/standin/ftd2xx.dll; do
  file -b "$exe" | grep -q '^PE32 .*Intel 80386' ||
    { echo "30-windows: $exe is no 32-bit Windows program: $(file -b "$exe")" >&2; exit 1; }
done
bash tests/ui/win32/check_imports.sh i686-w64-mingw32-objdump build-win32/src/ui/usb-einstellung.exe
exports=$(i686-w64-mingw32-objdump -p build-win32/tests/ftd2xx/standin/ftd2xx.dll |
            sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
for call in FT_CreateDeviceInfoList FT_GetDeviceInfoDetail FT_OpenEx FT_Close FT_ReadEE \
            FT_WriteEE FT_GetLatencyTimer FT_SetLatencyTimer FT_CyclePort; do
  grep -qE "\] ${call}\$" <<<"$exports" ||
    { echo "30-windows: the 32-bit stand-in does not export $call by that name:" >&2
      echo "$exports" >&2; exit 1; }
done
if [ "$(wine32_way)" != none ]; then
  start_session win32
  if [ "$scope" = short ]; then
    run_tests build-win32 windows-cross-32 short
  else
    run_tests build-win32 windows-cross-32 plain-and-pulled
  fi
  stop_session
  echo "30-windows: 32-bit ($scope): built and tested in $SECONDS s, with the $(wine32_way) wine32"
elif [ "${CI:-}" = true ]; then
  wine32_enter || true
  echo "30-windows: FAILED: no wine here runs 32-bit programs, so the 32-bit build's tests cannot run" >&2
  exit 1
else
  wine32_enter || true
  echo "30-windows: NOTE: this machine cannot run 32-bit programs (no IA-32 support or no wine32, and no emulated one):"
  echo "30-windows: NOTE: the 32-bit build was checked as files only; its tests did not run"
fi

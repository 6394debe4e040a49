# Sourced by the scripts that run the Windows program under wine: a private
# X display and a throw-away wine prefix, set up the way the Windows test
# stage needs them, and taken down again.
#
#   wine_session_start DIR [LOG] [ARCH]
#                                  Xvfb and a booted prefix: ARCH win64
#                                  (default) in DIR/wine, win32 (a 32-bit
#                                  Windows) in DIR/wine32; sets DISPLAY,
#                                  WINEPREFIX, WINEARCH (and WINEDEBUG,
#                                  WINEDLLOVERRIDES, HOME where unset); wine's
#                                  setup output goes to LOG (default DIR/wine.log).
#                                  For win32, wine, wineserver and winepath
#                                  are from then on the ones that run 32-bit
#                                  programs, natively or emulated
#                                  (scripts/lib/wine32.sh); it fails where
#                                  neither works. For win64, wine is from
#                                  then on the 64-bit loader itself (see
#                                  wine_session_use_wine64)
#   wine_session_stop              ends wine in that prefix and the Xvfb, and
#                                  gives PATH back
#
# The caller makes DIR, removes it, and calls wine_session_stop in its EXIT
# trap before removing DIR.

WINE_SESSION_XVFB_PID=
WINE_SESSION_PATH=

. "$(dirname "${BASH_SOURCE[0]}")/wine32.sh"

# Where wine32 is installed, Debian's `wine` starts every program with the
# 32-bit loader, which hands a 64-bit program over to the 64-bit loader
# through start.exe: two processes for each, and now and then the hand-over
# fails ("ShellExecuteEx failed: Internal error") before the program runs.
# So a 64-bit session starts the 64-bit loader directly: wine and
# wine-stable (which wineboot, winepath and the other tools call) in DIR/bin
# first in PATH. WINELOADER names the 64-bit loader, so that a 32-bit program
# started from there (an installer) still gets the 32-bit one.
wine_session_use_wine64() {
  local dir=$1 loader=/usr/lib/wine/wine64
  [ -x /usr/lib/wine/wine ] && [ -x "$loader" ] || return 0
  mkdir -p "$dir/bin"
  cat >"$dir/bin/wine" <<EOF
#!/bin/sh
# The 64-bit wine loader, without Debian's wrapper (scripts/lib/wine-session.sh).
export WINELOADER="$loader"
export WINEDEBUG="\${WINEDEBUG:-fixme-all}"
exec "$loader" "\$@"
EOF
  chmod 0755 "$dir/bin/wine"
  ln -sf wine "$dir/bin/wine-stable"
  export PATH="$dir/bin:$PATH"
}

wine_session_start() {
  local dir=$1 log=${2:-$1/wine.log} arch=${3:-win64}
  export HOME="${HOME:-$dir}"   # wine wants a home folder
  WINE_SESSION_PATH=$PATH       # given back by wine_session_stop
  case $arch in
    win64)
      wine_session_use_wine64 "$dir"
      export WINEPREFIX="$dir/wine" WINEARCH=win64 ;;
    win32)
      wine32_enter || return 1
      export WINEPREFIX="$dir/wine32" WINEARCH=win32 ;;
    *) echo "wine_session_start: no such Windows: $arch" >&2; return 1 ;;
  esac
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono/Gecko install dialogs.
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

  # Wine needs an X display to show any window. -noreset keeps the keymap
  # when the last client goes.
  rm -f "$dir/display"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x900x24 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
  WINE_SESSION_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  if [ ! -s "$dir/display" ]; then
    cat "$dir/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -1 "$dir/display")"

  # Wine's output in the log: wineserver and the helper processes it starts
  # keep the output handles they are given, and a caller reading our output
  # would otherwise wait for them.
  mkdir -p "$WINEPREFIX"
  wineserver -p >"$log" 2>&1
  timeout 300 wine wineboot --init >>"$log" 2>&1 || { cat "$log" >&2; return 1; }
  # Tahoma: Debian ships Wine's own in a folder wine does not use by itself.
  local tahoma
  tahoma=$(dpkg -L fonts-wine 2>/dev/null | grep -m1 '/tahoma\.ttf$' || true)
  if [ -n "$tahoma" ]; then
    cp "$(dirname "$tahoma")"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  else
    echo "fonts-wine is not installed; the window falls back from Tahoma" >&2
  fi
  # No window manager here: wine draws the frames itself and does not wait for one.
  local value
  for value in Decorated Managed; do
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$value" /d N /f >>"$log" 2>&1
  done
}

wine_session_stop() {
  wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
  if [ -n "$WINE_SESSION_XVFB_PID" ]; then
    kill "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
    wait "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
    WINE_SESSION_XVFB_PID=
  fi
  if [ -n "$WINE_SESSION_PATH" ]; then
    PATH=$WINE_SESSION_PATH
    WINE_SESSION_PATH=
  fi
}

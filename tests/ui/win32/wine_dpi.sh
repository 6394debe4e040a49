#!/usr/bin/env bash
# Sets the display's DPI of a wine prefix, as Windows' display scaling does
# (96 = 100 %, 120 = 125 %, 144 = 150 %, 192 = 200 %), and restarts the
# prefix's wine server, which reads the DPI when it starts. Every wine
# process of the prefix ends; the server is started again, persistent.
#
# Usage: wine_dpi.sh <dpi> [log]   (WINEPREFIX names a booted prefix; wine's
#                                   output goes to the log, default /dev/null)
set -euo pipefail
dpi=$1
log=${2:-/dev/null}
: "${WINEPREFIX:?wine_dpi: WINEPREFIX must name a prepared wine prefix}"
[[ "$dpi" =~ ^[0-9]+$ ]] && ((dpi >= 96 && dpi <= 480)) ||
  { echo "wine_dpi: not a DPI: $dpi" >&2; exit 1; }

# The user's setting and the one of the current hardware profile.
for key in 'HKCU\Control Panel\Desktop' \
           'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
  wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >>"$log" 2>&1 ||
    { echo "wine_dpi: reg add LogPixels=$dpi under $key failed" >&2; exit 1; }
done

# The server writes the registry to the prefix when it ends.
wineserver -k >>"$log" 2>&1 || true
timeout 60 wineserver -w >>"$log" 2>&1 || { echo "wine_dpi: the wine server did not end" >&2; exit 1; }
wineserver -p >>"$log" 2>&1
# The first wine process starts the prefix's helper processes, which keep
# the output handles they are given: let them have the log's.
timeout 60 wine cmd /c exit >>"$log" 2>&1 || { echo "wine_dpi: wine does not start" >&2; exit 1; }

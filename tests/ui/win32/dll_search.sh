#!/usr/bin/env bash
# The program restricts its DLL search to the system folder first thing:
# SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) comes before it
# initialises the common controls and before it loads ftd2xx.dll, which it
# then still finds beside it (its own search: the program's folder, then the
# system folder). Read from wine's trace of the calls into Windows, with the
# stand-in ftd2xx.dll beside a copy of the program.
# (Wine's own DLLs load the DLLs they need by their own rules, so a planted
# system DLL cannot show the effect here; dll_search_test.cpp shows it for a
# DLL loaded by name.)
# Usage: dll_search.sh <program.exe> <stand-in ftd2xx.dll>
#        (WINEPREFIX as prepared by the stage)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
cp "$1" "$work/app/usb-einstellung.exe"
cp "$2" "$work/app/ftd2xx.dll"

status=0
(cd "$work/app" && USBE_BENCH_FIRST_POLL=1 WINEDEBUG=+relay,+loaddll timeout 80 wine usb-einstellung.exe) \
  >"$work/out" 2>"$work/trace" || status=$?
grep -q '^first-poll [0-9]' "$work/out" || { echo "no first poll (exit code $status)" >&2; exit 1; }

line() { grep -n -m1 -E "$1" "$work/trace" | cut -d: -f1; }
restrict=$(line 'Call KERNEL32\.SetDefaultDllDirectories\(00000800\)')
controls=$(line 'Call comctl32\.InitCommonControlsEx\(')
ftd2xx=$(line 'Call KERNEL32\.LoadLibraryExW\([0-9a-f]+ L".*\\\\ftd2xx\.dll"')
[ -n "$restrict" ] || { echo "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) was not called" >&2; exit 1; }
[ -n "$controls" ] && [ -n "$ftd2xx" ] ||
  { echo "the trace lacks InitCommonControlsEx or the load of ftd2xx.dll" >&2; exit 1; }
(( restrict < controls && restrict < ftd2xx )) ||
  { echo "the search is restricted too late (trace lines $restrict, $controls, $ftd2xx)" >&2; exit 1; }
grep -E -m1 'loaddll.*Loaded L".*\\\\app\\\\ftd2xx\.dll" .*: native' "$work/trace" >/dev/null ||
  { echo "the ftd2xx.dll beside the program was not loaded" >&2; exit 1; }
echo "DLL search restricted before anything else; ftd2xx.dll still loaded from beside the program"

#!/usr/bin/env bash
# The program restricts its DLL search to the system folder first thing:
# SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) comes before it
# initialises the common controls and before it loads ftd2xx.dll, which it
# then looks for with a search of its own (the program's folder, then the
# system folder). Read from wine's trace of the calls into Windows.
# (Wine's own DLLs load the DLLs they need by their own rules, so a planted
# system DLL cannot show the effect here; dll_search_test.cpp shows it for a
# DLL loaded by name.)
# Usage: dll_search.sh <program.exe>   (WINEPREFIX as prepared by the stage)
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
USBE_BENCH_FIRST_POLL=1 WINEDEBUG=+relay timeout 80 wine "$program" >"$work/out" 2>"$work/trace" ||
  status=$?
grep -q '^first-poll [0-9]' "$work/out" || { echo "no first poll (exit code $status)" >&2; exit 1; }

line() { grep -n -m1 -E "$1" "$work/trace" | cut -d: -f1; }
restrict=$(line 'Call KERNEL32\.SetDefaultDllDirectories\(00000800\)')
controls=$(line 'Call comctl32\.InitCommonControlsEx\(')
ftd2xx=$(line 'Call KERNEL32\.LoadLibraryExW\([0-9a-f]+ L"ftd2xx\.dll"')
[ -n "$restrict" ] || { echo "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) was not called" >&2; exit 1; }
[ -n "$controls" ] && [ -n "$ftd2xx" ] ||
  { echo "the trace lacks InitCommonControlsEx or the load of ftd2xx.dll" >&2; exit 1; }
(( restrict < controls && restrict < ftd2xx )) ||
  { echo "the search is restricted too late (trace lines $restrict, $controls, $ftd2xx)" >&2; exit 1; }
grep -E -m1 'Call KERNEL32\.LoadLibraryExW\([0-9a-f]+ L"ftd2xx\.dll",00000000,00000a00\)' "$work/trace" >/dev/null ||
  { echo "ftd2xx.dll is not looked for in the program's folder and the system folder" >&2; exit 1; }
echo "DLL search restricted before anything else; ftd2xx.dll looked for with its own search"

#!/usr/bin/env bash
# The program needs only Windows' own DLLs besides ftd2xx.dll, which it loads
# at run time: no runtime DLL of the compiler (libstdc++, libgcc,
# libwinpthread) may be imported.
# Usage: check_imports.sh <objdump> <program.exe>
set -euo pipefail
objdump=$1
program=$2
allowed=" KERNEL32.dll USER32.dll GDI32.dll COMCTL32.dll msvcrt.dll "

imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
[ -n "$imports" ] || { echo "no imports read from $program" >&2; exit 1; }
echo "$program imports:" $imports
status=0
for dll in $imports; do
  if [[ "${allowed,,}" != *" ${dll,,} "* ]]; then
    echo "not one of Windows' own DLLs: $dll" >&2
    status=1
  fi
done
case " ${imports,,} " in *" kernel32.dll "*) ;; *) echo "KERNEL32.dll missing from the imports" >&2; status=1 ;; esac
exit $status

#!/usr/bin/env bash
# Cross-builds the Windows program on Debian 12 with mingw-w64 and packs its
# installer and zip:
#   build-win/src/ui/usb-einstellung.exe
#   build-win/package/usb-einstellung-<version>-win64.exe   (NSIS installer)
#   build-win/package/usb-einstellung-<version>-win64.zip
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
cmake --preset windows-cross
cmake --build --preset windows-cross
rm -f build-win/package/*.exe build-win/package/*.zip
(cd build-win && cpack -G "NSIS;ZIP")
ls -l build-win/src/ui/usb-einstellung.exe build-win/package/*.exe build-win/package/*.zip

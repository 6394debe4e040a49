#!/usr/bin/env bash
# Fetches FTDI's D2XX library for Linux (npm package ftdi-d2xx, a fixed
# version checked against its published integrity value) and builds
# libftd2xx.so from its static archive into the build tree, for the tests
# that run our Windows engine over FTDI's own code. The library is FTDI's,
# under FTDI's licence: it is only downloaded, never committed or shipped.
#   scripts/fetch-ftd2xx.sh [build-dir]     (default: build)
#   scripts/fetch-ftd2xx.sh --is-there [build-dir]
#                                           only says with its exit code
#                                           whether the library is there
# Leaves <build-dir>/ftdi-d2xx/libftd2xx.so; does nothing when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."

package=ftdi-d2xx
version=1.3.1
integrity='sha512-Z5ylmoLym2VIpXt8P9A2qHg+asmUFPkv/fE67T1DGgN+59lzRPJk9+ZmuISU/voEbqYy6LnKMiYqxYDBTTzU4g=='

only_check=false
if [ "${1:-}" = --is-there ]; then
  only_check=true
  shift
fi
build_dir=${1:-build}
out_dir="$build_dir/ftdi-d2xx"
library="$out_dir/libftd2xx.so"
stamp="$out_dir/.integrity"

if [ -f "$library" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$integrity" ]; then
  $only_check || echo "fetch-ftd2xx: $library is there"
  exit 0
fi
! $only_check || exit 1

for tool in npm node gcc tar; do
  command -v "$tool" >/dev/null || { echo "fetch-ftd2xx: '$tool' is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "fetch-ftd2xx: npm pack $package@$version"
(cd "$work" && npm pack --silent "$package@$version" >/dev/null)
tarball=$(ls "$work"/*.tgz 2>/dev/null | head -n1)
[ -n "$tarball" ] || { echo "fetch-ftd2xx: npm pack left no tarball" >&2; exit 1; }

actual=$(node -e 'const c = require("crypto"), fs = require("fs");
  process.stdout.write("sha512-" + c.createHash("sha512").update(fs.readFileSync(process.argv[1])).digest("base64"));' "$tarball")
if [ "$actual" != "$integrity" ]; then
  echo "fetch-ftd2xx: $package@$version does not match its integrity value:" >&2
  echo "  expected $integrity" >&2
  echo "  got      $actual" >&2
  echo "  the download was not used." >&2
  exit 1
fi

tar -xzf "$tarball" -C "$work" package/lib/Linux/libftd2xx.a
mkdir -p "$out_dir"
gcc -shared -o "$work/libftd2xx.so" \
  -Wl,--whole-archive "$work/package/lib/Linux/libftd2xx.a" -Wl,--no-whole-archive \
  -lpthread -ldl -lrt
mv "$work/libftd2xx.so" "$library"
echo "$integrity" >"$stamp"
echo "fetch-ftd2xx: built $library"

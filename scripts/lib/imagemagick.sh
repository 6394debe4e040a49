# Sourced: ImageMagick's screen grab and image conversion under whichever
# major version is installed. Debian 12 has ImageMagick 6, whose commands
# carry a version suffix (import-im6.q16, convert-im6.q16); Debian 13 has
# ImageMagick 7, whose one command `magick` does both (`magick import`, and
# `magick` alone converts). The suffixed names come first: on some machines
# another `convert` is earlier on PATH than ImageMagick's.
#
#   im_import ARGS...     ImageMagick's import (grabs a window or the screen)
#   im_convert ARGS...    ImageMagick's convert
#   imagemagick_found     true when both are there; says what is missing
#                         otherwise

IM_IMPORT=()
IM_CONVERT=()
if command -v magick-im7.q16 >/dev/null 2>&1; then
  IM_IMPORT=(magick-im7.q16 import)
  IM_CONVERT=(magick-im7.q16)
elif command -v import-im6.q16 >/dev/null 2>&1 && command -v convert-im6.q16 >/dev/null 2>&1; then
  IM_IMPORT=(import-im6.q16)
  IM_CONVERT=(convert-im6.q16)
elif command -v magick >/dev/null 2>&1; then
  IM_IMPORT=(magick import)
  IM_CONVERT=(magick)
elif command -v import >/dev/null 2>&1 && command -v convert >/dev/null 2>&1; then
  IM_IMPORT=(import)
  IM_CONVERT=(convert)
fi

imagemagick_found() {
  [ ${#IM_IMPORT[@]} -gt 0 ] && return 0
  echo "missing: ImageMagick's import and convert (Debian package imagemagick)" >&2
  return 1
}

im_import() {
  imagemagick_found || return 127
  "${IM_IMPORT[@]}" "$@"
}

im_convert() {
  imagemagick_found || return 127
  "${IM_CONVERT[@]}" "$@"
}

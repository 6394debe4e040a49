# Sourced: this tree as a checkout holds it, copied elsewhere.
#
#   copy_checkout DEST    copies what git tracks and the new files it does
#                         not ignore, as they are in the working tree (no
#                         build output; a tracked file deleted here is left
#                         out), into the folder DEST, which it makes
copy_checkout() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf - | tar -xf - -C "$1"
}

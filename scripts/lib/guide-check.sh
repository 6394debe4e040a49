# Sourced by the packaging stages: checks an installed copy of the operator's
# guide.
#
#   guide_check DIR   DIR holds Bedienungsanleitung.html; every file it refers
#                     to (src= and href=) must be in DIR, and nothing may be
#                     fetched from a network. Prints what is wrong and
#                     returns 1, or returns 0.

guide_check() {
  local dir=$1 html=$1/Bedienungsanleitung.html ref bad=0 refs
  if [ ! -f "$html" ]; then
    echo "guide_check: no $html" >&2
    return 1
  fi
  refs=$(grep -oE '(src|href)="[^"]*"' "$html" | sed -E 's/^(src|href)="(.*)"$/\2/' | sort -u)
  [ -n "$(grep -o 'src="' "$html")" ] || { echo "guide_check: $html shows no picture" >&2; return 1; }
  while IFS= read -r ref; do
    [ -n "$ref" ] || continue
    case $ref in
      \#*) continue ;;   # a place in the guide itself
      *:* | /*)
        echo "guide_check: the guide refers to $ref, outside its own folder" >&2
        bad=1 ;;
      *)
        [ -f "$dir/$ref" ] || { echo "guide_check: the guide refers to $ref, which is not installed" >&2; bad=1; } ;;
    esac
  done <<<"$refs"
  # A stylesheet could fetch too.
  if grep -qiE 'url\(|@import' "$html"; then
    echo "guide_check: the guide's style loads something" >&2
    bad=1
  fi
  return "$bad"
}

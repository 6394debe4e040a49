# Sourced: the Debian mirrors this machine's own apt uses, so that the roots
# the stages bootstrap and the packages the scripts download come from where
# the machine's packages come from (a company's mirror, a proxy, a snapshot),
# not from a host written into the project.
#
#   debian_mirrors      sets DEBIAN_MIRROR and DEBIAN_SECURITY_MIRROR:
#                       USBE_DEBIAN_MIRROR and USBE_DEBIAN_SECURITY_MIRROR
#                       where set; otherwise the URI of the machine's apt
#                       sources that serves the release it runs, and the one
#                       that serves that release's security updates
#                       (DEBIAN_SECURITY_MIRROR stays empty where the sources
#                       have none). Fails, saying what to set, where the
#                       sources name no mirror for the release.
#   debian_apt_sources  prints "URI SUITE" for each suite of each enabled
#                       binary ("deb") source: /etc/apt/sources.list,
#                       sources.list.d/*.list and deb822 *.sources files
#
# DEBIAN_APT_ETC (default /etc/apt) is where the sources are read.

debian_apt_sources() {
  local etc=${DEBIAN_APT_ETC:-/etc/apt} file
  # One-line format: deb [options] URI SUITE COMPONENT...
  for file in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  done
  # deb822 format: stanzas of "Field: value" lines, blank lines between them.
  for file in "$etc"/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush(   u, s, nu, ns, i, j, uri, suite) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          nu = split(uris, uri, " "); ns = split(suites, suite, " ")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print uri[i], suite[j]
        }
        types = uris = suites = ""; enabled = "yes"; field = ""
      }
      BEGIN { enabled = "yes" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[^ \t][^:]*:/ {
        field = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
      }
      /^[ \t]/ { value = $0 }   # a continuation line of the field before
      {
        gsub(/^[ \t]+|[ \t]+$/, "", value)
        if (field == "types") types = types " " value
        else if (field == "uris") uris = uris " " value
        else if (field == "suites") suites = suites " " value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$file"
  done
}

debian_mirrors() {
  local release sources
  release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  sources=$(debian_apt_sources)
  DEBIAN_MIRROR=${USBE_DEBIAN_MIRROR:-$(awk -v s="$release" '$2 == s { print $1; exit }' <<<"$sources")}
  DEBIAN_SECURITY_MIRROR=${USBE_DEBIAN_SECURITY_MIRROR:-$(awk -v s="$release-security" '$2 == s { print $1; exit }' <<<"$sources")}
  DEBIAN_MIRROR=${DEBIAN_MIRROR%/}
  DEBIAN_SECURITY_MIRROR=${DEBIAN_SECURITY_MIRROR%/}
  if [ -z "$DEBIAN_MIRROR" ]; then
    echo "no Debian mirror: this machine's apt sources (${DEBIAN_APT_ETC:-/etc/apt}) name none for" \
      "'${release:-its release}'; set USBE_DEBIAN_MIRROR (and USBE_DEBIAN_SECURITY_MIRROR)" >&2
    return 1
  fi
}

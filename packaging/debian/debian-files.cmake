# The files Debian asks for in the package's documentation folder and the
# manual page, made from the project's own files:
#   copyright             LICENSE in Debian's machine-readable format, with
#                         the libraries the program uses (copyright.in)
#   changelog.Debian.gz   changelog.in; its first entry names this version
#   usb-einstellung.1.gz  the manual page (../usb-einstellung.1.in)
#   lintian-overrides     installed as usr/share/lintian/overrides/usb-einstellung
# gzip -n leaves out the file's name and time, so the package keeps its bytes.
# Included from ../CMakeLists.txt, where USBE_PACKAGE_CONTACT,
# USBE_HOMEPAGE_URL and USBE_DEBIAN_RELEASE are set.

find_program(USBE_GZIP gzip REQUIRED)
set(debian_dir "${CMAKE_CURRENT_SOURCE_DIR}/debian")
set(debian_out "${CMAKE_CURRENT_BINARY_DIR}/debian")

# --- copyright: LICENSE is the one place the project's terms are written ---
set(license_file "${PROJECT_SOURCE_DIR}/LICENSE")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${license_file}")
file(READ "${license_file}" license)
if(NOT license MATCHES "Copyright \\([cC]\\) ([^\n]+)")
  message(FATAL_ERROR "${license_file}: no line \"Copyright (c) <years> <holder>\" "
                      "for the Copyright field of the Debian package's copyright file")
endif()
set(USBE_COPYRIGHT "${CMAKE_MATCH_1}")
# The text of a License field: every line indented by one space, an empty
# line written as " .".
string(REGEX REPLACE "[ \t\r]+\n" "\n" license "${license}")
string(REGEX REPLACE "^\n+" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
while(license MATCHES "\n\n")
  string(REPLACE "\n\n" "\n.\n" license "${license}")
endwhile()
string(REPLACE "\n" "\n " license "${license}")
set(USBE_LICENSE_TEXT " ${license}")
configure_file("${debian_dir}/copyright.in" "${debian_out}/copyright" @ONLY)

# --- changelog: its first entry must be the package being built ---
set(changelog_in "${debian_dir}/changelog.in")
file(STRINGS "${changelog_in}" changelog_head LIMIT_COUNT 1)
set(package_version "${PROJECT_VERSION}-${USBE_DEBIAN_RELEASE}")
if(NOT changelog_head MATCHES "^usb-einstellung \\(([^)]*)\\)"
   OR NOT CMAKE_MATCH_1 STREQUAL package_version)
  message(FATAL_ERROR "${changelog_in}: the first entry is for \"${CMAKE_MATCH_1}\", "
                      "the package is ${package_version}: add an entry for it at the top")
endif()
configure_file("${changelog_in}" "${debian_out}/changelog.Debian" @ONLY)

# --- manual page ---
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/usb-einstellung.1.in"
               "${debian_out}/usb-einstellung.1" @ONLY)

set(gzipped)
foreach(name changelog.Debian usb-einstellung.1)
  add_custom_command(
    OUTPUT "${debian_out}/${name}.gz"
    COMMAND "${USBE_GZIP}" -9 -n -k -f "${debian_out}/${name}"
    DEPENDS "${debian_out}/${name}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND gzipped "${debian_out}/${name}.gz")
endforeach()
add_custom_target(usbe_debian_files ALL DEPENDS ${gzipped})

install(FILES "${debian_out}/copyright" "${debian_out}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${debian_out}/usb-einstellung.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Tags lintian is told to pass over, each with its reason.
install(FILES "${debian_dir}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME usb-einstellung)

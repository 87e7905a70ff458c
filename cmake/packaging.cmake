# SPDX-License-Identifier: MIT
# What is installed besides the program, and the packages made from it: a
# Debian binary package (cpack -G DEB) and a source tarball of the tracked
# files (cpack --config CPackSourceConfig.cmake).

set(TESSIVAR_MAINTAINER "The Tessivar developers <tessivar@example.org>")
include(cmake/release_notes.cmake)

# Manual page and changelog are installed compressed, as Debian wants them;
# -n keeps name and time out of the gzip header, so the bytes depend on the
# text alone.
configure_file(doc/tessivar.1.in tessivar.1 @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/changelog "${TESSIVAR_DEBIAN_CHANGELOG}")
add_custom_command(
  OUTPUT tessivar.1.gz changelog.gz
  COMMAND gzip -9nkf tessivar.1 changelog
  DEPENDS ${PROJECT_BINARY_DIR}/tessivar.1 ${PROJECT_BINARY_DIR}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(documentation ALL DEPENDS tessivar.1.gz changelog.gz)

# The licence in Debian's machine-readable copyright format, where MIT is
# called Expat: the text after the copyright line, indented, with "." for
# empty lines.
file(READ LICENSE tessivar_licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" tessivar_licence "${tessivar_licence}")
string(STRIP "${tessivar_licence}" tessivar_licence)
string(REPLACE "\n\n" "\n.\n" tessivar_licence "${tessivar_licence}")
string(REPLACE "\n" "\n " tessivar_licence "${tessivar_licence}")
file(
  WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tessivar

Files: *
Copyright: 2026 The Tessivar developers
License: Expat
 ${tessivar_licence}
")

# Directories made by the install get these whatever the caller's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tessivar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/tessivar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
# A plain install carries the project's own documents; the Debian package
# carries the same in Debian's forms instead, and only it.
install(FILES NEWS LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# Each install notes where it wrote, for the uninstall: its DESTDIR made
# absolute against the caller's folder, as the install resolves it, and
# which manifest it leaves (a component install leaves its own). cpack's
# installs into its own staging folder are not noted. The Debian forms of
# the documents are a component of their own, installed only when named.
foreach(component IN ITEMS program documents debian)
  set(only_when_named "")
  if(component STREQUAL "debian")
    set(only_when_named EXCLUDE_FROM_ALL)
  endif()
  install(
    CODE "if(NOT CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\" AND NOT \"\$ENV{DESTDIR}\" MATCHES \"/_CPack_Packages/\")
  execute_process(COMMAND pwd OUTPUT_VARIABLE caller OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(destdir \"\$ENV{DESTDIR}\")
  if(destdir)
    get_filename_component(destdir \"\${destdir}\" ABSOLUTE BASE_DIR \"\${caller}\")
  endif()
  set(manifest install_manifest.txt)
  if(CMAKE_INSTALL_COMPONENT)
    set(manifest install_manifest_\${CMAKE_INSTALL_COMPONENT}.txt)
  endif()
  file(WRITE \"${PROJECT_BINARY_DIR}/install_last.cmake\"
       \"set(INSTALL_DESTDIR [==[\${destdir}]==])\\nset(INSTALL_MANIFEST [==[\${manifest}]==])\\n\")
endif()"
    COMPONENT ${component} ${only_when_named})
endforeach()

# Undoes the last `cmake --install` from this build folder, with the same
# DESTDIR in the environment as the install had.
add_custom_target(
  uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P
          ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

set(CPACK_PACKAGE_NAME tessivar)
set(CPACK_PACKAGE_VENDOR "The Tessivar developers")
set(CPACK_PACKAGE_CONTACT "${TESSIVAR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact 80-digit multiplication and division chains")
# The summary becomes its first line. Line breaks are explicit: Debian shows
# each line as it stands.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tessivar asks for a number, reads one token from standard input and takes
the run of decimal digits at its end as a number of up to 80 digits. It
prints that number multiplied by 2, the product by 3 and so on up to 9,
then divided by 9, the quotient by 8 and so on down to 2, which leads back
to the input.
.
The arithmetic is exact, on a fixed record of 80 decimal digits; a product
that needs more keeps its lowest 80. Tokens of any length are read in
constant memory, and failed reads and writes are reported with status 1.")
set(CPACK_PACKAGE_VERSION ${TESSIVAR_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};tessivar;program;/"
                                 "${PROJECT_BINARY_DIR};tessivar;debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME tessivar-${TESSIVAR_VERSION})
# The tracked files are copied here when the tarball is made.
set(CPACK_SOURCE_INSTALLED_DIRECTORIES "${PROJECT_BINARY_DIR}/source-tree;/")
set(CPACK_TESSIVAR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TESSIVAR_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_TESSIVAR_DATE_EPOCH ${TESSIVAR_DATE_EPOCH})
set(CPACK_TESSIVAR_SOURCE_TREE ${PROJECT_BINARY_DIR}/source-tree)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
include(CPack)

# A static program's archive, where a toolchain file of cmake/ for musl
# builds one: tessivar-X.Y.Z-ARCH-linux.tar.gz, ARCH the target's
# processor, with the program, its manual page, README.md, NEWS and
# LICENSE in a folder of that name.
if(tessivar_static)
  set(tessivar_static_name tessivar-${TESSIVAR_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
  add_custom_target(
    static-archive
    COMMAND
      ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tessivar> -DSTRIP=${CMAKE_STRIP} -DPAGE=${PROJECT_BINARY_DIR}/tessivar.1.gz
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DDATE_EPOCH=${TESSIVAR_DATE_EPOCH} -DNAME=${tessivar_static_name}
      -DOUTPUT=${PROJECT_BINARY_DIR} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -P
      ${PROJECT_SOURCE_DIR}/cmake/static_archive.cmake
    DEPENDS tessivar documentation
    COMMENT "Making ${tessivar_static_name}.tar.gz"
    VERBATIM)
endif()

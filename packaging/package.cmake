# The Debian package: `cpack -G DEB` in a release build makes
# velta-copy_<version>_<arch>.deb, with the program in /usr/bin, the man page
# compressed as Debian compresses it, and the README and the copyright file in
# /usr/share/doc/velta-copy.

set(VELTA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velta-copy)

# gzip -9n: no name and no time in the header, so the same page always gives
# the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VELTA_MAN_GZ ${CMAKE_BINARY_DIR}/velta-copy.1.gz)
add_custom_command(
  OUTPUT ${VELTA_MAN_GZ}
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/velta-copy.1 > ${VELTA_MAN_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/velta-copy.1
  VERBATIM)
add_custom_target(velta_man_page ALL DEPENDS ${VELTA_MAN_GZ})

install(FILES ${VELTA_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The installed README starts with using the command: the repository's
# opens with the two commands that build it, between the build markers, and
# the package leaves them out (its last section tells them again).
file(READ ${CMAKE_SOURCE_DIR}/README.md VELTA_README)
string(REGEX REPLACE "<!-- build -->\n.*<!-- /build -->\n\n" "" VELTA_INSTALLED_README
       "${VELTA_README}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/README.md "${VELTA_INSTALLED_README}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
install(FILES ${CMAKE_BINARY_DIR}/doc/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${VELTA_DOC_DIR})

set(VELTA_PACKAGE_CONTACT "velta-copy maintainers"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME velta-copy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELTA_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VELTA's file-copy command, Danish edition, for Linux")
# The lines of the package's long description, each within Debian's width.
set(CPACK_PACKAGE_DESCRIPTION
    "velta-copy is the file-copy command of VELTA, the Danish edition of a\n\
multi-user, DOS-compatible operating system, re-created byte for byte on\n\
Linux: drive letters over directories, DOS names, devices, file sharing and\n\
file passwords.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

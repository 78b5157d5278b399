# The documentation that goes with the program, and the Debian package made from the build
# tree with `cpack -G DEB`. The package holds whatever the install() rules of the project
# install, under /usr, so a program or man page that gains an install rule is in it too.

set(QUINTARR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quintarr)
install(FILES README.md packaging/copyright DESTINATION ${QUINTARR_DOC_DIR})
install(FILES packaging/changelog DESTINATION ${QUINTARR_DOC_DIR} RENAME changelog.Debian)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME quintarr)
install(FILES
    packaging/examples/quintarr.cron
    packaging/examples/quintarr-nightly.service
    packaging/examples/quintarr-nightly.timer
  DESTINATION ${QUINTARR_DOC_DIR}/examples)

# Directories made by the installation are 0755 whatever the umask of whoever builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quintarr)
set(CPACK_PACKAGE_VENDOR "Quintarr project")
set(CPACK_PACKAGE_CONTACT "Quintarr project <quintarr@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "marks inactive users of a DOS-era BBS deleted")
# The pieces are joined as a list, so none of them may hold a semicolon: it would be
# taken for a separator and dropped.
set(CPACK_PACKAGE_DESCRIPTION
    "Quintarr walks the fixed-record user file of a DOS-era bulletin-board\n"
    "system once and marks the users who have not called for a given number\n"
    "of days deleted, or undeletes them, while the BBS's nodes go on using the\n"
    "same files under record locks. Only the deleted bit of a record changes,\n"
    "and data copied from a DOS machine works unchanged. Its read-only\n"
    "companion quintarr-list shows the users, previews a run and tabulates\n"
    "how many users each cutoff would mark, without writing anything. A third\n"
    "program, quintarr-undo, puts back exactly the records that a run changed.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends is computed from the libraries the programs link, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Run on the installed tree before it is packed: compresses what Debian wants compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_tree.cmake)
# Run on the package made: refuses one whose dependencies could not be computed.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_depends.cmake)

include(CPack)

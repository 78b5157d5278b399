# Run by CPack on the packages it made (CPACK_POST_BUILD_SCRIPTS, CPACK_PACKAGE_FILES).
#
# CPack leaves Depends out, with no more than a note, when dpkg-shlibdeps is missing or
# fails; such a package would install where the libraries the programs need are missing.
# A package of these programs always depends on the C library, so one without Depends is
# removed and the packing fails.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  find_program(QUINTARR_DPKG_DEB dpkg-deb)
  if(NOT QUINTARR_DPKG_DEB)
    message(WARNING "dpkg-deb not found: the Depends of ${package} are not checked")
    continue()
  endif()
  execute_process(COMMAND ${QUINTARR_DPKG_DEB} -f ${package} Depends
                  OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR depends STREQUAL "")
    file(REMOVE ${package})
    message(FATAL_ERROR "${package} has no Depends, so it was removed: dpkg-shlibdeps, which computes "
                        "them, is missing or failed. Install the Debian package dpkg-dev.")
  endif()
endforeach()

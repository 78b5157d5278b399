# Run by CPack on the installed tree before it is packed (CPACK_PRE_BUILD_SCRIPTS), with
# CPACK_TEMPORARY_INSTALL_DIRECTORY naming the tree.
#
# Debian wants man pages compressed with gzip -9n (no name or time stamp in the file, so
# that the same page always packs to the same bytes), and so the documentation in
# /usr/share/doc larger than 4 kB, the copyright file apart, and the changelog whatever
# its size. CPack does neither.

set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB_RECURSE manPages LIST_DIRECTORIES false "${tree}/share/man/*")
file(GLOB_RECURSE documents LIST_DIRECTORIES false "${tree}/share/doc/*")
set(toCompress "")
foreach(file IN LISTS manPages)
  if(NOT file MATCHES "\\.gz$")
    list(APPEND toCompress "${file}")
  endif()
endforeach()
foreach(file IN LISTS documents)
  file(SIZE "${file}" size)
  get_filename_component(name "${file}" NAME)
  if(file MATCHES "\\.gz$" OR name STREQUAL "copyright")
    continue()
  endif()
  if(size GREATER 4096 OR name STREQUAL "changelog.Debian")
    list(APPEND toCompress "${file}")
  endif()
endforeach()
foreach(file IN LISTS toCompress)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endforeach()

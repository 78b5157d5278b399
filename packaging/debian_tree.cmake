# Run by CPack on the installed tree before it is packed (CPACK_PRE_BUILD_SCRIPTS), with
# CPACK_TEMPORARY_INSTALL_DIRECTORY naming the tree.
#
# Debian wants man pages compressed with gzip -9n (no name or time stamp in the file, so
# that the same page always packs to the same bytes), and so the documentation in
# /usr/share/doc larger than 4 kB, the copyright file apart, and the changelog whatever
# its size. CPack does neither. The examples stay as they are, whatever their size: a
# sysop copies them into place (the nightly unit to /etc/systemd/system) as they stand.
#
# The programs, stripped by CPack, keep the compiler's .comment section, which Debian
# wants gone (lintian's binary-has-unneeded-section): it is removed here.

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
  if(file MATCHES "\\.gz$" OR name STREQUAL "copyright" OR file MATCHES "/examples/")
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

file(GLOB programs LIST_DIRECTORIES false "${tree}/bin/*")
find_program(QUINTARR_OBJCOPY NAMES objcopy)
if(NOT QUINTARR_OBJCOPY)
  message(FATAL_ERROR "objcopy not found (Debian package binutils): the programs' .comment section cannot be removed")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${QUINTARR_OBJCOPY}" --remove-section=.comment "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${program} failed: ${status}")
  endif()
endforeach()

# A 32-bit x86 build on a 64-bit x86 Debian host, for tools/check's i386 stage:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=tools/i386-toolchain.cmake
# The compiler is the host's g++ with -m32 (Debian package g++-multilib); the libraries
# the tests link are the i386 ones of the multiarch tree (libgtest-dev:i386).
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The Debian architecture whose packages the tests then need, for the configuration's
# message when one is missing.
set(QUINTARR_DEBIAN_ARCHITECTURE i386)

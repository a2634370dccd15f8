# Shared by the clang cross toolchains: clang 14 targeting mingw-w64, with
# the mingw sysroot, GCC's mingw C++ library (libstdc++, the default of clang for mingw; winpthread, libgcc)
# and lld. Set KORA_TRIPLE before including this file.
set(CMAKE_SYSTEM_NAME Windows)
set(KORA_GCC_DIR /usr/lib/gcc/${KORA_TRIPLE}/12-posix)
set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${KORA_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KORA_TRIPLE})
set(CMAKE_RC_COMPILER  ${KORA_TRIPLE}-windres)
set(CMAKE_SYSROOT /usr/${KORA_TRIPLE})
# GCC's mingw libstdc++ uses emulated thread-local storage; clang must use
# the same so that thread_local inside the C++ library agrees.
set(_kora_common "-femulated-tls")
set(CMAKE_C_FLAGS_INIT "${_kora_common}")
set(CMAKE_CXX_FLAGS_INIT "${_kora_common}")
# clang does not know where Debian keeps GCC's mingw C++ headers.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${KORA_GCC_DIR}/include/c++
    ${KORA_GCC_DIR}/include/c++/${KORA_TRIPLE}
    ${KORA_GCC_DIR}/include/c++/backward)
# lld resolves archive members in any order, so winpthread (needed by
# libstdc++ and libgcc_eh of the posix thread model) can be named here.
# -B takes crtbegin.o/crtend.o from GCC rather than the sysroot's: GCC's
# register the DWARF unwind tables of 32-bit programs, without which every
# thrown exception ends the program.
set(_kora_link "-Wno-unused-command-line-argument -fuse-ld=lld -B${KORA_GCC_DIR} -L${KORA_GCC_DIR} -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kora_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kora_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kora_link}")
set(CMAKE_FIND_ROOT_PATH /usr/${KORA_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

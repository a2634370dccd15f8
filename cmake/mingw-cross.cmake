# Shared part of the mingw-w64 cross toolchains: the including toolchain
# file sets KORA_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
# The -posix variants provide std::thread, which GoogleTest needs.
set(CMAKE_C_COMPILER   ${KORA_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORA_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KORA_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORA_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

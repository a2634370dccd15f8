# Cross toolchain for 32-bit Windows with clang (second compiler check).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORA_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)

# Cross toolchain for 64-bit Windows with clang (second compiler check).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORA_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)

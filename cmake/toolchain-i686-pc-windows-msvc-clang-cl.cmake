# MSVC-ABI build for 32-bit Windows with clang-cl, for the MSVC-ABI check
# only (see clang-cl-msvc-abi.cmake).
set(CMAKE_SYSTEM_PROCESSOR X86)
set(KORA_TRIPLE i686-pc-windows-msvc)
set(KORA_WINE_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cl-msvc-abi.cmake)

# MSVC-ABI build for 64-bit Windows with clang-cl, for the MSVC-ABI check
# only (see clang-cl-msvc-abi.cmake).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KORA_TRIPLE x86_64-pc-windows-msvc)
set(KORA_WINE_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cl-msvc-abi.cmake)

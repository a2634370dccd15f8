# Included after each project() of a build with the clang-cl toolchain when
# KORA_MSVC_ABI_STRICT is on (cmake/clang-cl-msvc-abi.cmake): every C++
# source sees the compiler as cl.exe does, with GCC extensions an error.
# Kept out of CMAKE_CXX_FLAGS so that CMake's own compiler checks still see
# clang-cl. -Wno-invalid-offsetof: cl.exe takes offsetof of any class
# without a word (the library's layout checks use it on classes with
# virtual functions), and with __clang__ hidden the library cannot silence
# clang's warning the way it does for clang itself.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:CXX>:/FI${CMAKE_CURRENT_LIST_DIR}/../tests/msvc-abi/prelude.h>"
  "$<$<COMPILE_LANGUAGE:CXX>:-Wpedantic;-Wgnu;-Wvla;-Wno-invalid-offsetof>")

# Compiler settings shared by the library, its tests, benchmarks and examples.

# Wide printf formats must follow the Microsoft runtime (%s is wide in a wide
# format); mingw's C99 replacements would read %s as narrow.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=0 UNICODE _UNICODE)

# MSVC (and clang-cl, which CMake reports as MSVC too) at /W4; GCC and
# Clang at -Wall -Wextra. Only for C and C++: the resource compiler takes
# neither.
if(MSVC)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:/W4>")
  if(KORA_WERROR)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:/WX>")
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra>")
  if(KORA_WERROR)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
  endif()
endif()

# Link libgcc, libstdc++ and winpthread into each module, so that the DLL and
# every program depend on system DLLs only.
function(kora_static_runtime target)
  if(MINGW)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

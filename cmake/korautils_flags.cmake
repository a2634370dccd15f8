# Compiler settings shared by the library, its tests, benchmarks and examples.

# Wide printf formats must follow the Microsoft runtime (%s is wide in a wide
# format); mingw's C99 replacements would read %s as narrow.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=0 UNICODE _UNICODE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
  if(KORA_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

# Link libgcc, libstdc++ and winpthread into each module, so that the DLL and
# every program depend on system DLLs only.
function(kora_static_runtime target)
  if(MINGW)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# For modules that call the logger (CTinyLog) from their own code: the logger
# takes the calling module from the address its call returns to, and a call
# in tail position that the optimiser turns into a jump returns into the
# caller's caller instead, maybe another module. Keeps every call a call.
function(kora_keep_logger_calls target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-optimize-sibling-calls)
  endif()
endfunction()

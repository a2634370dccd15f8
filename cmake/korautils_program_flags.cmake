# Build settings for programs and DLLs that use korautils, shared by the
# library's own build and by the examples of a release archive (which
# carries this file in its cmake/ folder).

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
# (cl.exe has no such switch: there the remedy is a call not in tail
# position, as docs/logger.md shows.)
function(kora_keep_logger_calls target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT MSVC)
    target_compile_options(${target} PRIVATE -fno-optimize-sibling-calls)
  endif()
endfunction()

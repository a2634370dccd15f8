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

# kora_static_runtime and kora_keep_logger_calls: in a file of their own,
# which the release archives carry for their examples.
include(${CMAKE_CURRENT_LIST_DIR}/korautils_program_flags.cmake)

# --- Instruction sets of single files ------------------------------------
# The SIMD kernels are chosen at run time (cpuid + xgetbv), so only their
# own files are compiled for an instruction set above the architecture's
# baseline. Such a file holds the kernels and nothing that other code calls
# before the check: the compiler may use the wider instructions anywhere in
# it, inline functions and templates included.
#
# kora_source_isa(FILE LEVEL [TARGET]), LEVEL ssse3, avx2 or avx512, gives
# FILE what each compiler needs, as the directory of TARGET sees the file
# (the calling directory when TARGET is left out):
#
#              GCC, Clang      cl.exe        clang-cl
#   ssse3      -mssse3         (nothing)     -mssse3
#   avx2       -mavx2          /arch:AVX2    /arch:AVX2
#   avx512     -mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi
#                              /arch:AVX2    /arch:AVX2 and the four -m
#
# cl.exe declares and compiles every intrinsic whatever /arch says, and has
# no /arch:SSSE3 (it warns and ignores it); /arch:AVX2 also makes it encode
# the file's SSE code with VEX, avoiding slow switches between the two.
# clang-cl, like clang, declares an intrinsic only when its instruction set
# is on for the file (in Microsoft mode <immintrin.h> leaves the AVX2 ones
# out entirely, so the error is "unknown type name '__m256i'"), and knows
# no /arch:SSSE3 either, hence -mssse3. GCC-style per-function target
# attributes do not exist for cl.exe: use these per-file options.
# The avx512 level is F, BW, VL and VBMI, exactly what the dispatcher
# checks: cl.exe's /arch:AVX512 would also let it use DQ and CD on its own,
# so those units get /arch:AVX2 there and their AVX-512 code only from the
# intrinsics they call.
#
# Source properties belong to a directory: a target of another directory
# compiling the same file (tests/reliability.cmake) names itself as TARGET.
function(kora_source_isa file level)
  if(level STREQUAL "ssse3")
    set(gnu -mssse3)
    set(cl "")
    set(clang_cl -mssse3)
  elseif(level STREQUAL "avx2")
    set(gnu -mavx2)
    set(cl /arch:AVX2)
    set(clang_cl /arch:AVX2)
  elseif(level STREQUAL "avx512")
    set(gnu -mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi)
    set(cl /arch:AVX2)
    set(clang_cl /arch:AVX2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi)
  else()
    message(FATAL_ERROR "kora_source_isa: unknown level ${level}")
  endif()
  if(MSVC AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(options ${clang_cl})
  elseif(MSVC)
    set(options ${cl})
  else()
    set(options ${gnu})
  endif()
  if(options AND ARGC GREATER 2)
    set_property(SOURCE ${file} TARGET_DIRECTORY ${ARGV2}
                 APPEND PROPERTY COMPILE_OPTIONS ${options})
  elseif(options)
    set_property(SOURCE ${file} APPEND PROPERTY COMPILE_OPTIONS ${options})
  endif()
endfunction()

# --- Placement of the kernels' branches -------------------------------------
# kora_kernel_placement(FILE [TARGET]) keeps every jump of FILE from
# crossing or ending on a 32-byte boundary, so that a loop's speed does not
# hang on where the linker happens to put it (linking the same objects a
# few bytes apart moved loops by up to a third when a closing branch
# straddled a 64-byte line):
#
#   GCC        -Wa,-mbranches-within-32B-boundaries (the assembler does it)
#   Clang      -mbranches-within-32B-boundaries
#   clang-cl   /QIntel-jcc-erratum (its spelling of the same option; it
#              ignores the -m form with a warning)
#   cl.exe     /QIntel-jcc-erratum (Visual Studio 2019 16.5 and later)
#
# TARGET as for kora_source_isa.
function(kora_kernel_placement file)
  if(MSVC)
    set(options /QIntel-jcc-erratum)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(options -mbranches-within-32B-boundaries)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(options -Wa,-mbranches-within-32B-boundaries)
  else()
    return()
  endif()
  if(ARGC GREATER 1)
    set_property(SOURCE ${file} TARGET_DIRECTORY ${ARGV1}
                 APPEND PROPERTY COMPILE_OPTIONS ${options})
  else()
    set_property(SOURCE ${file} APPEND PROPERTY COMPILE_OPTIONS ${options})
  endif()
endfunction()

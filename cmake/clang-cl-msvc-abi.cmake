# Shared by the clang-cl toolchains (toolchain-*-pc-windows-msvc-clang-cl.cmake):
# an MSVC-ABI build on Linux for the MSVC-ABI check (scripts/check-msvc-abi.sh).
#
#   compiler   clang-cl 14 in Microsoft mode (_MSC_VER 1929), lld-link,
#              llvm-lib, llvm-rc, llvm-mt
#   headers    Wine's MSVC-style C runtime and Windows headers (libwine-dev),
#              LLVM's libc++ as the standard library (libc++-14-dev)
#   runtime    ucrtbase.dll and vcruntime140.dll through Wine's import
#              libraries, plus a test-only stand-in for the static part of
#              the MSVC runtime (tests/msvc-abi/startup/), built here at
#              configure time
#
# This is not a way to make release binaries: the stand-in is for the check
# only, and a DLL built with this toolchain is never shipped. Programs
# built with Visual Studio use Visual Studio's own build (see README.md).
#
# KORA_MSVC_ABI_STRICT (cache, ON by default) makes every C++ source look
# like cl.exe's: a forced-include prelude (tests/msvc-abi/prelude.h) hides
# __clang__ and poisons GCC extensions, and -Wpedantic -Wgnu -Wvla report
# the language extensions cl.exe does not have. Set KORA_TRIPLE,
# KORA_WINE_ARCH and CMAKE_SYSTEM_PROCESSOR before including this file.
set(CMAKE_SYSTEM_NAME Windows)
set(KORA_LLVM_BIN /usr/lib/llvm-14/bin)
set(CMAKE_C_COMPILER   ${KORA_LLVM_BIN}/clang-cl)
set(CMAKE_CXX_COMPILER ${KORA_LLVM_BIN}/clang-cl)
set(CMAKE_C_COMPILER_TARGET   ${KORA_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KORA_TRIPLE})
set(CMAKE_LINKER ${KORA_LLVM_BIN}/lld-link)
set(CMAKE_AR ${KORA_LLVM_BIN}/llvm-lib)
set(CMAKE_RC_COMPILER ${KORA_LLVM_BIN}/llvm-rc)
set(CMAKE_MT ${KORA_LLVM_BIN}/llvm-mt)

get_filename_component(_kora_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_kora_check ${_kora_root}/tests/msvc-abi)
set(_kora_wine_inc /usr/include/wine/wine)
if(KORA_WINE_ARCH STREQUAL "i386")
  set(_kora_wine_lib /usr/lib/i386-linux-gnu/wine/i386-windows)
else()
  set(_kora_wine_lib /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
endif()

# libc++ first, then the check's additions to Wine's headers (which use
# #include_next), then Wine's C runtime and Windows headers. -X drops the
# host's own include paths.
set(_kora_cflags "-fms-compatibility-version=19.29 -X")
foreach(dir ${KORA_LLVM_BIN}/../include/c++/v1 ${_kora_check}/include
            ${_kora_wine_inc}/msvcrt ${_kora_wine_inc}/windows)
  string(APPEND _kora_cflags " /imsvc ${dir}")
endforeach()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  # SSE2, MSVC's own default for 32-bit x86 (clang-cl's is plain i686).
  string(APPEND _kora_cflags " /arch:SSE2")
endif()
set(CMAKE_C_FLAGS_INIT "${_kora_cflags}")
set(CMAKE_CXX_FLAGS_INIT "${_kora_cflags}")
set(CMAKE_RC_FLAGS_INIT "/I ${_kora_wine_inc}/windows /I ${_kora_wine_inc}/msvcrt")

# The support folder: the runtime stand-in, and Wine's import libraries
# under the names MSVC links by (kernel32.lib for libkernel32.a). Made once
# per build tree; try_compile projects find it through the environment.
if(DEFINED ENV{KORA_MSVC_ABI_SUPPORT})
  set(_kora_support $ENV{KORA_MSVC_ABI_SUPPORT})
else()
  set(_kora_support ${CMAKE_BINARY_DIR}/msvc-abi-support)
  set(ENV{KORA_MSVC_ABI_SUPPORT} ${_kora_support})
endif()
set(_kora_runtime ${_kora_support}/kora_msvc_runtime_standin.lib)
file(GLOB _kora_runtime_sources ${_kora_check}/startup/*.cpp ${_kora_check}/startup/*.h
     ${_kora_check}/include/*.h ${_kora_check}/system.h)
set(_kora_stale FALSE)
foreach(src ${_kora_runtime_sources} ${CMAKE_CURRENT_LIST_FILE})
  if(NOT EXISTS ${_kora_runtime} OR ${src} IS_NEWER_THAN ${_kora_runtime})
    set(_kora_stale TRUE)
  endif()
endforeach()
if(_kora_stale)
  file(MAKE_DIRECTORY ${_kora_support}/lib ${_kora_support}/obj)
  file(GLOB _kora_implibs ${_kora_wine_lib}/lib*.a)
  foreach(lib ${_kora_implibs})
    get_filename_component(name ${lib} NAME_WE)
    string(REGEX REPLACE "^lib" "" name ${name})
    file(CREATE_LINK ${lib} ${_kora_support}/lib/${name}.lib SYMBOLIC)
  endforeach()
  separate_arguments(_kora_cflags_list NATIVE_COMMAND "${_kora_cflags}")
  set(_kora_objs)
  foreach(unit runtime onexit dll_entry dll_main exe_entry)
    # onexit.cpp defines atexit, which <stdlib.h> (in system.h) declares
    # as an import.
    set(_kora_fi /FI${_kora_check}/system.h)
    if(unit STREQUAL "onexit")
      set(_kora_fi)
    endif()
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} --target=${KORA_TRIPLE} ${_kora_cflags_list} /nologo
              /std:c++17 /EHsc /MD /O2 /GS- /W4 /WX /DUNICODE /D_UNICODE ${_kora_fi}
              /Fo${_kora_support}/obj/${unit}.obj /c -- ${_kora_check}/startup/${unit}.cpp
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "MSVC-ABI runtime stand-in: ${unit}.cpp does not compile")
    endif()
    list(APPEND _kora_objs ${_kora_support}/obj/${unit}.obj)
  endforeach()
  execute_process(COMMAND ${CMAKE_AR} /nologo /out:${_kora_runtime} ${_kora_objs}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "MSVC-ABI runtime stand-in: llvm-lib failed")
  endif()
endif()

# Nothing from the host, no default libraries: the stand-in, then
# vcruntime140 before ucrtbase (both export some C++ runtime functions; an
# MSVC program takes them from vcruntime140).
# (Given with the linker flags, ahead of the objects: lld-link takes a
# symbol from the first library on the line that has it, and CMake's own
# list of standard libraries cannot be replaced from a toolchain file.)
set(_kora_link "/NODEFAULTLIB /LIBPATH:${_kora_support}/lib ${_kora_runtime} vcruntime140.lib ucrtbase.lib kernel32.lib ntdll.lib")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  # Wine's import libraries are GNU-made and carry no SafeSEH tables.
  string(APPEND _kora_link " /SAFESEH:NO")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kora_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kora_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kora_link}")
# The release UCRT is the one there is (Wine has no debug runtime), and
# CMake's own checks build in Release (Debug's /RTC1 needs run-time checks
# the stand-in does not have).
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)

set(KORA_MSVC_ABI_STRICT ON CACHE BOOL
    "Compile C++ as cl.exe would see it (prelude, GCC extensions poisoned)")
if(KORA_MSVC_ABI_STRICT)
  set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/clang-cl-msvc-abi-strict.cmake)
endif()

# The stand-in has no libc++ library behind it (no streams, threads or
# clocks), which GoogleTest, the examples and the benchmarks use; the
# library and the check's programs need none of it.
set(KORA_BUILD_TESTS OFF CACHE BOOL "Build the GoogleTest suites")
set(KORA_BUILD_EXAMPLES OFF CACHE BOOL "Build the examples")
set(KORA_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")

set(CMAKE_FIND_ROOT_PATH ${_kora_support})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

// The one place where the library includes <windows.h> and its companions.
// Every source of the library includes this header instead of the system
// headers directly.
#ifndef KORAUTILS_INTERNAL_WIN_H
#define KORAUTILS_INTERNAL_WIN_H

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#  define _WIN32_WINNT 0x0601  // Windows 7: GetModuleHandleExW, GetNativeSystemInfo
#endif
#ifndef PSAPI_VERSION
#  define PSAPI_VERSION 1      // GetMappedFileNameW from psapi.dll on every system
#endif

#include <windows.h>
#include <wininet.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <shlwapi.h>
#include <winver.h>

// The allocation-torture build of the library (a test-only static variant;
// never the DLL) sends its local-heap calls through the test's counting
// hooks, as the linker's --wrap does for malloc and free.
#ifdef KORAUTILS_ALLOC_TORTURE
extern "C" HLOCAL WINAPI kora_torture_LocalAlloc(UINT flags, SIZE_T bytes);
extern "C" HLOCAL WINAPI kora_torture_LocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags);
extern "C" HLOCAL WINAPI kora_torture_LocalFree(HLOCAL block);
#  define LocalAlloc kora_torture_LocalAlloc
#  define LocalReAlloc kora_torture_LocalReAlloc
#  define LocalFree kora_torture_LocalFree
#endif

#endif  // KORAUTILS_INTERNAL_WIN_H

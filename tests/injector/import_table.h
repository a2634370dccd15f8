// The fault injector's import table: one row for every function
// korautils.dll imports that can fail, and the list of imports left out,
// each with its reason. An import the DLL gains gets a row here (or a line
// in kLeftOut), or Install() refuses to run.
//
// X(dll, name, hook, failure, error, errno, modes)
//   hook: G (generic: counts, fails with `failure` after setting `error`
//   as last error and errno, else calls through) or S (the hand-written
//   Hook_<name> in hooks.cpp: handle and block accounting, partial modes).
//   failure -1 with error 0: a close, hooked for the books, never failed.
//   modes: bits of the partial modes (inject.h).
#ifndef KORA_TESTS_INJECTOR_IMPORT_TABLE_H
#define KORA_TESTS_INJECTOR_IMPORT_TABLE_H

#include "injector/inject.h"

namespace inject {

#define M(m) (1u << (m))
#define KORA_IMPORTS(X)                                                                          \
  X("ADVAPI32.dll", RegOpenKeyExW, S, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 0, 0)           \
  X("ADVAPI32.dll", RegQueryValueExW, S, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, 0, M(kSize)) \
  X("ADVAPI32.dll", RegCloseKey, S, -1, 0, 0, 0)                                                  \
  X("KERNEL32.dll", CloseHandle, S, -1, 0, 0, 0)                                                  \
  X("KERNEL32.dll", CreateDirectoryW, G, 0, ERROR_ACCESS_DENIED, 0, 0)                          \
  X("KERNEL32.dll", CreateFileW, S, -1, ERROR_ACCESS_DENIED, 0, 0)                              \
  X("KERNEL32.dll", CreateToolhelp32Snapshot, S, -1, ERROR_NOT_ENOUGH_MEMORY, 0, 0)             \
  X("KERNEL32.dll", CreateMutexW, G, 0, ERROR_ACCESS_DENIED, 0, 0)                              \
  X("KERNEL32.dll", DeleteFileW, G, 0, ERROR_ACCESS_DENIED, 0, 0)                               \
  X("KERNEL32.dll", FileTimeToSystemTime, G, 0, ERROR_INVALID_PARAMETER, 0, 0)                  \
  X("KERNEL32.dll", FindFirstFileW, S, -1, ERROR_ACCESS_DENIED, 0, 0)                           \
  X("KERNEL32.dll", FindNextFileW, G, 0, ERROR_ACCESS_DENIED, 0, 0)                             \
  X("KERNEL32.dll", FindClose, S, -1, 0, 0, 0)                                                    \
  X("KERNEL32.dll", FormatMessageW, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0)                        \
  X("KERNEL32.dll", FreeLibrary, S, -1, 0, 0, 0)                                                  \
  X("KERNEL32.dll", GetFileAttributesW, G, -1, ERROR_ACCESS_DENIED, 0, 0)                       \
  X("KERNEL32.dll", GetFileSize, G, -1, ERROR_ACCESS_DENIED, 0, 0)                              \
  X("KERNEL32.dll", GetFileSizeEx, G, 0, ERROR_ACCESS_DENIED, 0, 0)                             \
  X("KERNEL32.dll", SetEndOfFile, G, 0, ERROR_ACCESS_DENIED, 0, 0)                              \
  X("KERNEL32.dll", SetFilePointerEx, G, 0, ERROR_ACCESS_DENIED, 0, 0)                          \
  X("KERNEL32.dll", GetLogicalDriveStringsW, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, M(kSize))        \
  X("KERNEL32.dll", GetModuleFileNameW, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, M(kSize))             \
  X("KERNEL32.dll", GetModuleHandleExW, S, 0, ERROR_MOD_NOT_FOUND, 0, 0)                        \
  X("KERNEL32.dll", GetModuleHandleW, G, 0, ERROR_MOD_NOT_FOUND, 0, 0)                          \
  X("KERNEL32.dll", GetProcAddress, S, 0, ERROR_PROC_NOT_FOUND, 0, 0)                           \
  X("KERNEL32.dll", LoadLibraryExW, S, 0, ERROR_MOD_NOT_FOUND, 0, 0)                            \
  X("KERNEL32.dll", LocalAlloc, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0)                            \
  X("KERNEL32.dll", LocalReAlloc, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0)                          \
  X("KERNEL32.dll", LocalFree, S, -1, 0, 0, 0)                                                    \
  X("KERNEL32.dll", Module32FirstW, G, 0, ERROR_NO_MORE_FILES, 0, 0)                            \
  X("KERNEL32.dll", Module32NextW, G, 0, ERROR_NO_MORE_FILES, 0, 0)                             \
  X("KERNEL32.dll", MultiByteToWideChar, G, 0, ERROR_NO_UNICODE_TRANSLATION, 0, 0)              \
  X("KERNEL32.dll", OpenProcess, S, 0, ERROR_ACCESS_DENIED, 0, 0)                               \
  X("KERNEL32.dll", QueryDosDeviceW, S, 0, ERROR_FILE_NOT_FOUND, 0, M(kSize))                   \
  X("KERNEL32.dll", ReadFile, S, 0, ERROR_READ_FAULT, 0, M(kShort))                             \
  X("KERNEL32.dll", SetFileAttributesW, G, 0, ERROR_ACCESS_DENIED, 0, 0)                        \
  X("KERNEL32.dll", SystemTimeToTzSpecificLocalTime, G, 0, ERROR_INVALID_PARAMETER, 0, 0)       \
  X("KERNEL32.dll", WideCharToMultiByte, G, 0, ERROR_NO_UNICODE_TRANSLATION, 0, 0)              \
  X("KERNEL32.dll", WaitForSingleObject, G, WAIT_FAILED, ERROR_INVALID_HANDLE, 0, 0)            \
  X("msvcrt.dll", _wfsopen, S, 0, ERROR_ACCESS_DENIED, EACCES, M(kBusy))                        \
  X("msvcrt.dll", _waccess, G, -1, ERROR_ACCESS_DENIED, EACCES, 0)                              \
  X("msvcrt.dll", _localtime64, G, 0, ERROR_INVALID_PARAMETER, EINVAL, 0)                       \
  X("msvcrt.dll", _mktime64, G, -1, ERROR_INVALID_PARAMETER, EINVAL, 0)                         \
  X("msvcrt.dll", _vscwprintf, G, -1, ERROR_INVALID_PARAMETER, EINVAL, 0)                       \
  X("msvcrt.dll", _vsnwprintf, G, -1, ERROR_INVALID_PARAMETER, EINVAL, 0)                       \
  X("msvcrt.dll", _wcslwr_s, S, EINVAL, ERROR_INVALID_PARAMETER, EINVAL, 0)                     \
  X("msvcrt.dll", _wcsupr_s, S, EINVAL, ERROR_INVALID_PARAMETER, EINVAL, 0)                     \
  X("msvcrt.dll", fwrite, S, 0, ERROR_DISK_FULL, ENOSPC, M(kShort))                             \
  X("msvcrt.dll", fflush, G, -1, ERROR_DISK_FULL, ENOSPC, 0)                                    \
  X("msvcrt.dll", setvbuf, G, -1, ERROR_NOT_ENOUGH_MEMORY, ENOMEM, 0)                           \
  X("msvcrt.dll", fclose, S, -1, ERROR_DISK_FULL, ENOSPC, 0)                                    \
  X("msvcrt.dll", malloc, S, 0, ERROR_NOT_ENOUGH_MEMORY, ENOMEM, 0)                             \
  X("msvcrt.dll", calloc, S, 0, ERROR_NOT_ENOUGH_MEMORY, ENOMEM, 0)                             \
  X("msvcrt.dll", realloc, S, 0, ERROR_NOT_ENOUGH_MEMORY, ENOMEM, 0)                            \
  X("msvcrt.dll", free, S, -1, 0, 0, 0)                                                           \
  X("PSAPI.DLL", GetMappedFileNameW, G, 0, ERROR_ACCESS_DENIED, 0, 0)                           \
  X("VERSION.dll", GetFileVersionInfoSizeW, G, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, 0, 0)          \
  X("VERSION.dll", GetFileVersionInfoW, G, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0)                    \
  X("VERSION.dll", VerQueryValueW, G, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, 0, 0)                   \
  X("WININET.DLL", HttpAddRequestHeadersW, G, 0, ERROR_INTERNET_INCORRECT_HANDLE_STATE, 0, 0)   \
  X("WININET.DLL", HttpEndRequestW, G, 0, ERROR_INTERNET_CONNECTION_RESET, 0, 0)                \
  X("WININET.DLL", HttpOpenRequestW, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0)                       \
  X("WININET.DLL", HttpQueryInfoW, S, 0, ERROR_HTTP_HEADER_NOT_FOUND, 0, M(kSize))              \
  X("WININET.DLL", HttpSendRequestExW, G, 0, ERROR_INTERNET_CANNOT_CONNECT, 0, 0)               \
  X("WININET.DLL", HttpSendRequestW, G, 0, ERROR_INTERNET_CANNOT_CONNECT, 0, 0)                 \
  X("WININET.DLL", InternetAttemptConnect, G, ERROR_INTERNET_CANNOT_CONNECT,                    \
    ERROR_INTERNET_CANNOT_CONNECT, 0, 0)                                                         \
  X("WININET.DLL", InternetCloseHandle, S, -1, 0, 0, 0)                                           \
  X("WININET.DLL", InternetConnectW, S, 0, ERROR_INTERNET_NAME_NOT_RESOLVED, 0, 0)              \
  X("WININET.DLL", InternetOpenW, S, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0)                          \
  X("WININET.DLL", InternetSetOptionW, G, 0, ERROR_INTERNET_INVALID_OPTION, 0, 0)               \
  X("WININET.DLL", InternetReadFile, S, 0, ERROR_INTERNET_CONNECTION_RESET, 0,                  \
    M(kOneByte) | M(kCutAfter))                                                                  \
  X("WININET.DLL", InternetWriteFile, S, 0, ERROR_INTERNET_CONNECTION_RESET, 0, M(kShort))      \
  X("ntdll.dll", RtlGetVersion, G, 0xC0000001L, ERROR_GEN_FAILURE, 0, 0)                        \
  X("msvcrt.dll", _waccess_s, G, EACCES, ERROR_ACCESS_DENIED, EACCES, 0)                        \
  X("msvcrt.dll", _localtime64_s, G, EINVAL, ERROR_INVALID_PARAMETER, EINVAL, 0)

// Imports that are not failed, and why. Closing functions are hooked for
// the books (above, failure value -1 meaning "never failed").
struct LeftOut {
  const char* name;
  const char* why;
};
inline constexpr LeftOut kLeftOut[] = {
    {"GetACP", "cannot fail"},
    {"GetLocalTime", "cannot fail (no result)"},
    {"GetSystemTimeAsFileTime", "cannot fail (no result)"},
    {"GetTickCount64", "cannot fail"},
    {"GetCurrentProcessId", "cannot fail"},
    {"GetCurrentProcess", "cannot fail (pseudo handle)"},
    {"GetCurrentThread", "cannot fail (pseudo handle)"},
    {"GetCurrentThreadId", "cannot fail"},
    {"GetLastError", "cannot fail"},
    {"SetLastError", "cannot fail"},
    {"Sleep", "cannot fail"},
    {"ReleaseMutex", "cannot fail on a mutex the calling thread holds"},
    {"InitializeCriticalSection", "cannot fail since Windows Vista"},
    {"EnterCriticalSection", "cannot fail since Windows Vista"},
    {"LeaveCriticalSection", "cannot fail"},
    {"DeleteCriticalSection", "cannot fail"},
    {"TryEnterCriticalSection", "runtime support (threads): not called by the library's code"},
    {"OutputDebugStringW", "cannot fail (no result)"},
    {"OutputDebugStringA", "cannot fail (no result)"},
    {"PathFindExtensionW", "cannot fail (a pointer into its argument)"},
    {"PathFindFileNameW", "cannot fail (a pointer into its argument)"},
    {"GetNativeSystemInfo", "cannot fail (no result; reached through GetProcAddress)"},
    {"IsDBCSLeadByteEx", "cannot fail"},
    // The runtime's own support code linked into the DLL (thread emulation,
    // exception unwinding, start-up): the library's code never calls these,
    // and where the runtime does, a failure ends the process by design.
    {"AddVectoredExceptionHandler", "runtime support: start-up"},
    {"RemoveVectoredExceptionHandler", "runtime support: start-up"},
    {"CreateEventA", "runtime support (threads); its failure aborts"},
    {"CreateSemaphoreA", "runtime support (threads); its failure aborts"},
    {"DuplicateHandle", "runtime support (threads)"},
    {"GetHandleInformation", "runtime support (threads)"},
    {"GetProcessAffinityMask", "runtime support (threads)"},
    {"SetProcessAffinityMask", "runtime support (threads)"},
    {"GetThreadContext", "runtime support (threads)"},
    {"SetThreadContext", "runtime support (threads)"},
    {"GetThreadPriority", "runtime support (threads)"},
    {"SetThreadPriority", "runtime support (threads)"},
    {"ResumeThread", "runtime support (threads)"},
    {"SuspendThread", "runtime support (threads)"},
    {"ReleaseSemaphore", "runtime support (threads)"},
    {"ResetEvent", "runtime support (threads)"},
    {"SetEvent", "runtime support (threads)"},
    {"WaitForMultipleObjects", "runtime support (threads)"},
    {"TlsAlloc", "runtime support: start-up; its failure aborts"},
    {"TlsGetValue", "runtime support (threads)"},
    {"TlsSetValue", "runtime support (threads)"},
    {"IsDebuggerPresent", "runtime support (abort)"},
    {"RaiseException", "runtime support (exceptions); does not return"},
    {"RtlCaptureContext", "runtime support (exceptions)"},
    {"RtlLookupFunctionEntry", "runtime support (exceptions)"},
    {"RtlUnwindEx", "runtime support (exceptions); does not return"},
    {"RtlVirtualUnwind", "runtime support (exceptions)"},
    {"RtlPcToFileHeader", "runtime support (exceptions)"},
    {"RtlUnwind", "runtime support (exceptions); does not return"},
    {"VirtualProtect", "runtime support: start-up relocations; its failure aborts"},
    {"VirtualQuery",
     "runtime support: start-up relocations; its failure aborts (the decoders also ask it for "
     "the pages a text longer than 2 Mi units lies in, which bound its block; where it cannot tell, "
     "the text is counted whole first)"},
    {"LoadLibraryA", "runtime support: start-up (unwinder registration)"},
    {"LoadLibraryW", "runtime support: start-up (unwinder registration)"},
    {"GetModuleHandleA", "runtime support: start-up (unwinder registration)"},
    {"DeleteCriticalSection", "cannot fail"},
    {"_time64", "cannot fail (reads the clock)"},
    {"_snwprintf", "variadic; only the library's fixed formats into fixed buffers"},
    {"_snprintf", "variadic; only the library's fixed formats into fixed buffers"},
    {"fprintf", "runtime support (error reports before abort)"},
    {"printf", "runtime support (error reports before abort)"},
    {"vfprintf", "runtime support (error reports before abort)"},
    {"fputs", "runtime support (error reports before abort)"},
    {"fputc", "runtime support (libstdc++'s own error reports): not called by the library's code"},
    {"_strdup", "runtime support (libstdc++'s locale set-up): not called by the library's code"},
    {"abort", "ends the process"},
    {"exit", "ends the process"},
    {"_amsg_exit", "ends the process"},
    {"_initterm", "runtime support: start-up"},
    {"_lock", "runtime support"},
    {"_unlock", "runtime support"},
    {"_beginthreadex", "runtime support (threads); the library starts none"},
    {"_endthreadex", "runtime support (threads); the library starts none"},
    {"_setjmp3", "runtime support"},
    {"_setjmp", "runtime support"},
    {"longjmp", "runtime support"},
    {"_read", "runtime support"},
    {"_close", "runtime support"},
    {"__doserrno", "cannot fail (error variable)"},
    {"_errno", "cannot fail (error variable)"},
    {"__mb_cur_max", "data"},
    {"___mb_cur_max_func", "cannot fail (data)"},
    {"___lc_codepage_func", "cannot fail (data)"},
    {"_iob", "data"},
    {"__iob_func", "cannot fail (data)"},
    {"__acrt_iob_func", "cannot fail (data)"},
    {"__C_specific_handler", "runtime support (exceptions)"},
    {"setlocale", "runtime support (exceptions' text)"},
    {"localeconv", "runtime support"},
    {"strerror", "runtime support (error reports)"},
    {"_ultoa", "cannot fail"},
    {"_fileno", "cannot fail on the library's own open stream"},
    {"_get_osfhandle", "cannot fail on the descriptor of the library's own open stream"},
    {"iswalnum", "cannot fail"},
    {"wcscspn", "cannot fail"},
    {"atoi", "cannot fail"},
    {"_wtol", "cannot fail"},
    {"_wcsicmp", "cannot fail"},
    {"_wcsnicmp", "cannot fail"},
    {"memchr", "cannot fail"},
    {"memcmp", "cannot fail"},
    {"memcpy", "cannot fail"},
    {"memmove", "cannot fail"},
    {"memset", "cannot fail"},
    {"strchr", "cannot fail"},
    {"strcmp", "cannot fail"},
    {"strlen", "cannot fail"},
    {"strncmp", "cannot fail"},
    {"wcschr", "cannot fail"},
    {"wcscmp", "cannot fail"},
    {"wcscpy", "cannot fail"},
    {"wcslen", "cannot fail"},
    {"wcsncmp", "cannot fail"},
    {"wcsncpy", "cannot fail"},
    {"wcsrchr", "cannot fail"},
    {"wcsnlen", "cannot fail"},
    {"strnlen", "cannot fail"},
    {"signal", "runtime support"},
    {"fwrite_unlocked", "runtime support"},
    {"calloc_crt", "runtime support"},
    {"_onexit", "runtime support: start-up"},
    {"__dllonexit", "runtime support: start-up"},
    {"_fmode", "data"},
    {"_commode", "data"},
};

}  // namespace inject

#endif  // KORA_TESTS_INJECTOR_IMPORT_TABLE_H

// The hooks and the table behind inject.h.
#include "inject.h"

#ifndef PSAPI_VERSION
#  define PSAPI_VERSION 1  // GetMappedFileNameW by its own name, as the library imports it
#endif
#include <windows.h>
#include <wininet.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <io.h>
#include <time.h>
#include <wchar.h>

#include <type_traits>

// Only for decltype: the routine is looked up in ntdll.dll at run time. The
// runtime's checked functions (_waccess_s, _localtime64_s) are looked up in
// msvcrt.dll by the runtime's own stubs, also through GetProcAddress.
extern "C" LONG WINAPI RtlGetVersion(OSVERSIONINFOEXW* info);

namespace inject {
namespace {

// --- The table ------------------------------------------------------------------
//
// X(dll, name, hook, failure, error, errno, modes)
//   hook: G (generic: counts, fails with `failure` after setting `error`
//   as last error and errno, else calls through) or S (the hand-written
//   Hook_<name> below: handle and block accounting, partial modes).
//   modes: bits of the partial modes.
#define M(m) (1u << (m))
// One list feeds both enum Id and g_entries, so a line's position is its identifier and the two
// cannot drift apart. A new G line needs only a signature that Generic can match, while a new S
// line also needs a Hook_ function of the same name. A failure of -1 together with an error of 0
// marks a closing function; -1 with a real error, as for fclose or CreateFileW, is an ordinary
// failure.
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
  X("msvcrt.dll", _wfsopen, S, 0, ERROR_ACCESS_DENIED, EACCES, 0)                               \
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
  // Compared exactly, case included, with the import name found in the DLL.
  const char* name;
  const char* why;
};
// Install searches this list for an import that has no line in the table. An import found here
// keeps its original address, takes no call number and is reported by Table with its reason.
// Lookup stops at the first match.
const LeftOut kLeftOut[] = {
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
    {"LocalSize", "cannot fail on the library's own blocks"},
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
     "runtime support: start-up relocations; its failure aborts (the decoders' bound on a long "
     "text also asks it: its failure sends the text the whole-text way, tested by the codec tests)"},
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

// Index of each table line, in the order of KORA_IMPORTS. kLines comes last and therefore equals
// the number of lines; it sizes g_entries and g_sticky and bounds the accessors at the end.
enum Id {
#define X(dll, name, hook, fail, err, eno, modes) k_##name,
  KORA_IMPORTS(X)
#undef X
      kLines
};

// One line of the table. The first fields are fixed when the program is built; real and imported
// are filled in by Install or Hook_GetProcAddress, and reached and reachedModes gather coverage
// over all runs, since Arm does not clear them.
struct Entry {
  // Used for reporting in Table only; matching goes by function name alone.
  const char* dll;
  const char* name;
  void* hook;
  // Wide enough for a pointer or an integer result; FailWith narrows it to the function's own
  // type. For RtlGetVersion, 0xC0000001 becomes the negative LONG -1073741823.
  intptr_t failure;
  DWORD error;
  // 0 means that the function does not report through errno, and SetErrors then leaves errno
  // alone.
  int errnoValue;
  // Bits 1u << mode for the partial modes the hook carries out; plain failure is not listed here,
  // see CanFail.
  unsigned modes;
  const char* failureText;
  const char* errorText;
  // Null until the function is found in the import table or looked up by name; Real must not be
  // used before that.
  void* real;
  bool imported;
  // Set by GateAt. Most closing hooks do not pass the gate, so it stays false for them.
  bool reached;
  // Filled only through MarkReached, by the caller that knows which mode a run really tested.
  unsigned reachedModes;
};
// Declared ahead because the hooks below read the table, while its initializer needs the addresses
// of those same hooks.
extern Entry g_entries[kLines];

// --- Arming -------------------------------------------------------------------------

volatile DWORD g_thread = 0;
// Calls counted since the last Arm. The counters need no lock, because GateAt changes them only on
// the armed thread.
long g_calls = 0;
int g_lastLine = -1;  // the line of the last counted call
// Number of the call to disturb, counted from 1. With 0 no call ever matches, which is what a
// recording run uses.
long g_at = 0;
// Line that took the fault, or -1 while none has; later sticky results do not change it.
int g_faultLine = -1;
Mode g_mode = kFail;
bool g_delivered = false;
// A depth and not a flag, so that Pause objects may be nested.
int g_paused = 0;
int g_sticky[kLines];  // -1, or the mode every later call of the line takes
// 1048576 calls. Later calls of a longer run are still counted and can still be failed, but their
// line and call site are not kept.
const long kRecorded = 1 << 20;
// Index n - 1 holds the line of call n. A line number fits easily in a short.
short g_ids[kRecorded];
const void* g_sites[kRecorded];  // the library's call site of each call
bool g_recording = false;

// Thread 0 means disarmed, since Windows gives no thread that id. Calls from other threads pass
// through uncounted, which keeps the numbering the same from run to run as far as the armed thread
// itself behaves the same.
bool ArmedHere() { return g_thread != 0 && g_thread == GetCurrentThreadId() && g_paused == 0; }

// Counts one call of line `id`; the mode it is to take, or -1 to pass.
int GateAt(int id, const void* site) {
  // Calls outside the armed thread or under a Pause take no number, so they cannot shift the
  // position of the call to be disturbed.
  if (!ArmedHere()) return -1;
  // With Arm(3, kShort), calls 1 and 2 return -1, call 3 returns kShort and call 4 returns -1
  // again. The number is taken before any fault is decided, so recording runs and fault runs count
  // alike.
  const long n = ++g_calls;
  if (g_recording && n <= kRecorded) {
    g_ids[n - 1] = static_cast<short>(id);
    g_sites[n - 1] = site;
  }
  g_entries[id].reached = true;
  // Track reads this right after the gate, on the same thread, to name the function that allocated
  // a block.
  g_lastLine = id;
  // Comes before the test of the number, because a sticky line must keep answering after the
  // chosen call has gone by.
  if (g_sticky[id] >= 0) return g_sticky[id];
  if (n != g_at) return -1;
  // Set as soon as the chosen call is reached, whether or not its hook knows the mode. A hook
  // passes an unknown mode through to the real function, so the mode should be taken from ModesOf
  // for that line.
  g_delivered = true;
  g_faultLine = id;
  // From here on each read of this line is cut to one byte, so that the caller has to gather the
  // whole answer in tiny pieces.
  if (g_mode == kOneByte) g_sticky[id] = kOneByte;
  // The chosen call itself still delivers something, and every later call of the same line fails:
  // a transfer that breaks off after it has begun.
  if (g_mode == kCutAfter) g_sticky[id] = kFail;
  return g_mode;
}

// The hook's own return address is the library's call site.
#define Gate(id) GateAt((id), __builtin_return_address(0))

// Last error is written after errno, so that nothing done to reach errno can replace it. Table
// lines whose errno is 0 set only the last error.
void SetErrors(int id) {
  const Entry& e = g_entries[id];
  if (e.errnoValue) {
    errno = e.errnoValue;
    _doserrno = e.error;
  }
  SetLastError(e.error);
}

// Turns the stored number into the result type R. A failure of -1 becomes INVALID_HANDLE_VALUE for
// CreateFileW and 0xFFFFFFFF for GetFileSize; 0 becomes a null pointer for malloc. Pointers and
// integers need different casts, and if constexpr compiles just the one that is valid for R.
template <typename R>
R FailWith(int id) {
  SetErrors(id);
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(g_entries[id].failure);
  } else {
    return static_cast<R>(g_entries[id].failure);
  }
}

// F must be the exact function type, calling convention included: the table holds a bare address
// and nothing checks the cast.
template <typename F>
F Real(int id) {
  return reinterpret_cast<F>(g_entries[id].real);
}

// --- Books: handles and blocks --------------------------------------------------------

enum Kind { kFile, kProcess, kSnapshot, kFind, kModule, kRegKey, kInternet, kStream, kKinds };
// In the order of enum Kind; OpenHandles indexes it by kind.
const char* const kKindNames[kKinds] = {"file",   "process", "snapshot", "find",
                                        "module", "registry key", "internet", "stream"};

// The kind is stored beside the value because different kinds come from different functions and
// may share the same number.
struct OpenHandle {
  uintptr_t value;
  int kind;
};
const int kMaxOpen = 1024;
// The first g_openCount entries are in use, in no lasting order. The same value may stand here
// more than once: a module loaded twice has two entries and needs two FreeLibrary calls to clear
// them.
OpenHandle g_open[kMaxOpen];
int g_openCount = 0;
int g_openLost = 0;  // past the table: counted as open for good

volatile LONG g_lock = 0;
// Guards the handle list and the block set, which other threads may reach through the closing
// hooks. It is not reentrant: a function that holds it must not call Opened, Closed, Track or
// Untrack, or it would wait for itself forever.
struct SpinLock {
  SpinLock() {
    while (InterlockedCompareExchange(&g_lock, 1, 0) != 0) Sleep(0);
  }
  ~SpinLock() { InterlockedExchange(&g_lock, 0); }
};

// Books a handle only when it was obtained on the armed thread and outside a Pause. The callers
// test for success first, because the failure value differs: INVALID_HANDLE_VALUE for files,
// snapshots and searches, null for the rest.
void Opened(int kind, const void* h) {
  if (!ArmedHere()) return;
  SpinLock lock;
  if (g_openCount == kMaxOpen) {
    ++g_openLost;
    return;
  }
  g_open[g_openCount++] = OpenHandle{reinterpret_cast<uintptr_t>(h), kind};
}

// Closing kinds: CloseHandle closes files, process handles and snapshots.
void Closed(unsigned kindMask, const void* h) {
  // No test of ArmedHere here: a handle opened in the armed run may be closed by another thread or
  // after Disarm, and must still leave the list. A handle that was never booked is simply not
  // found.
  SpinLock lock;
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  for (int i = g_openCount - 1; i >= 0; --i) {
    // The kind must match as well as the value, so closing a search cannot strike out a file
    // handle with the same number.
    if (g_open[i].value == v && (kindMask & (1u << g_open[i].kind))) {
      // The last entry fills the gap. Closing A in A, B, C leaves C, B. One entry goes per close,
      // which keeps repeated module references counted correctly.
      g_open[i] = g_open[--g_openCount];
      return;
    }
  }
}

// Live blocks: an open-addressing set (the hooks must not allocate).
const size_t kSlots = size_t(1) << 18;
// Zero marks an empty slot, so a null block can never be stored. Arm does not clear the set;
// blocks are told apart by serial and not by run.
uintptr_t g_slots[kSlots];
struct BlockInfo {
  long serial;  // order of allocation over the whole program
  long call;    // the armed run's call that allocated it
  int line;     // its function
};
// Runs parallel to g_slots: the entry at i describes the block at i, and the two must move
// together. An entry whose slot is empty is stale.
BlockInfo g_info[kSlots];
long g_serial = 0;
long g_live = 0;

// The shift drops the three low bits, which carry no information for blocks aligned to 8 bytes.
// Multiplying by an odd number and masking keeps the low 18 bits distinct, so aligned blocks less
// than 2 MB apart start at different slots. The product is formed before the mask is applied.
size_t SlotOf(uintptr_t p) { return (p >> 3) * 2654435761u & (kSlots - 1); }

// Adds a block by linear probing. Blocks allocated while disarmed, paused or on another thread
// stay out, so later reports show only what the armed thread allocated.
void Track(const void* block) {
  if (!block || !ArmedHere()) return;
  SpinLock lock;
  // At most half of the slots, 131072, are filled. Probing in Track and Untrack ends only at an
  // empty slot or a match, so free slots must always remain. A block beyond the limit goes
  // uncounted.
  if (static_cast<size_t>(g_live) >= kSlots / 2) return;
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  size_t i = SlotOf(p);
  while (g_slots[i] != 0) {
    // An address already present keeps its first record and its serial, and g_live does not
    // change.
    if (g_slots[i] == p) return;
    i = (i + 1) & (kSlots - 1);
  }
  g_slots[i] = p;
  g_info[i] = BlockInfo{++g_serial, g_calls, g_lastLine};
  ++g_live;
}

// Removes a block and tells whether it was known. Like Closed it works on any thread and while
// disarmed, because a block may be freed long after its run.
bool Untrack(const void* block) {
  if (!block) return false;
  SpinLock lock;
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  size_t i = SlotOf(p);
  while (g_slots[i] != 0 && g_slots[i] != p) i = (i + 1) & (kSlots - 1);
  if (g_slots[i] == 0) return false;
  // The slot cannot just be emptied: a lookup stops at the first empty slot and would lose blocks
  // that had been pushed past this one. The loop moves such blocks back until the run of filled
  // slots ends.
  size_t hole = i;
  size_t j = i;
  for (;;) {
    j = (j + 1) & (kSlots - 1);
    if (g_slots[j] == 0) break;
    const size_t home = SlotOf(g_slots[j]);
    // True when the block at j has its home after the hole and up to j, counted around the end of
    // the array; a lookup for it never crosses the hole, so it stays. With the hole at 5 and j at
    // 6, home 6 stays and home 5 moves back. With the hole at 262143 and j at 0, home 0 stays and
    // home 262143 moves.
    const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!between) {
      g_slots[hole] = g_slots[j];
      g_info[hole] = g_info[j];
      // Moving the block leaves its old slot as the new hole, which the rest of the run may have
      // to fill in turn.
      hole = j;
    }
  }
  // Only the final hole is emptied, after everything that had to move has moved.
  g_slots[hole] = 0;
  --g_live;
  return true;
}

// --- Generic hooks ---------------------------------------------------------------------

template <int Id, typename F>
struct Generic;

// Takes result and parameter types from the function pointer, so a G line needs no code of its
// own. A variadic function does not match A... and cannot be hooked this way. Every mode but kFail
// passes through, in keeping with the 0 in the modes column of the G lines.
template <int Id, typename R, typename... A>
struct Generic<Id, R(WINAPI*)(A...)> {
  static R WINAPI Hook(A... a) {
    if (Gate(Id) == kFail) return FailWith<R>(Id);
    return Real<R(WINAPI*)(A...)>(Id)(a...);
  }
};

#if defined(__i386__)
// On 32-bit x86 WINAPI and __cdecl are different function types and each needs its own hook. On
// x64 the two are the same type, and this second specialization would define the first one again.
template <int Id, typename R, typename... A>
struct Generic<Id, R(__cdecl*)(A...)> {
  static R __cdecl Hook(A... a) {
    if (Gate(Id) == kFail) return FailWith<R>(Id);
    return Real<R(__cdecl*)(A...)>(Id)(a...);
  }
};
#endif

// --- Hand-written hooks ----------------------------------------------------------------

#define REAL(name) Real<decltype(&::name)>(k_##name)

// The usual shape of an opening hook: the gate comes before the real call, so a simulated failure
// leaves nothing open behind it, and a handle is booked only after real success. Registry
// functions return the error code itself.
LSTATUS WINAPI Hook_RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD options, REGSAM sam, PHKEY out) {
  if (Gate(k_RegOpenKeyExW) == kFail) {
    SetErrors(k_RegOpenKeyExW);
    return ERROR_ACCESS_DENIED;
  }
  const LSTATUS s = REAL(RegOpenKeyExW)(key, sub, options, sam, out);
  if (s == ERROR_SUCCESS && out) Opened(kRegKey, *out);
  return s;
}

LSTATUS WINAPI Hook_RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size) {
  const int m = Gate(k_RegQueryValueExW);
  if (m == kFail) {
    SetErrors(k_RegQueryValueExW);
    return ERROR_FILE_NOT_FOUND;
  }
  if (m == kSize && size) {
    // The value grew: more than the buffer holds, nothing copied.
    DWORD real = 0;
    // Asks with no data buffer, so the caller's buffer stays untouched and only the true size
    // comes back. A 12-byte value read into a 20-byte buffer reports 84. The sum exceeds both
    // sizes, so the caller has to grow its buffer; the mode is not sticky, so the next try goes
    // through.
    REAL(RegQueryValueExW)(key, name, reserved, type, nullptr, &real);
    *size = (real > *size ? real : *size) + 64;
    return ERROR_MORE_DATA;
  }
  return REAL(RegQueryValueExW)(key, name, reserved, type, data, size);
}

// Closing hooks other than fclose skip the gate. They take no call number and cannot be chosen for
// a fault.
LSTATUS WINAPI Hook_RegCloseKey(HKEY key) {
  const LSTATUS s = REAL(RegCloseKey)(key);
  Closed(1u << kRegKey, key);
  return s;
}

// One function closes three kinds, so the mask has three bits: 1 | 2 | 4 = 7. Search handles are
// not among them, as they belong to FindClose.
BOOL WINAPI Hook_CloseHandle(HANDLE h) {
  const BOOL ok = REAL(CloseHandle)(h);
  Closed(1u << kFile | 1u << kProcess | 1u << kSnapshot, h);
  return ok;
}

HANDLE WINAPI Hook_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE templ) {
  if (Gate(k_CreateFileW) == kFail) return FailWith<HANDLE>(k_CreateFileW);
  HANDLE h = REAL(CreateFileW)(path, access, share, sa, disposition, flags, templ);
  // CreateFileW signals failure by INVALID_HANDLE_VALUE and not by null, unlike OpenProcess below.
  if (h != INVALID_HANDLE_VALUE) Opened(kFile, h);
  return h;
}

HANDLE WINAPI Hook_CreateToolhelp32Snapshot(DWORD flags, DWORD pid) {
  if (Gate(k_CreateToolhelp32Snapshot) == kFail)
    return FailWith<HANDLE>(k_CreateToolhelp32Snapshot);
  HANDLE h = REAL(CreateToolhelp32Snapshot)(flags, pid);
  if (h != INVALID_HANDLE_VALUE) Opened(kSnapshot, h);
  return h;
}

HANDLE WINAPI Hook_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (Gate(k_FindFirstFileW) == kFail) return FailWith<HANDLE>(k_FindFirstFileW);
  HANDLE h = REAL(FindFirstFileW)(pattern, data);
  if (h != INVALID_HANDLE_VALUE) Opened(kFind, h);
  return h;
}

BOOL WINAPI Hook_FindClose(HANDLE h) {
  const BOOL ok = REAL(FindClose)(h);
  Closed(1u << kFind, h);
  return ok;
}

DWORD WINAPI Hook_FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                 LPWSTR buffer, DWORD size, va_list* args) {
  if (Gate(k_FormatMessageW) == kFail) return FailWith<DWORD>(k_FormatMessageW);
  const DWORD n = REAL(FormatMessageW)(flags, source, id, language, buffer, size, args);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // which Windows fills with a block to be released by LocalFree. Windows allocates it without
  // passing Hook_LocalAlloc, so it has to be tracked here or a missing LocalFree would go
  // unnoticed.
  if (n && (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer)
    Track(*reinterpret_cast<void**>(buffer));
  return n;
}

BOOL WINAPI Hook_FreeLibrary(HMODULE m) {
  const BOOL ok = REAL(FreeLibrary)(m);
  Closed(1u << kModule, m);
  return ok;
}

DWORD WINAPI Hook_GetLogicalDriveStringsW(DWORD n, LPWSTR buffer) {
  const int m = Gate(k_GetLogicalDriveStringsW);
  if (m == kFail) return FailWith<DWORD>(k_GetLogicalDriveStringsW);
  // The size needed includes the final terminator: three drives give 3 * 4 + 1 = 13. A caller with
  // room for 13 is told 17, as if a fourth drive were there. A call with n = 0 only asks for the
  // size and gets the true answer.
  const DWORD need = REAL(GetLogicalDriveStringsW)(0, nullptr);
  // A drive appeared since the caller asked for the size: the answer is the
  // size now needed, the buffer is not filled.
  if (m == kSize && n > 0) return (need > n ? need : n) + 4;
  return REAL(GetLogicalDriveStringsW)(n, buffer);
}

DWORD WINAPI Hook_GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD n) {
  const int m = Gate(k_GetModuleFileNameW);
  if (m == kFail) return FailWith<DWORD>(k_GetModuleFileNameW);
  const DWORD got = REAL(GetModuleFileNameW)(module, buffer, n);
  if (m == kSize && got > 0 && n > 0) {
    // A path longer than the buffer: as Windows does, n - 1 characters and
    // the terminator, the result n and ERROR_INSUFFICIENT_BUFFER.
    for (DWORD i = got; i + 1 < n; ++i) buffer[i] = L'x';
    // With n = 260 and a path of 20 characters, positions 20 to 258 become x and 259 the
    // terminator. A result equal to n is the sign of truncation that the caller has to notice.
    buffer[n - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return n;
  }
  return got;
}

BOOL WINAPI Hook_GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* out) {
  if (Gate(k_GetModuleHandleExW) == kFail) {
    // The output is cleared as well, so a caller that ignores the result meets null and not a
    // leftover handle.
    if (out) *out = nullptr;
    return FailWith<BOOL>(k_GetModuleHandleExW);
  }
  const BOOL ok = REAL(GetModuleHandleExW)(flags, name, out);
  // A reference taken from an address is the logger's documented pin of a
  // calling module (kept for good); every other one must be given back.
  if (ok && out && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) &&
      !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS))
    Opened(kModule, *out);
  return ok;
}

// Books one module reference for each successful load, to be matched by FreeLibrary; loading the
// same module again adds a second entry with the same value.
HMODULE WINAPI Hook_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  if (Gate(k_LoadLibraryExW) == kFail) return FailWith<HMODULE>(k_LoadLibraryExW);
  HMODULE m = REAL(LoadLibraryExW)(name, file, flags);
  if (m) Opened(kModule, m);
  return m;
}

HLOCAL WINAPI Hook_LocalAlloc(UINT flags, SIZE_T n) {
  if (Gate(k_LocalAlloc) == kFail) return FailWith<HLOCAL>(k_LocalAlloc);
  HLOCAL h = REAL(LocalAlloc)(flags, n);
  Track(h);
  return h;
}

HLOCAL WINAPI Hook_LocalReAlloc(HLOCAL h, SIZE_T n, UINT flags) {
  if (Gate(k_LocalReAlloc) == kFail) return FailWith<HLOCAL>(k_LocalReAlloc);
  HLOCAL moved = REAL(LocalReAlloc)(h, n, flags);
  // A block resized in place keeps its record and its serial. If it moved, the new address is
  // tracked only when the old one was, so blocks from outside the armed run do not slip in. On
  // failure the old block is still valid and its record stays.
  if (moved && moved != h && Untrack(h)) Track(moved);
  return moved;
}

HLOCAL WINAPI Hook_LocalFree(HLOCAL h) {
  // Removed before the real release: once freed, the address may be handed out again, and removing
  // it afterwards could strike out the new owner's block.
  Untrack(h);
  return REAL(LocalFree)(h);
}

HANDLE WINAPI Hook_OpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  if (Gate(k_OpenProcess) == kFail) return FailWith<HANDLE>(k_OpenProcess);
  HANDLE h = REAL(OpenProcess)(access, inherit, pid);
  if (h) Opened(kProcess, h);
  return h;
}

DWORD WINAPI Hook_QueryDosDeviceW(LPCWSTR device, LPWSTR target, DWORD n) {
  const int m = Gate(k_QueryDosDeviceW);
  if (m == kFail) return FailWith<DWORD>(k_QueryDosDeviceW);
  // This function gives no needed size, just 0 and the error, so the caller has to choose a larger
  // buffer by itself.
  if (m == kSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return REAL(QueryDosDeviceW)(device, target, n);
}

BOOL WINAPI Hook_ReadFile(HANDLE h, LPVOID buffer, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
  const int m = Gate(k_ReadFile);
  if (m == kFail) {
    if (got) *got = 0;
    return FailWith<BOOL>(k_ReadFile);
  }
  // A request for 4096 bytes reads at most 2048 and still succeeds, so the caller has to go by the
  // count it gets back. A request for one byte stays whole, as half of it would be nothing and
  // look like the end of the file.
  if (m == kShort && n > 1) n /= 2;
  return REAL(ReadFile)(h, buffer, n, got, ov);
}

FILE* __cdecl Hook__wfsopen(const wchar_t* path, const wchar_t* mode, int share) {
  if (Gate(k__wfsopen) == kFail) return FailWith<FILE*>(k__wfsopen);
  FILE* f = REAL(_wfsopen)(path, mode, share);
  if (f) Opened(kStream, f);
  return f;
}

size_t __cdecl Hook_fwrite(const void* p, size_t size, size_t count, FILE* f) {
  const int m = Gate(k_fwrite);
  if (m == kFail) return FailWith<size_t>(k_fwrite);
  if (m == kShort && count > 0 && size > 0) {
    // The disk fills after half of it (at least nothing of the last item).
    const size_t part = count > 1 ? count / 2 : 0;
    size_t done = part ? REAL(fwrite)(p, size, part, f) : 0;
    // A single item has no whole half, so half of its bytes are written and 0 items are reported:
    // one item of 10 bytes leaves 5 in the stream. Ten items would write and report 5. One item of
    // one byte writes nothing.
    if (part == 0 && size > 1) REAL(fwrite)(p, 1, size / 2, f);
    SetErrors(k_fwrite);
    return done;
  }
  return REAL(fwrite)(p, size, count, f);
}

int __cdecl Hook_fclose(FILE* f) {
  const int m = Gate(k_fclose);
  // Closed for real in either case. A simulated failure must not leave the stream open, or the
  // books would show a leak that the library did not cause.
  const int r = REAL(fclose)(f);
  Closed(1u << kStream, f);
  if (m == kFail) {
    // The stream is closed all the same; what it still held was not written.
    SetErrors(k_fclose);
    return EOF;
  }
  return r;
}

// Overloaded in C++ (the secure template forms): typed by hand.
errno_t __cdecl Hook__wcslwr_s(wchar_t* s, size_t n) {
  // The text is left unconverted on failure. These functions return the error code itself, so the
  // result is EINVAL and not a null or a -1.
  if (Gate(k__wcslwr_s) == kFail) return FailWith<errno_t>(k__wcslwr_s);
  return Real<errno_t(__cdecl*)(wchar_t*, size_t)>(k__wcslwr_s)(s, n);
}

errno_t __cdecl Hook__wcsupr_s(wchar_t* s, size_t n) {
  if (Gate(k__wcsupr_s) == kFail) return FailWith<errno_t>(k__wcsupr_s);
  return Real<errno_t(__cdecl*)(wchar_t*, size_t)>(k__wcsupr_s)(s, n);
}

// Tracks the result outside any lock of its own; Track ignores null, so a genuine shortage of
// memory needs no separate test here.
void* __cdecl Hook_malloc(size_t n) {
  if (Gate(k_malloc) == kFail) return FailWith<void*>(k_malloc);
  void* p = REAL(malloc)(n);
  Track(p);
  return p;
}

void* __cdecl Hook_calloc(size_t count, size_t size) {
  if (Gate(k_calloc) == kFail) return FailWith<void*>(k_calloc);
  void* p = REAL(calloc)(count, size);
  Track(p);
  return p;
}

void* __cdecl Hook_realloc(void* block, size_t n) {
  // In this runtime a resize to 0 frees the block. It is treated like free: it passes no gate,
  // takes no call number and only leaves the books.
  if (block && n == 0) {
    Untrack(block);
    return REAL(realloc)(block, 0);
  }
  if (Gate(k_realloc) == kFail) return FailWith<void*>(k_realloc);
  void* p = REAL(realloc)(block, n);
  if (p) {
    // A successful realloc gives the block a new record even when it stayed in place, so its
    // serial and function are those of the latest resize. A null block means a fresh allocation
    // and is tracked like malloc; a block that was unknown before stays unknown.
    const bool was = Untrack(block);
    if (was || !block) Track(p);
  }
  return p;
}

void __cdecl Hook_free(void* p) {
  // Before the real free, for the same reason as in Hook_LocalFree.
  Untrack(p);
  REAL(free)(p);
}

HINTERNET WINAPI Hook_HttpOpenRequestW(HINTERNET c, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                       LPCWSTR referrer, LPCWSTR* types, DWORD flags,
                                       DWORD_PTR context) {
  if (Gate(k_HttpOpenRequestW) == kFail) return FailWith<HINTERNET>(k_HttpOpenRequestW);
  HINTERNET h = REAL(HttpOpenRequestW)(c, verb, object, version, referrer, types, flags, context);
  if (h) Opened(kInternet, h);
  return h;
}

BOOL WINAPI Hook_HttpQueryInfoW(HINTERNET h, DWORD level, LPVOID buffer, LPDWORD size,
                                LPDWORD index) {
  const int m = Gate(k_HttpQueryInfoW);
  if (m == kFail) return FailWith<BOOL>(k_HttpQueryInfoW);
  if (m == kSize && size) {
    // The answer does not fit: the size needed, nothing copied.
    *size = *size + 2;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return REAL(HttpQueryInfoW)(h, level, buffer, size, index);
}

// Session, connection and request handles all share the kind kInternet, so this one hook closes
// any of the three.
BOOL WINAPI Hook_InternetCloseHandle(HINTERNET h) {
  const BOOL ok = REAL(InternetCloseHandle)(h);
  Closed(1u << kInternet, h);
  return ok;
}

HINTERNET WINAPI Hook_InternetConnectW(HINTERNET root, LPCWSTR server, INTERNET_PORT port,
                                       LPCWSTR user, LPCWSTR password, DWORD service, DWORD flags,
                                       DWORD_PTR context) {
  if (Gate(k_InternetConnectW) == kFail) return FailWith<HINTERNET>(k_InternetConnectW);
  HINTERNET h = REAL(InternetConnectW)(root, server, port, user, password, service, flags, context);
  if (h) Opened(kInternet, h);
  return h;
}

HINTERNET WINAPI Hook_InternetOpenW(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass,
                                    DWORD flags) {
  if (Gate(k_InternetOpenW) == kFail) return FailWith<HINTERNET>(k_InternetOpenW);
  HINTERNET h = REAL(InternetOpenW)(agent, access, proxy, bypass, flags);
  if (h) Opened(kInternet, h);
  return h;
}

BOOL WINAPI Hook_InternetReadFile(HINTERNET h, LPVOID buffer, DWORD n, LPDWORD got) {
  const int m = Gate(k_InternetReadFile);
  if (m == kFail) {
    if (got) *got = 0;
    return FailWith<BOOL>(k_InternetReadFile);
  }
  // Both modes give at most one byte at this call; they differ in what GateAt makes sticky
  // afterwards. In kOneByte later reads also come here and are cut, in kCutAfter they arrive as
  // kFail above.
  if ((m == kOneByte || m == kCutAfter) && n > 1) n = 1;
  return REAL(InternetReadFile)(h, buffer, n, got);
}

BOOL WINAPI Hook_InternetWriteFile(HINTERNET h, LPCVOID buffer, DWORD n, LPDWORD written) {
  const int m = Gate(k_InternetWriteFile);
  if (m == kFail) {
    if (written) *written = 0;
    return FailWith<BOOL>(k_InternetWriteFile);
  }
  // The call succeeds with half of the data, 1000 bytes becoming 500, and written tells how much
  // went out. The caller has to send the rest itself.
  if (m == kShort && n > 1) n /= 2;
  return REAL(InternetWriteFile)(h, buffer, n, written);
}

// GetProcAddress hands out the table's hook for a routine the table holds.
FARPROC WINAPI Hook_GetProcAddress(HMODULE module, LPCSTR name);

// --- The table itself ------------------------------------------------------------------

// The runtime's functions are __cdecl, the default: the attribute in their
// types adds nothing to a template argument.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define HOOK_G(name) reinterpret_cast<void*>(&Generic<k_##name, decltype(&::name)>::Hook)
// Takes the address of the hook named after the line; a table line marked S without such a
// function does not compile.
#define HOOK_S(name) reinterpret_cast<void*>(&Hook_##name)
// The names, failures and errors are also kept as spelled in the list, for reports. The addresses
// of the real functions start as null and are filled in at run time.
Entry g_entries[kLines] = {
#define X(dll, name, hook, fail, err, eno, modes) \
  {dll, #name, HOOK_##hook(name), (intptr_t)(fail), (DWORD)(err), eno, modes, #fail, #err, nullptr, false, false, 0},
    KORA_IMPORTS(X)
#undef X
};

// Covers routines that the import table does not show, such as RtlGetVersion. The lookup is itself
// a counted call that can fail; the hook it hands out is counted separately whenever it is called.
FARPROC WINAPI Hook_GetProcAddress(HMODULE module, LPCSTR name) {
  if (Gate(k_GetProcAddress) == kFail) return FailWith<FARPROC>(k_GetProcAddress);
  FARPROC p = REAL(GetProcAddress)(module, name);
  // A name below 0x10000 is an ordinal and not a pointer, and strcmp must not read it. Such
  // routines, and those not in the table, are returned unhooked.
  if (!p || reinterpret_cast<uintptr_t>(name) < 0x10000) return p;
  for (Entry& e : g_entries) {
    if (strcmp(e.name, name) == 0) {
      // Stored before the hook is handed out, because the caller may use it at once and the hook
      // needs the real address.
      e.real = reinterpret_cast<void*>(p);
      e.imported = true;
      return reinterpret_cast<FARPROC>(e.hook);
    }
  }
  return p;
}

// Line of an exact function name, or -1. It compares names only, so one line serves a function
// whichever DLL it is imported from.
int FindLine(const char* name) {
  for (int i = 0; i < kLines; ++i)
    if (strcmp(g_entries[i].name, name) == 0) return i;
  return -1;
}

const LeftOut* FindLeftOut(const char* name) {
  for (const LeftOut& l : kLeftOut)
    if (strcmp(l.name, name) == 0) return &l;
  return nullptr;
}

// Names found both in the DLL's import table and in kLeftOut. Install fills it and Table reports
// it.
std::vector<std::string> g_importedLeftOut;

}  // namespace

const char* ModeName(int mode) {
  static const char* const names[kModeCount] = {"fail", "short", "one byte", "cut after",
                                                "size"};
  return mode >= 0 && mode < kModeCount ? names[mode] : "?";
}

// Redirects the imports of the loaded korautils.dll by rewriting the addresses in its import
// table; calls made by the test program itself do not pass the hooks. It goes through all imports
// even after a problem and adds each one to *why, so one run shows everything that is unaccounted
// for. Call it once per load, before Arm: a second pass would read the hook back as the real
// address, and the hook would then call itself.
bool Install(std::string* why) {
  HMODULE dll = GetModuleHandleW(L"korautils.dll");
  if (!dll) {
    *why = "korautils.dll is not loaded";
    return false;
  }
  BYTE* base = reinterpret_cast<BYTE*>(dll);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool complete = true;
  for (const IMAGE_IMPORT_DESCRIPTOR* d =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name; ++d) {
    const char* dllName = reinterpret_cast<const char*>(base + d->Name);
    const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    IMAGE_THUNK_DATA* iat = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    // Names and addresses are two arrays that run in step: entry i of names tells which function
    // the loader put into entry i of iat. A zero entry ends the list.
    for (; names->u1.AddressOfData; ++names, ++iat) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        *why += std::string("import by ordinal from ") + dllName + "\n";
        // An import without a name cannot be matched with the table, so the result is incomplete,
        // but the walk goes on.
        complete = false;
        continue;
      }
      const IMAGE_IMPORT_BY_NAME* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      const int line = FindLine(name);
      // An import that is in neither list makes the result false. A new dependency of the library
      // therefore has to be given a table line or a reason.
      if (line < 0) {
        if (!FindLeftOut(name)) {
          *why += std::string("import ") + dllName + "!" + name +
                  " is neither in the table nor left out with a reason\n";
          complete = false;
        } else {
          g_importedLeftOut.push_back(name);
        }
        continue;
      }
      Entry& e = g_entries[line];
      // The real address has to be saved before the slot is overwritten, as the slot is the only
      // place it is read from.
      e.real = reinterpret_cast<void*>(iat->u1.Function);
      e.imported = true;
      DWORD old = 0;
      // The loader may leave the address table read-only, so the slot is made writable for the one
      // store and then gets its former protection back.
      VirtualProtect(&iat->u1.Function, sizeof(iat->u1.Function), PAGE_READWRITE, &old);
      iat->u1.Function = reinterpret_cast<ULONG_PTR>(e.hook);
      VirtualProtect(&iat->u1.Function, sizeof(iat->u1.Function), old, &old);
    }
  }
  return complete;
}

// Joins the table and the left-out names the DLL really imports into one list for reporting. Call
// it after Install, and after the library has run if routines obtained through GetProcAddress are
// to show as imported.
std::vector<ImportInfo> Table() {
  std::vector<ImportInfo> t;
  for (const Entry& e : g_entries) {
    const bool closing = e.failure == -1 && e.error == 0;
    t.push_back(ImportInfo{e.dll, e.name, !closing, e.failureText, e.errorText, e.modes,
                           closing ? "a close: hooked for the books, never failed" : "",
                           e.imported});
  }
  for (const std::string& name : g_importedLeftOut) {
    // Cannot be null: Install adds a name to this list only after FindLeftOut has found it.
    const LeftOut* l = FindLeftOut(name.c_str());
    t.push_back(ImportInfo{"", l->name, false, "", "", 0, l->why, true});
  }
  return t;
}

// Starts a run on the calling thread. With at = 0 it only counts and records; then each number
// from 1 to Calls() can be armed in turn to disturb that call. The open handles are forgotten, but
// the block set, the serials, the lost handles and the coverage marks carry over. No Pause may be
// alive here: its end would bring the count to -1, and ArmedHere wants exactly 0.
void Arm(long at, Mode mode) {
  {
    SpinLock lock;
    g_openCount = 0;
  }
  g_calls = 0;
  g_at = at;
  g_mode = mode;
  g_delivered = false;
  g_faultLine = -1;
  g_paused = 0;
  // Only a counting run writes the record, so CallAt and SiteAt keep describing it during the
  // fault runs that follow.
  g_recording = at == 0;
  for (int& s : g_sticky) s = -1;
  // Set last, because this is what switches the hooks on; everything they read has been reset by
  // then.
  g_thread = GetCurrentThreadId();
}

// Stops counting and faults but keeps the results, so Calls, Delivered, FaultName and the books
// can be read afterwards. Closing functions go on updating the books.
void Disarm() { g_thread = 0; }
long Calls() { return g_calls; }
bool Delivered() { return g_delivered; }
// Empty when the run ended before it reached the chosen call.
const char* FaultName() { return g_faultLine >= 0 ? g_entries[g_faultLine].name : ""; }

// Numbers start at 1, as in Arm. Only numbers up to Calls() of the last counting run have a
// meaning; beyond that an entry may be zero or left from a longer run.
int CallAt(long n) { return n >= 1 && n <= kRecorded ? g_ids[n - 1] : -1; }
const void* SiteAt(long n) { return n >= 1 && n <= kRecorded ? g_sites[n - 1] : nullptr; }
// The functions that allocate memory directly. FormatMessageW is not among them, although it can
// hand over a block.
bool IsHeapLine(int line) {
  return line == k_malloc || line == k_calloc || line == k_realloc || line == k_LocalAlloc ||
         line == k_LocalReAlloc;
}
// False for the closing functions, which have -1 and no error. fclose also fails with -1 but has
// ERROR_DISK_FULL, so it counts as one that can fail.
bool CanFail(int line) {
  return line >= 0 && line < kLines && !(g_entries[line].failure == -1 && g_entries[line].error == 0);
}
unsigned ModesOf(int line) { return line >= 0 && line < kLines ? g_entries[line].modes : 0; }
const char* NameOf(int line) { return line >= 0 && line < kLines ? g_entries[line].name : "?"; }
// Coverage is kept per line and mode as bits, so marking the same pair twice changes nothing. A
// line out of range, such as the -1 from CallAt, is ignored.
void MarkReached(int line, Mode mode) {
  if (line >= 0 && line < kLines) g_entries[line].reachedModes |= 1u << mode;
}
bool Reached(int line) { return line >= 0 && line < kLines && g_entries[line].reached; }
unsigned ReachedModes(int line) {
  return line >= 0 && line < kLines ? g_entries[line].reachedModes : 0;
}

// Take this before a run and give it to BlocksSince afterwards: blocks with a higher serial that
// are still present were allocated in between and not freed.
long BlockSerial() {
  SpinLock lock;
  return g_serial;
}

// Names up to six live blocks newer than the serial, each with its call number and function, then
// " ..." if there are more. They come in slot order, not in order of allocation. Building the
// string under the lock does not block, since the test program's own allocations do not pass the
// hooks.
std::string BlocksSince(long serial) {
  SpinLock lock;
  std::string s;
  int n = 0;
  for (size_t i = 0; i < kSlots; ++i) {
    if (!g_slots[i] || g_info[i].serial <= serial) continue;
    if (++n > 6) {
      s += " ...";
      break;
    }
    s += " [call " + std::to_string(g_info[i].call) + " " + NameOf(g_info[i].line) + "]";
  }
  return s;
}

// Counts every tracked block that is still live, from all runs together, not just the last one.
long LiveBlocks() {
  SpinLock lock;
  return g_live;
}

// Gives the count per kind, such as "file=2, find=1", or an empty string when nothing is open.
std::string OpenHandles() {
  SpinLock lock;
  int counts[kKinds] = {};
  for (int i = 0; i < g_openCount; ++i) ++counts[g_open[i].kind];
  std::string s;
  for (int k = 0; k < kKinds; ++k)
    if (counts[k]) s += std::string(s.empty() ? "" : ", ") + kKindNames[k] + "=" + std::to_string(counts[k]);
  if (g_openLost) s += " (and " + std::to_string(g_openLost) + " past the table)";
  return s;
}

// Handles that did not fit the list are added and never taken off, so after an overflow the count
// cannot return to zero.
long OpenHandleCount() {
  SpinLock lock;
  return g_openCount + g_openLost;
}

// While at least one Pause lives, the armed thread's calls go through uncounted, and what they
// open or allocate is not booked. Closing and freeing are still noted.
Pause::Pause() { ++g_paused; }
Pause::~Pause() { --g_paused; }

}  // namespace inject

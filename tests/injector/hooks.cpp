// The injector's hooks: the gate every hook passes, the generic hook of a
// G row, the hand-written hook of each S row, and the lines of the table
// they serve.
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

#include "faults/harness.h"
#include "injector/hooks.h"
#include "injector/inject.h"

// Only for decltype: the routine is looked up in ntdll.dll at run time. The
// runtime's checked functions (_waccess_s, _localtime64_s) are looked up in
// msvcrt.dll by the runtime's own stubs, also through GetProcAddress.
extern "C" LONG WINAPI RtlGetVersion(OSVERSIONINFOEXW* info);

namespace inject {
namespace {

// --- The gate ---------------------------------------------------------------------

int g_lastLine = -1;  // the line of the last counted call
int g_faultLine = -1;
Mode g_mode = kFail;
int g_sticky[kLines];  // -1, or the mode every later call of the line takes
const long kRecorded = 1 << 20;
short g_ids[kRecorded];
const void* g_sites[kRecorded];  // the library's call site of each call
bool g_recording = false;

// A persistent fault lasts for the function that took it; for an
// allocation, for every allocation function (memory has run out).
int ClassOf(int id) { return IsHeapLine(id) ? kLines : id; }

}  // namespace

int GateAt(int id, const void* site) {
  if (!faults::Armed()) return -1;
  const bool fault = faults::Next(ClassOf(id));
  const long n = faults::Calls();
  if (g_recording && n <= kRecorded) {
    g_ids[n - 1] = static_cast<short>(id);
    g_sites[n - 1] = site;
  }
  g_entries[id].reached = true;
  g_lastLine = id;
  if (g_sticky[id] >= 0) return g_sticky[id];
  if (!fault) return -1;
  if (g_faultLine >= 0) return g_mode;  // a persistent fault, once more
  g_faultLine = id;
  if (g_mode == kOneByte) g_sticky[id] = kOneByte;
  if (g_mode == kCutAfter) g_sticky[id] = kFail;
  return g_mode;
}

int LastLine() { return g_lastLine; }

void SetErrors(int id) {
  const Entry& e = g_entries[id];
  if (e.errnoValue) {
    errno = e.errnoValue;
    _doserrno = e.error;
  }
  SetLastError(e.error);
}

void Arm(long at, Mode mode, faults::Persistence persistence) {
  ForgetHandles();
  g_mode = mode;
  g_faultLine = -1;
  g_recording = at == 0;
  for (int& s : g_sticky) s = -1;
  faults::Arm(at, persistence);
}

void Disarm() { faults::Disarm(); }
long Calls() { return faults::Calls(); }
bool Delivered() { return faults::Delivered(); }
const char* FaultName() { return g_faultLine >= 0 ? g_entries[g_faultLine].name : ""; }
int CallAt(long n) { return n >= 1 && n <= kRecorded ? g_ids[n - 1] : -1; }
const void* SiteAt(long n) { return n >= 1 && n <= kRecorded ? g_sites[n - 1] : nullptr; }

namespace {

// --- Generic hooks ---------------------------------------------------------------------

template <int Id, typename F>
struct Generic;

template <int Id, typename R, typename... A>
struct Generic<Id, R(WINAPI*)(A...)> {
  static R WINAPI Hook(A... a) {
    if (Gate(Id) == kFail) return FailWith<R>(Id);
    return Real<R(WINAPI*)(A...)>(Id)(a...);
  }
};

#if defined(__i386__)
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
    REAL(RegQueryValueExW)(key, name, reserved, type, nullptr, &real);
    *size = (real > *size ? real : *size) + 64;
    return ERROR_MORE_DATA;
  }
  return REAL(RegQueryValueExW)(key, name, reserved, type, data, size);
}

LSTATUS WINAPI Hook_RegCloseKey(HKEY key) {
  const LSTATUS s = REAL(RegCloseKey)(key);
  Closed(1u << kRegKey, key);
  return s;
}

BOOL WINAPI Hook_CloseHandle(HANDLE h) {
  const BOOL ok = REAL(CloseHandle)(h);
  Closed(1u << kFile | 1u << kProcess | 1u << kSnapshot, h);
  return ok;
}

HANDLE WINAPI Hook_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE templ) {
  if (Gate(k_CreateFileW) == kFail) return FailWith<HANDLE>(k_CreateFileW);
  HANDLE h = REAL(CreateFileW)(path, access, share, sa, disposition, flags, templ);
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
  if (n && (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer)
    TrackBlock(*reinterpret_cast<void**>(buffer));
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
    buffer[n - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return n;
  }
  return got;
}

BOOL WINAPI Hook_GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* out) {
  if (Gate(k_GetModuleHandleExW) == kFail) {
    if (out) *out = nullptr;
    return FailWith<BOOL>(k_GetModuleHandleExW);
  }
  const BOOL ok = REAL(GetModuleHandleExW)(flags, name, out);
  // Every reference the library takes must be given back: the logger's
  // lookups of its callers take none.
  if (ok && out && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) Opened(kModule, *out);
  return ok;
}

HMODULE WINAPI Hook_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  if (Gate(k_LoadLibraryExW) == kFail) return FailWith<HMODULE>(k_LoadLibraryExW);
  HMODULE m = REAL(LoadLibraryExW)(name, file, flags);
  if (m) Opened(kModule, m);
  return m;
}

HLOCAL WINAPI Hook_LocalAlloc(UINT flags, SIZE_T n) {
  if (Gate(k_LocalAlloc) == kFail) return FailWith<HLOCAL>(k_LocalAlloc);
  HLOCAL h = REAL(LocalAlloc)(flags, n);
  TrackBlock(h);
  return h;
}

HLOCAL WINAPI Hook_LocalReAlloc(HLOCAL h, SIZE_T n, UINT flags) {
  if (Gate(k_LocalReAlloc) == kFail) return FailWith<HLOCAL>(k_LocalReAlloc);
  HLOCAL moved = REAL(LocalReAlloc)(h, n, flags);
  if (moved && moved != h && UntrackBlock(h)) TrackBlock(moved);
  return moved;
}

HLOCAL WINAPI Hook_LocalFree(HLOCAL h) {
  UntrackBlock(h);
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
  if (m == kShort && n > 1) n /= 2;
  return REAL(ReadFile)(h, buffer, n, got, ov);
}

FILE* __cdecl Hook__wfsopen(const wchar_t* path, const wchar_t* mode, int share) {
  const int m = Gate(k__wfsopen);
  if (m == kFail) return FailWith<FILE*>(k__wfsopen);
  if (m == kBusy) {
    // Another process holds the file: the runtime's EACCES with the
    // system's sharing violation behind it.
    errno = EACCES;
    _doserrno = ERROR_SHARING_VIOLATION;
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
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
    if (part == 0 && size > 1) REAL(fwrite)(p, 1, size / 2, f);
    SetErrors(k_fwrite);
    return done;
  }
  return REAL(fwrite)(p, size, count, f);
}

int __cdecl Hook_fclose(FILE* f) {
  const int m = Gate(k_fclose);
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
  if (Gate(k__wcslwr_s) == kFail) return FailWith<errno_t>(k__wcslwr_s);
  return Real<errno_t(__cdecl*)(wchar_t*, size_t)>(k__wcslwr_s)(s, n);
}

errno_t __cdecl Hook__wcsupr_s(wchar_t* s, size_t n) {
  if (Gate(k__wcsupr_s) == kFail) return FailWith<errno_t>(k__wcsupr_s);
  return Real<errno_t(__cdecl*)(wchar_t*, size_t)>(k__wcsupr_s)(s, n);
}

void* __cdecl Hook_malloc(size_t n) {
  if (Gate(k_malloc) == kFail) return FailWith<void*>(k_malloc);
  void* p = REAL(malloc)(n);
  TrackBlock(p);
  return p;
}

void* __cdecl Hook_calloc(size_t count, size_t size) {
  if (Gate(k_calloc) == kFail) return FailWith<void*>(k_calloc);
  void* p = REAL(calloc)(count, size);
  TrackBlock(p);
  return p;
}

void* __cdecl Hook_realloc(void* block, size_t n) {
  if (block && n == 0) {
    UntrackBlock(block);
    return REAL(realloc)(block, 0);
  }
  if (Gate(k_realloc) == kFail) return FailWith<void*>(k_realloc);
  void* p = REAL(realloc)(block, n);
  if (p) {
    const bool was = UntrackBlock(block);
    if (was || !block) TrackBlock(p);
  }
  return p;
}

void __cdecl Hook_free(void* p) {
  UntrackBlock(p);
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
  if ((m == kOneByte || m == kCutAfter) && n > 1) n = 1;
  return REAL(InternetReadFile)(h, buffer, n, got);
}

BOOL WINAPI Hook_InternetWriteFile(HINTERNET h, LPCVOID buffer, DWORD n, LPDWORD written) {
  const int m = Gate(k_InternetWriteFile);
  if (m == kFail) {
    if (written) *written = 0;
    return FailWith<BOOL>(k_InternetWriteFile);
  }
  if (m == kShort && n > 1) n /= 2;
  return REAL(InternetWriteFile)(h, buffer, n, written);
}

// GetProcAddress hands out the table's hook for a routine the table holds.
FARPROC WINAPI Hook_GetProcAddress(HMODULE module, LPCSTR name);

}  // namespace

// --- The lines of the table ------------------------------------------------------------

// The runtime's functions are __cdecl, the default: the attribute in their
// types adds nothing to a template argument.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define HOOK_G(name) reinterpret_cast<void*>(&Generic<k_##name, decltype(&::name)>::Hook)
#define HOOK_S(name) reinterpret_cast<void*>(&Hook_##name)
Entry g_entries[kLines] = {
#define X(dll, name, hook, fail, err, eno, modes) \
  {dll, #name, HOOK_##hook(name), (intptr_t)(fail), (DWORD)(err), eno, modes, #fail, #err, nullptr, false, false, 0},
    KORA_IMPORTS(X)
#undef X
};

namespace {

FARPROC WINAPI Hook_GetProcAddress(HMODULE module, LPCSTR name) {
  if (Gate(k_GetProcAddress) == kFail) return FailWith<FARPROC>(k_GetProcAddress);
  FARPROC p = REAL(GetProcAddress)(module, name);
  if (!p || reinterpret_cast<uintptr_t>(name) < 0x10000) return p;
  for (Entry& e : g_entries) {
    if (strcmp(e.name, name) == 0) {
      e.real = reinterpret_cast<void*>(p);
      e.imported = true;
      return reinterpret_cast<FARPROC>(e.hook);
    }
  }
  return p;
}

}  // namespace
}  // namespace inject

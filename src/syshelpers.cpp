// Operating-system information: architecture, version, and the translation
// of kernel device paths into drive-letter paths.
#include "korautils/syshelpers.h"

#include "internal/unique_handle.h"
#include "internal/win.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace TCommon {

namespace {

using internal::UniqueMalloc;

constexpr size_t kPathUnits = 260;

// A routine of an already loaded module, looked up by name; null when the
// module is not loaded or lacks the routine.
template <typename Fn>
Fn LookUp(const wchar_t* module, const char* name) {
  HMODULE h = ::GetModuleHandleW(module);
  if (!h) return nullptr;
  FARPROC p = ::GetProcAddress(h, name);
  return p ? reinterpret_cast<Fn>(reinterpret_cast<void*>(p)) : nullptr;
}

// The extended version record as RtlGetVersion fills it; all zero (size
// field apart) when the routine cannot be found.
RTL_OSVERSIONINFOEXW ReadVersionRecord() {
  RTL_OSVERSIONINFOEXW info;
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);  // 284
  typedef LONG(WINAPI * RtlGetVersionFn)(RTL_OSVERSIONINFOEXW*);
  RtlGetVersionFn get = LookUp<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  if (get) get(&info);
  return info;
}

}  // namespace

int Is64BitOS() {
  SYSTEM_INFO info;
  memset(&info, 0, sizeof(info));
  typedef void(WINAPI * GetNativeSystemInfoFn)(SYSTEM_INFO*);
  GetNativeSystemInfoFn get =
      LookUp<GetNativeSystemInfoFn>(L"kernel32.dll", "GetNativeSystemInfo");
  if (!get) return 0;
  get(&info);
  WORD arch = info.wProcessorArchitecture;
  return (arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64) ? 1 : 0;
}

unsigned long GetOSVersion() { return ReadVersionRecord().dwMajorVersion; }

TString GetOSVerInfo() {
  RTL_OSVERSIONINFOEXW info = ReadVersionRecord();
  TString text;
  if (info.dwMajorVersion == 0) return text;
  text.Format(L"%lu.%lu.%lu", static_cast<unsigned long>(info.dwMajorVersion),
              static_cast<unsigned long>(info.dwMinorVersion),
              static_cast<unsigned long>(info.dwBuildNumber));
  return text;
}

TString GetPathFromDriverPath(const wchar_t* devicePath) {
  TString result;
  if (!devicePath) return result;

  wchar_t path[kPathUnits];
  size_t pathLen = wcsnlen(devicePath, kPathUnits);
  if (pathLen >= kPathUnits) return result;
  memcpy(path, devicePath, (pathLen + 1) * sizeof(wchar_t));

  DWORD n = ::GetLogicalDriveStringsW(0, nullptr);
  if (n == 0) return result;
  UniqueMalloc listBlock(calloc(static_cast<size_t>(n) + 1, sizeof(wchar_t)));
  if (!listBlock) return result;
  wchar_t* list = static_cast<wchar_t*>(listBlock.get());
  DWORD got = ::GetLogicalDriveStringsW(n, list);
  // 0 is a failure; more than n means the list grew between the two calls
  // and the buffer was not filled.
  if (got == 0 || got > n) return result;

  wchar_t drive[3] = {L' ', L':', L'\0'};
  wchar_t device[kPathUnits];
  const wchar_t* end = list + n;
  for (const wchar_t* entry = list; entry < end && *entry; entry += wcslen(entry) + 1) {
    drive[0] = entry[0];
    memset(device, 0, sizeof(device));
    if (!::QueryDosDeviceW(drive, device, static_cast<DWORD>(kPathUnits))) return result;
    size_t targetLen = wcsnlen(device, kPathUnits);
    // An empty target would prefix every path; it names no volume.
    if (targetLen == 0) continue;
    // The target must match a whole device name: the path ends there or
    // goes on with a separator, so that \Device\HarddiskVolume1 does not
    // claim \Device\HarddiskVolume10\x.
    if (_wcsnicmp(path, device, targetLen) == 0 &&
        (path[targetLen] == L'\0' || path[targetLen] == L'\\' ||
         device[targetLen - 1] == L'\\')) {
      // A path shorter than the target differs at its terminator, so here
      // path holds at least targetLen characters.
      result.Format(L"%s%s", drive, path + targetLen);
      return result;
    }
  }
  return result;
}

}  // namespace TCommon

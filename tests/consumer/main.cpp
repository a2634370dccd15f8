// Built against the installed korautils: one include, one link target.
// Prints a TString round trip, then the version resource of the korautils.dll
// it runs with, and (when built through the CMake package) the package's
// version, so that a check can compare them with the archive's name.
#include <windows.h>

#include <korautils.h>

#include <stdio.h>

namespace {

// "FileVersion <text>, fixed <a.b.c.d>" of the loaded korautils.dll; false
// when it has no readable version resource.
bool PrintDllVersion() {
  wchar_t path[MAX_PATH + 1] = {};
  HMODULE dll = GetModuleHandleW(L"korautils.dll");
  if (!dll || GetModuleFileNameW(dll, path, MAX_PATH) == 0) return false;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  HANDLE heap = GetProcessHeap();
  void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
  if (!block) return false;
  bool ok = false;
  WORD* translation = nullptr;
  VS_FIXEDFILEINFO* fixed = nullptr;
  wchar_t* text = nullptr;
  UINT length = 0;
  if (GetFileVersionInfoW(path, 0, size, block) &&
      VerQueryValueW(block, L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &length) && length >= 4 &&
      VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    wchar_t key[64];
    _snwprintf(key, 63, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0],
               translation[1]);
    key[63] = L'\0';
    if (VerQueryValueW(block, key, reinterpret_cast<void**>(&text), &length) && text) {
      TCommon::TString value(text);
      const char* utf8 = value.GetUTF8();
      printf("consumer: korautils.dll FileVersion %s, fixed %lu.%lu.%lu.%lu\n",
             utf8 ? utf8 : "(null)", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
             static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
             static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
             static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
      ok = true;
    }
  }
  HeapFree(heap, 0, block);
  return ok;
}

}  // namespace

int main() {
  TCommon::TString s;
  s.Format(L"%s from %d", L"hello", 2026);
  s.Replace(L"hello", L"h\u00e9llo");
  s += L" \u2713";
  const char* utf8 = s.GetUTF8();
  printf("consumer: %s (%d characters)\n", utf8 ? utf8 : "(null)", s.GetLength());
  bool versionRead = PrintDllVersion();
#ifdef KORA_PACKAGE_VERSION
  printf("consumer: CMake package version %s\n", KORA_PACKAGE_VERSION);
#endif
  return s == L"h\u00e9llo from 2026 \u2713" && versionRead ? 0 : 1;
}

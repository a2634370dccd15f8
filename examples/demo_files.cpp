// Demo part: file-system and operating-system helpers.
#include <windows.h>

#include <korautils.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "demo.h"

using namespace TCommon;

namespace {

// Builds a small tree of empty files under the temp folder, walks it with different filters, ages
// one log so that a delete by age has something to find, then takes the tree down. PrintFile and
// RemoveFile are the callbacks handed to TEnumFile; the last argument of a walk arrives as param,
// which PrintFile shows as the walk's number. The order matters: ageing comes before the delete by
// age, and files go before their folders. The system and library versions printed at the end do
// not depend on the tree.
void Touch(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Sets creation and last-write time to days ago.
void BackDate(const wchar_t* path, int days) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100-nanosecond ticks in two 32-bit halves; joining them lets the subtraction
  // borrow across the halves. Ten days are 10 * 86400 * 10,000,000 = 8,640,000,000,000 ticks.
  ULARGE_INTEGER v = {{now.dwLowDateTime, now.dwHighDateTime}};
  v.QuadPart -= static_cast<unsigned long long>(days) * 86400ULL * 10000000ULL;
  FILETIME then = {v.LowPart, v.HighPart};
  HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // The null in the middle leaves the last-access time unchanged.
  SetFileTime(h, &then, nullptr, &then);
  CloseHandle(h);
}

int PrintFile(const wchar_t* path, TEnumFileParam param) {
  printf("  walk %ld: %ls\n", static_cast<long>(param), path);
  return 1;
}

int RemoveFile(const wchar_t* path, TEnumFileParam) {
  TDeleteFile(path);
  return 1;
}

// The library's own file version, read from its version resource.
void PrintLibraryVersion() {
  HMODULE lib = GetModuleHandleW(L"korautils.dll");
  wchar_t path[MAX_PATH] = L"";
  if (!lib || !GetModuleFileNameW(lib, path, MAX_PATH)) return;
  DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  if (size == 0) return;
  void* block = malloc(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (block && GetFileVersionInfoW(path, 0, size, block) &&
      VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    printf("library: %ls, version %lu.%lu.%lu\n", path,
           static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
           static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
           static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)));
  }
  // fixed points into this block, so the block is released only after the version is printed.
  free(block);

  // The same path in the kernel's device form, and back.
  wchar_t drive[3] = {path[0], L':', 0};
  wchar_t device[MAX_PATH] = L"";
  // Only a drive-letter path qualifies. The drive is queried without a backslash, and path + 2
  // still starts with the one after the colon.
  if (path[1] == L':' && QueryDosDeviceW(drive, device, MAX_PATH)) {
    TString devicePath;
    devicePath.Format(L"%s%s", device, path + 2);
    printf("device form: %ls\n  back to:   %ls\n", devicePath.GetData(),
           GetPathFromDriverPath(devicePath).GetData());
  }
}

}  // namespace

void DemoFiles() {
  DemoHeading("Files and system");

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  TString root;
  // The process id keeps the trees of concurrent runs apart.
  root.Format(L"%skora_demo_%lu", tmp, GetCurrentProcessId());

  // A tree in one call: every missing level is created.
  TString logs = root + L"\\logs\\2026\\";
  TCreateDirectory(logs);
  TString a = logs + L"old.log", b = logs + L"new.log", c = logs + L"notes.txt";
  Touch(a);
  Touch(b);
  Touch(c);
  Touch(root + L"\\readme.txt");

  printf("every file except *.txt, recursively:\n");
  TEnumFile(root, L".txt", 1, 1, PrintFile, 1);
  printf("only *.log in %ls:\n", logs.GetData());
  TEnumFile(logs, L".log", 0, 0, PrintFile, 2);

  // Ten days is past the 7-day limit below; new.log matches the pattern too but keeps its fresh
  // creation time.
  BackDate(a, 10);
  SYSTEMTIME t;
  if (TGetFileModifyTime(a, &t)) {
    printf("old.log last written %04u-%02u-%02u %02u:%02u (local time)\n", t.wYear, t.wMonth,
           t.wDay, t.wHour, t.wMinute);
  }
  TString pattern = logs + L"*.log";
  printf("deleted %ld log file(s) created more than 7 days ago\n",
         TDeleteFilesBefore(pattern, 7));
  TEnumFile(root, nullptr, 0, 1, PrintFile, 3);

  // Clean up: files first, then the folders from the deepest.
  TEnumFile(root, nullptr, 0, 1, RemoveFile, 0);
  // RemoveDirectoryW fails on a folder that is not empty, hence 2026, then logs, then the root.
  RemoveDirectoryW(logs);
  RemoveDirectoryW(root + L"\\logs");
  RemoveDirectoryW(root);

  printf("64-bit system: %d, major version: %lu, version: %ls\n", Is64BitOS(), GetOSVersion(),
         GetOSVerInfo().GetData());
  PrintLibraryVersion();
}

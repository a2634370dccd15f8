// Shared by the logger's test program and its helper process.
#ifndef KORA_TESTS_TINYLOG_TESTUTIL_H
#define KORA_TESTS_TINYLOG_TESTUTIL_H

#include <windows.h>

#include <stdio.h>

#include <string>

// Creates (or empties) path and sets its creation and last-write times
// `days` days back. Wine reports a file's creation time from its times on
// disk, so both are set. False when the file cannot be created or dated.
inline bool BackDateFile(const wchar_t* path, int days) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= static_cast<ULONGLONG>(days) * 86400ULL * 10000000ULL;
  FILETIME then;
  then.dwLowDateTime = t.LowPart;
  then.dwHighDateTime = t.HighPart;
  const BOOL ok = SetFileTime(h, &then, &then, &then);
  CloseHandle(h);
  return ok != 0;
}

// The bytes of the file at path; empty when it cannot be read.
inline std::string ReadAll(const std::wstring& path) {
  std::string out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

#endif  // KORA_TESTS_TINYLOG_TESTUTIL_H

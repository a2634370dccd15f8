// File-system helpers: directory trees, deletion, modification times,
// directory walks and age-based deletion.
#include "korautils/filehelpers.h"

#include "internal/filehelpers_internal.h"
#include "internal/unique_handle.h"
#include "internal/win.h"
#include "korautils/tstring.h"

#include <errno.h>
#include <io.h>
#include <string.h>
#include <wchar.h>

namespace TCommon {

namespace {

using internal::UniqueFind;

// Fixed path buffers: the Windows path limit with its terminator.
constexpr size_t kPathUnits = 260;
// The extension filter of TEnumFile: at most 11 characters.
constexpr size_t kFilterUnits = 12;

// Writes the concatenation of up to three texts (null ones count as empty)
// into buf of cap units, zero-terminated. False, with buf untouched, when the
// result would not fit; nothing is read past a text's terminator or past cap
// characters of it.
bool JoinInto(wchar_t* buf, size_t cap, const wchar_t* a, const wchar_t* b = nullptr,
              const wchar_t* c = nullptr) {
  const wchar_t* parts[3] = {a, b, c};
  size_t lens[3] = {0, 0, 0};
  size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    lens[i] = wcsnlen(parts[i], cap);
    total += lens[i];
    if (total >= cap) return false;
  }
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (!lens[i]) continue;
    memcpy(buf + at, parts[i], lens[i] * sizeof(wchar_t));
    at += lens[i];
  }
  buf[at] = L'\0';
  return true;
}

// A file time (100 ns units since 1601, UTC) in whole seconds.
long long FileTimeSeconds(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(v.QuadPart / 10000000ULL);
}

bool IsDotEntry(const wchar_t* name) {
  return _wcsicmp(name, L".") == 0 || _wcsicmp(name, L"..") == 0;
}

}  // namespace

namespace internal {

bool OldEnoughToDelete(const WIN32_FIND_DATAW& record, const FILETIME& now, int days) {
  if (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  const long long age = FileTimeSeconds(now) - FileTimeSeconds(record.ftCreationTime);
  return age > static_cast<long long>(days) * 86400LL;
}

}  // namespace internal

// --- Directories, deletion, times ------------------------------------------

void TCreateDirectory(const wchar_t* path) {
  if (!path || !*path) return;
  // Only a path that plainly does not exist goes on; "exists", "access
  // denied" and every other answer end the call.
  if (_waccess_s(path, 0) != ENOENT) return;

  TString work(path);
  work.Replace(L"/", L"\\");
  int len = work.GetLength();
  if (len > 0 && work[len - 1] == L'\\') work = work.Left(len - 1);

  // Parents first; the recursion stops at the first ancestor that exists.
  int cut = work.ReverseFind(L'\\');
  if (cut > 0) {
    TString parent = work.Left(cut);
    TCreateDirectory(parent);
  }

  // The caller's own text: Windows accepts "/" and a trailing "\" here.
  ::CreateDirectoryW(path, nullptr);
}

int TDeleteFile(const wchar_t* path) {
  if (!path) return 0;
  if (::DeleteFileW(path)) return 1;
  DWORD attrs = ::GetFileAttributesW(path);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(path, attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  return ::DeleteFileW(path) ? 1 : 0;
}

int TGetFileModifyTime(const wchar_t* path, SYSTEMTIME* time) {
  if (!path || !time) return 0;
  WIN32_FIND_DATAW data;
  UniqueFind find(::FindFirstFileW(path, &data));
  if (!find) return 0;
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!::FileTimeToSystemTime(&data.ftLastWriteTime, &utc)) return 0;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  *time = local;
  return 1;
}

// --- Directory walks ---------------------------------------------------------

int TEnumFile(const wchar_t* dir, const wchar_t* pattern, int extensionFlag, int recursionFlag,
              TEnumFileCallback callback, TEnumFileParam param) {
  if (!dir) return 0;

  wchar_t prefix[kPathUnits];
  if (!JoinInto(prefix, kPathUnits, dir)) return 0;
  size_t prefixLen = wcslen(prefix);
  if (prefixLen > 0 && prefix[prefixLen - 1] != L'\\' && prefix[prefixLen - 1] != L'/') {
    if (!JoinInto(prefix, kPathUnits, prefix, L"\\")) return 0;
  }

  bool hasPattern = pattern && *pattern;
  wchar_t search[kPathUnits];
  wchar_t filter[kFilterUnits] = L"";
  if (extensionFlag) {
    if (!JoinInto(search, kPathUnits, prefix, L"*.*")) return 0;
    if (hasPattern && !JoinInto(filter, kFilterUnits, pattern)) return 0;
  } else if (hasPattern) {
    if (!JoinInto(search, kPathUnits, prefix, L"*", pattern)) return 0;
  } else {
    if (!JoinInto(search, kPathUnits, prefix, L"*.*")) return 0;
  }

  WIN32_FIND_DATAW data;
  UniqueFind find(::FindFirstFileW(search, &data));
  if (!find) return 0;

  wchar_t entry[kPathUnits];
  do {
    if (IsDotEntry(data.cFileName)) continue;
    if (filter[0] && _wcsicmp(::PathFindExtensionW(data.cFileName), filter) == 0) continue;

    // An entry whose full path does not fit the path buffer cannot be
    // handed on: the walk does not run to its end.
    bool isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir && !recursionFlag) continue;
    if (!JoinInto(entry, kPathUnits, prefix, data.cFileName)) return 0;

    if (isDir) {
      if (!TEnumFile(entry, pattern, extensionFlag, recursionFlag, callback, param)) return 0;
      continue;
    }
    if (callback && !callback(entry, param)) return 0;
  } while (::FindNextFileW(find.get(), &data));

  return ::GetLastError() == ERROR_NO_MORE_FILES ? 1 : 0;
}

long TDeleteFilesBefore(const wchar_t* pattern, int days) {
  return internal::DeleteFilesBefore(pattern, days, nullptr);
}

long internal::DeleteFilesBefore(const wchar_t* pattern, int days,
                                 bool (*eligible)(const wchar_t* name)) {
  if (!pattern) return 0;
  // The pattern must fit the path buffer, or no entry could be named.
  wchar_t dirPath[kPathUnits];
  if (!JoinInto(dirPath, kPathUnits, pattern)) return 0;
  // The directory part: the pattern up to its last "\" (dropped). Without
  // one, no entry is deleted or counted. Nor when a "/" follows that "\":
  // the cut would then name a folder above the one listed, and delete files
  // there that merely share a name with an old file of the listed folder.
  wchar_t* lastSep = wcsrchr(dirPath, L'\\');
  if (lastSep && wcschr(lastSep, L'/')) lastSep = nullptr;
  if (lastSep) *lastSep = L'\0';

  WIN32_FIND_DATAW data;
  UniqueFind find(::FindFirstFileW(pattern, &data));
  if (!find) return 0;

  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);

  long count = 0;
  wchar_t full[kPathUnits];
  do {
    if (!internal::OldEnoughToDelete(data, now, days)) continue;
    if (!lastSep) continue;
    if (eligible && !eligible(data.cFileName)) continue;
    // A name that would make the full path too long is skipped, not counted.
    if (!JoinInto(full, kPathUnits, dirPath, L"\\", data.cFileName)) continue;
    ::DeleteFileW(full);
    ++count;
  } while (::FindNextFileW(find.get(), &data));

  return count;
}

}  // namespace TCommon

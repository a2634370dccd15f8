// The age rule of TDeleteFilesBefore on find records whose creation and
// last-write times differ. On disk that cannot be shown under Wine, which
// derives a file's creation time from its times on disk; a record made
// here can hold any two times. Internal, so against the static build.
#include <gtest/gtest.h>

#include <windows.h>

#include "internal/filehelpers_internal.h"

using TCommon::internal::OldEnoughToDelete;

namespace {

const ULONGLONG kSecond = 10000000ULL;  // FILETIME units
const ULONGLONG kDay = 86400ULL * kSecond;

FILETIME Time(ULONGLONG units) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(units);
  ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
  return ft;
}

// A file record created `created` and last written `written` units
// before now.
WIN32_FIND_DATAW Record(ULONGLONG now, ULONGLONG created, ULONGLONG written, DWORD attributes) {
  WIN32_FIND_DATAW r = {};
  r.dwFileAttributes = attributes;
  r.ftCreationTime = Time(now - created);
  r.ftLastWriteTime = Time(now - written);
  r.ftLastAccessTime = Time(now - written);
  wcscpy(r.cFileName, L"app.exe_2024-01-05.log");
  return r;
}

TEST(TDeleteFilesBeforeAge, CreationTimeDecidesNotLastWrite) {
  // A fixed "now" with whole seconds plus a fraction, as a clock gives it.
  const ULONGLONG now = 133500000000000000ULL + 1234567;
  const struct {
    const char* what;
    ULONGLONG created, written;
    int days;
    DWORD attributes;
    bool deleted;
  } rows[] = {
      // The two times on opposite sides of the 7-day boundary.
      {"created 8 days ago, written just now", 8 * kDay, 0, 7, FILE_ATTRIBUTE_ARCHIVE, true},
      {"created 6 days ago, written 30 days ago", 6 * kDay, 30 * kDay, 7, FILE_ATTRIBUTE_ARCHIVE,
       false},
      {"created 7 days and 1 s ago, written 1 s ago", 7 * kDay + kSecond, kSecond, 7,
       FILE_ATTRIBUTE_NORMAL, true},
      {"created exactly 7 days ago, written 8 days ago", 7 * kDay, 8 * kDay, 7,
       FILE_ATTRIBUTE_NORMAL, false},
      // Whole seconds: less than one second past the boundary is not past it
      // when it stays within the same second of "now".
      {"created 7 days and 0.1 s ago", 7 * kDay + kSecond / 10, 0, 7, FILE_ATTRIBUTE_NORMAL,
       false},
      // Other attributes do not matter; directories are never deleted.
      {"read-only file", 8 * kDay, 0, 7, FILE_ATTRIBUTE_READONLY, true},
      {"directory", 8 * kDay, 8 * kDay, 7, FILE_ATTRIBUTE_DIRECTORY, false},
      // days 0: created before the current second; negative days reach
      // into the future.
      {"days 0, created 1 s ago", kSecond, 9 * kDay, 0, FILE_ATTRIBUTE_NORMAL, true},
      {"days 0, created in this second", 0, 9 * kDay, 0, FILE_ATTRIBUTE_NORMAL, false},
      {"days -1, created just now", 0, 9 * kDay, -1, FILE_ATTRIBUTE_NORMAL, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const WIN32_FIND_DATAW record = Record(now, r.created, r.written, r.attributes);
    EXPECT_EQ(OldEnoughToDelete(record, Time(now), r.days), r.deleted);
  }
}

// days * 86400 in 64 bits: the largest day counts keep everything, the
// most negative delete everything, with no overflow either way.
TEST(TDeleteFilesBeforeAge, ExtremeDayCounts) {
  const ULONGLONG now = 133500000000000000ULL;
  const WIN32_FIND_DATAW ancient = Record(now, now, 0, FILE_ATTRIBUTE_NORMAL);  // 1601
  EXPECT_FALSE(OldEnoughToDelete(ancient, Time(now), 0x7FFFFFFF));
  const WIN32_FIND_DATAW fresh = Record(now, 0, 0, FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(OldEnoughToDelete(fresh, Time(now), -0x7FFFFFFF - 1));
}

}  // namespace

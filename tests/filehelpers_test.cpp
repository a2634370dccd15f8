// Directory creation, deletion, modification times, directory walks and
// age-based deletion, each in a fresh folder under the temporary directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "korautils/filehelpers.h"

using namespace TCommon;

namespace {

const long long kDay = 86400;

long long NowSeconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(v.QuadPart / 10000000ULL);
}

FILETIME SecondsToFileTime(long long s) {
  ULARGE_INTEGER v;
  v.QuadPart = static_cast<unsigned long long>(s) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = v.LowPart;
  ft.dwHighDateTime = v.HighPart;
  return ft;
}

// "\\?\" form, so that the helpers below also reach paths past MAX_PATH.
std::wstring Long(const std::wstring& p) { return L"\\\\?\\" + p; }

bool IsFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(Long(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool IsDir(const std::wstring& p) {
  DWORD a = GetFileAttributesW(Long(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFile(const std::wstring& p) {
  HANDLE h = CreateFileW(Long(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << "cannot create " << std::string(p.begin(), p.end());
  DWORD n = 0;
  WriteFile(h, "x", 1, &n, nullptr);
  CloseHandle(h);
}

void MakeDir(const std::wstring& p) { ASSERT_TRUE(CreateDirectoryW(Long(p).c_str(), nullptr)); }

// Sets creation and last-write time (Wine derives the creation time it
// reports from the times on disk, so both are set).
void SetTimes(const std::wstring& p, const FILETIME& creation, const FILETIME& lastWrite) {
  HANDLE h = CreateFileW(Long(p).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(SetFileTime(h, &creation, nullptr, &lastWrite));
  CloseHandle(h);
}
void SetCreatedAt(const std::wstring& p, long long seconds) {
  FILETIME ft = SecondsToFileTime(seconds);
  SetTimes(p, ft, ft);
}

void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(Long(dir + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = d.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(p);
      } else {
        SetFileAttributesW(Long(p).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Long(p).c_str());
      }
    } while (FindNextFileW(h, &d));
    FindClose(h);
  }
  RemoveDirectoryW(Long(dir).c_str());
}

// A fresh folder under the temporary directory for each test, removed
// afterwards. root is its path without a trailing separator.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    static int serial = 0;
    wchar_t name[64];
    swprintf(name, 64, L"korafiles_%lu_%d", GetCurrentProcessId(), ++serial);
    root = std::wstring(tmp) + name;
    RemoveTree(root);
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  }
  void TearDown() override { RemoveTree(root); }
  std::wstring At(const std::wstring& rel) const { return root + L"\\" + rel; }

  std::wstring root;
};

std::wstring Slashed(std::wstring p) {
  std::replace(p.begin(), p.end(), L'\\', L'/');
  return p;
}

// --- TCreateDirectory --------------------------------------------------------

TEST_F(FilesTest, CreateDirectoryBuildsEveryMissingLevel) {
  TCreateDirectory((root + L"\\a\\b\\c\\").c_str());
  EXPECT_TRUE(IsDir(At(L"a")));
  EXPECT_TRUE(IsDir(At(L"a\\b")));
  EXPECT_TRUE(IsDir(At(L"a\\b\\c")));
}

TEST_F(FilesTest, CreateDirectoryAcceptsForwardSlashes) {
  TCreateDirectory(Slashed(root + L"\\x\\y").c_str());
  EXPECT_TRUE(IsDir(At(L"x")));
  EXPECT_TRUE(IsDir(At(L"x\\y")));
}

TEST_F(FilesTest, CreateDirectoryOfRelativeNameUsesCurrentDirectory) {
  wchar_t old[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, old), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));
  TCreateDirectory(L"rel");
  TCreateDirectory(L"");       // nothing
  TCreateDirectory(nullptr);   // nothing
  SetCurrentDirectoryW(old);
  EXPECT_TRUE(IsDir(At(L"rel")));
  // Only "rel" appeared in the folder.
  int entries = 0;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(At(L"*").c_str(), &d);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  do {
    if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) ++entries;
  } while (FindNextFileW(h, &d));
  FindClose(h);
  EXPECT_EQ(1, entries);
}

TEST_F(FilesTest, CreateDirectoryLeavesAFileInTheWayAlone) {
  MakeFile(At(L"f"));
  TCreateDirectory(At(L"f").c_str());
  EXPECT_TRUE(IsFile(At(L"f")));
  TCreateDirectory(At(L"f\\sub").c_str());  // Windows refuses; no report
  EXPECT_TRUE(IsFile(At(L"f")));
  EXPECT_FALSE(IsDir(At(L"f\\sub")));
}

// --- TDeleteFile -------------------------------------------------------------

TEST_F(FilesTest, DeleteFileClearsReadOnlyWhenNeeded) {
  struct Case {
    const wchar_t* name;
    DWORD attrs;
  } cases[] = {
      {L"plain.txt", FILE_ATTRIBUTE_NORMAL},
      {L"ro.txt", FILE_ATTRIBUTE_READONLY},
      {L"rohidden.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    MakeFile(At(c.name));
    ASSERT_TRUE(SetFileAttributesW(At(c.name).c_str(), c.attrs));
    EXPECT_NE(0, TDeleteFile(At(c.name).c_str()));
    EXPECT_FALSE(IsFile(At(c.name)));
  }
}

TEST_F(FilesTest, DeleteFileReportsFailure) {
  EXPECT_EQ(0, TDeleteFile(At(L"missing.txt").c_str()));
  EXPECT_EQ(0, TDeleteFile(nullptr));
  MakeDir(At(L"dir"));
  EXPECT_EQ(0, TDeleteFile(At(L"dir").c_str()));
  EXPECT_TRUE(IsDir(At(L"dir")));

  // A read-only file held open without delete sharing: the flag is cleared,
  // the second attempt fails too, and the flag stays cleared.
  std::wstring p = At(L"busy.txt");
  MakeFile(p);
  ASSERT_TRUE(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(0, TDeleteFile(p.c_str()));
  CloseHandle(h);
  EXPECT_TRUE(IsFile(p));
  EXPECT_EQ(0u, GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// --- TGetFileModifyTime ------------------------------------------------------

TEST_F(FilesTest, ModifyTimeIsLastWriteInLocalTime) {
  std::wstring p = At(L"t.txt");
  MakeFile(p);
  // 2020-03-04 05:06:07 UTC as last write; a different creation time.
  SYSTEMTIME utc = {2020, 3, 3, 4, 5, 6, 7, 0};
  FILETIME write, creation;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &write));
  SYSTEMTIME other = {2011, 11, 0, 11, 11, 11, 11, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&other, &creation));
  SetTimes(p, creation, write);

  SYSTEMTIME got;
  memset(&got, 0, sizeof(got));
  ASSERT_NE(0, TGetFileModifyTime(p.c_str(), &got));

  // CTest runs this program with TZ=XYZ-5:30, which Wine honours: local time
  // is UTC + 5:30. Windows ignores TZ; there the zone in effect is asked.
  TIME_ZONE_INFORMATION tz;
  DWORD zone = GetTimeZoneInformation(&tz);
  if (zone != TIME_ZONE_ID_INVALID && tz.StandardDate.wMonth == 0) {
    long long shift = -static_cast<long long>(tz.Bias) * 60;  // no daylight rules
    ULARGE_INTEGER v;
    v.LowPart = write.dwLowDateTime;
    v.HighPart = write.dwHighDateTime;
    v.QuadPart += static_cast<unsigned long long>(shift * 10000000LL);
    FILETIME shifted = {v.LowPart, v.HighPart};
    SYSTEMTIME want;
    ASSERT_TRUE(FileTimeToSystemTime(&shifted, &want));
    EXPECT_EQ(want.wYear, got.wYear);
    EXPECT_EQ(want.wMonth, got.wMonth);
    EXPECT_EQ(want.wDay, got.wDay);
    EXPECT_EQ(want.wHour, got.wHour);
    EXPECT_EQ(want.wMinute, got.wMinute);
    EXPECT_EQ(want.wSecond, got.wSecond);
    if (tz.Bias == -330) {
      EXPECT_EQ(10, got.wHour);
      EXPECT_EQ(36, got.wMinute);
    }
  } else {
    // A zone with daylight rules: at least the date is the last-write one.
    EXPECT_EQ(2020, got.wYear);
    EXPECT_EQ(3, got.wMonth);
    EXPECT_NEAR(4, got.wDay, 1);
  }
}

TEST_F(FilesTest, ModifyTimeOfMissingFileLeavesTimeUntouched) {
  SYSTEMTIME t;
  memset(&t, 0xAB, sizeof(t));
  SYSTEMTIME before = t;
  EXPECT_EQ(0, TGetFileModifyTime(At(L"missing.txt").c_str(), &t));
  EXPECT_EQ(0, memcmp(&before, &t, sizeof(t)));
}

// --- TEnumFile ---------------------------------------------------------------

// The caller's value is pointer-sized: a long on i686 (names and layout as
// they always were), a long long on x86_64. The value used has bits above
// the lowest 32 there, so a walk that cuts it anywhere fails.
static_assert(sizeof(TEnumFileParam) == sizeof(void*), "the walk's value holds a pointer");
#if defined(_WIN64)
static_assert(std::is_same<TEnumFileParam, long long>::value, "LPARAM-sized on x86_64");
const TEnumFileParam kParam = 0x123456789ABCLL;
#else
static_assert(std::is_same<TEnumFileParam, long>::value, "unchanged on i686");
const TEnumFileParam kParam = 4242;
#endif

// What the callback saw; param is checked on every call.
std::vector<std::wstring> g_seen;
TEnumFileParam g_expectedParam = 0;
int g_stopAfter = -1;  // calls before the callback answers 0; -1: never

int Collect(const wchar_t* path, TEnumFileParam param) {
  EXPECT_EQ(g_expectedParam, param);
  g_seen.push_back(path);
  if (g_stopAfter >= 0 && static_cast<int>(g_seen.size()) > g_stopAfter) return 0;
  return 1;
}

class EnumTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    g_seen.clear();
    g_stopAfter = -1;
    g_expectedParam = kParam;
  }
  // a.txt, b.log, s\{c.txt, d.log}, t.log\{f.txt, g.log}
  void MakeTree() {
    MakeFile(At(L"a.txt"));
    MakeFile(At(L"b.log"));
    MakeDir(At(L"s"));
    MakeFile(At(L"s\\c.txt"));
    MakeFile(At(L"s\\d.log"));
    MakeDir(At(L"t.log"));
    MakeFile(At(L"t.log\\f.txt"));
    MakeFile(At(L"t.log\\g.log"));
  }
  std::vector<std::wstring> Seen() {
    std::vector<std::wstring> v = g_seen;
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(EnumTest, PatternModesAndRecursion) {
  MakeTree();
  struct Case {
    const char* what;
    const wchar_t* pattern;
    int ext, recurse;
    std::vector<std::wstring> want;  // relative to root
  } cases[] = {
      {"name pattern, no recursion", L".txt", 0, 0, {L"a.txt"}},
      {"name pattern does not enter s", L".txt", 0, 1, {L"a.txt"}},
      {"name pattern enters matching t.log", L".log", 0, 1, {L"b.log", L"t.log\\g.log"}},
      {"extension skipped", L".log", 1, 0, {L"a.txt"}},
      {"extension skipped in every level and for directories", L".log", 1, 1,
       {L"a.txt", L"s\\c.txt"}},
      {"extension compared ignoring case", L".LOG", 1, 1, {L"a.txt", L"s\\c.txt"}},
      {"no pattern", nullptr, 0, 0, {L"a.txt", L"b.log"}},
      {"empty pattern, recursive", L"", 0, 1,
       {L"a.txt", L"b.log", L"s\\c.txt", L"s\\d.log", L"t.log\\f.txt", L"t.log\\g.log"}},
      {"extension flag without pattern", nullptr, 1, 1,
       {L"a.txt", L"b.log", L"s\\c.txt", L"s\\d.log", L"t.log\\f.txt", L"t.log\\g.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    EXPECT_EQ(1, TEnumFile(root.c_str(), c.pattern, c.ext, c.recurse, Collect, kParam));
    std::vector<std::wstring> want;
    for (const std::wstring& w : c.want) want.push_back(At(w));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, Seen());
  }
}

TEST_F(EnumTest, SeparatorBetweenDirectoryAndName) {
  MakeFile(At(L"a.txt"));
  std::wstring slashed = Slashed(root);
  struct Case {
    std::wstring dir, want;
  } cases[] = {
      {root, root + L"\\a.txt"},
      {root + L"\\", root + L"\\a.txt"},
      {slashed + L"/", slashed + L"/a.txt"},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    EXPECT_EQ(1, TEnumFile(c.dir.c_str(), L".txt", 0, 0, Collect, kParam));
    EXPECT_EQ(std::vector<std::wstring>{c.want}, g_seen);
  }
}

TEST_F(EnumTest, EmptyDirectoryWalksCurrentDirectory) {
  MakeFile(At(L"a.txt"));
  wchar_t old[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, old), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));
  int r = TEnumFile(L"", L".txt", 0, 0, Collect, kParam);
  SetCurrentDirectoryW(old);
  EXPECT_EQ(1, r);
  EXPECT_EQ(std::vector<std::wstring>{L"a.txt"}, g_seen);
}

TEST_F(EnumTest, CallbackStopsTheWalk) {
  MakeFile(At(L"1.txt"));
  MakeFile(At(L"2.txt"));
  MakeFile(At(L"3.txt"));
  g_stopAfter = 0;
  EXPECT_EQ(0, TEnumFile(root.c_str(), nullptr, 0, 1, Collect, kParam));
  EXPECT_EQ(1u, g_seen.size());

  // A stop inside a subdirectory ends the parent's walk too.
  MakeDir(At(L"sub"));
  MakeFile(At(L"sub\\x.txt"));
  MakeFile(At(L"sub\\y.txt"));
  for (int i = 1; i <= 3; ++i) DeleteFileW(At(std::to_wstring(i) + L".txt").c_str());
  g_seen.clear();
  EXPECT_EQ(0, TEnumFile(root.c_str(), nullptr, 0, 1, Collect, kParam));
  EXPECT_EQ(1u, g_seen.size());
}

TEST_F(EnumTest, NullCallbackStillWalks) {
  MakeTree();
  EXPECT_EQ(1, TEnumFile(root.c_str(), nullptr, 0, 1, nullptr, 0));
}

TEST_F(EnumTest, FailuresGiveZeroWithoutCallback) {
  MakeTree();
  MakeDir(At(L"empty.txt"));  // matches *.txt but holds nothing that does
  std::wstring longDir = root + L"\\" + std::wstring(300, L'd');
  struct Case {
    const char* what;
    std::wstring dir;
    bool nullDir;
    const wchar_t* pattern;
    int ext, recurse;
  } cases[] = {
      {"missing directory", At(L"missing"), false, nullptr, 0, 0},
      {"null directory", L"", true, nullptr, 0, 0},
      {"nothing matches", root, false, L".none", 0, 0},
      {"directory too long for the path buffer", longDir, false, nullptr, 0, 0},
      {"extension filter of 12 characters", root, false, L".abcdefghijk", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    EXPECT_EQ(0, TEnumFile(c.nullDir ? nullptr : c.dir.c_str(), c.pattern, c.ext, c.recurse,
                           Collect, kParam));
    EXPECT_TRUE(g_seen.empty());
  }

  // A matching subdirectory without a matching entry fails the whole walk.
  EXPECT_EQ(0, TEnumFile(root.c_str(), L".txt", 0, 1, Collect, kParam));
  EXPECT_EQ(1, TEnumFile(root.c_str(), L".txt", 0, 0, Collect, kParam));
}

TEST_F(EnumTest, ExtensionFilterOfElevenCharactersFits) {
  MakeFile(At(L"x.abcdefghij"));  // extension of 11 characters, dot included
  MakeFile(At(L"y.txt"));
  EXPECT_EQ(1, TEnumFile(root.c_str(), L".abcdefghij", 1, 0, Collect, kParam));
  EXPECT_EQ(std::vector<std::wstring>{At(L"y.txt")}, g_seen);
}

// A folder whose path leaves room for short names only: a long name makes
// the full path exceed 259 characters.
std::wstring MakeDeepFolder(const std::wstring& root) {
  std::wstring dir = root + L"\\";
  dir += std::wstring(240 - dir.size(), L'p');
  return dir;
}

TEST_F(EnumTest, EntryPathTooLongEndsTheWalk) {
  std::wstring dir = MakeDeepFolder(root);
  MakeDir(dir);
  MakeFile(dir + L"\\" + std::wstring(40, L'n') + L".txt");  // path of 286
  EXPECT_EQ(0, TEnumFile(dir.c_str(), nullptr, 0, 0, Collect, kParam));
  EXPECT_TRUE(g_seen.empty());
}

// --- TDeleteFilesBefore --------------------------------------------------------

// Runs step with the current second, again (at most 5 times) when the clock
// moved to the next second before step was done, so that step sees the same
// "now" in whole seconds as it used for its set-up. True when one run held.
bool InOneSecond(const std::function<void(long long)>& step) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Start early in a second.
    for (int i = 0; i < 200; ++i) {
      FILETIME ft;
      GetSystemTimeAsFileTime(&ft);
      ULARGE_INTEGER v = {{ft.dwLowDateTime, ft.dwHighDateTime}};
      if (v.QuadPart % 10000000ULL < 3000000ULL) break;
      Sleep(10);
    }
    long long now = NowSeconds();
    step(now);
    if (NowSeconds() == now) return true;
  }
  return false;
}

TEST_F(FilesTest, DeleteFilesBeforeByCreationAge) {
  struct Entry {
    const wchar_t* name;
    long long ageSeconds;  // creation = now - age; negative: in the future
    bool deleted;
  };
  struct Scenario {
    const char* what;
    int days;
    std::vector<Entry> entries;
  } scenarios[] = {
      {"7 days",
       7,
       {{L"d8.log", 8 * kDay, true},
        {L"d6.log", 6 * kDay, false},
        {L"over.log", 7 * kDay + 1, true},
        {L"exact.log", 7 * kDay, false},
        {L"under.log", 7 * kDay - 1, false}}},
      {"0 days: created before the current second",
       0,
       {{L"past.log", 1, true}, {L"now.log", 0, false}, {L"future.log", -60, false}}},
      {"-1 day: all but more than one day ahead",
       -1,
       {{L"old.log", 10 * kDay, true},
        {L"ahead.log", -(kDay - 1), true},
        {L"day.log", -kDay, false},
        {L"far.log", -2 * kDay, false}}},
      {"days large enough to overflow 32 bits",
       INT_MAX,
       {{L"century.log", 100 * 365 * kDay, false}}},
      {"most negative days", INT_MIN, {{L"decade.log", -10 * 365 * kDay, true}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    long result = -1;
    ASSERT_TRUE(InOneSecond([&](long long now) {
      for (const Entry& e : s.entries) {
        MakeFile(At(e.name));
        SetCreatedAt(At(e.name), now - e.ageSeconds);
      }
      result = TDeleteFilesBefore(At(L"*.log").c_str(), s.days);
    }));
    long wantCount = 0;
    for (const Entry& e : s.entries) {
      SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
      EXPECT_EQ(!e.deleted, IsFile(At(e.name)));
      wantCount += e.deleted ? 1 : 0;
      DeleteFileW(At(e.name).c_str());
    }
    EXPECT_EQ(wantCount, result);
  }
}

TEST_F(FilesTest, DeleteFilesBeforeTouchesOnlyMatchingFiles) {
  long long old = NowSeconds() - 30 * kDay;
  MakeFile(At(L"old.txt"));  // does not match *.log
  SetCreatedAt(At(L"old.txt"), old);
  MakeDir(At(L"dir.log"));  // a directory: skipped, not entered
  MakeFile(At(L"dir.log\\inner.log"));
  SetCreatedAt(At(L"dir.log\\inner.log"), old);
  SetCreatedAt(At(L"dir.log"), old);
  MakeFile(At(L"ro.log"));  // read-only: counted, stays
  SetCreatedAt(At(L"ro.log"), old);
  ASSERT_TRUE(SetFileAttributesW(At(L"ro.log").c_str(), FILE_ATTRIBUTE_READONLY));
  MakeFile(At(L"gone.log"));
  SetCreatedAt(At(L"gone.log"), old);
  // The age is taken from the creation time, not from the last write.
  FILETIME oldFt = SecondsToFileTime(old), nowFt = SecondsToFileTime(NowSeconds());
  MakeFile(At(L"written.log"));  // created now, written long ago: stays
  SetTimes(At(L"written.log"), nowFt, oldFt);
  MakeFile(At(L"created.log"));  // created long ago, written now: goes
  SetTimes(At(L"created.log"), oldFt, nowFt);
  // Wine derives the creation time it reports from the times on disk (here
  // the older last write wins), so there the two files swap roles; Windows
  // keeps the creation time as set. Each is due when its reported creation
  // time is the old one.
  auto reportedOld = [&](const wchar_t* name) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    EXPECT_TRUE(GetFileAttributesExW(At(name).c_str(), GetFileExInfoStandard, &a));
    return CompareFileTime(&a.ftCreationTime, &oldFt) == 0;
  };
  bool writtenDue = reportedOld(L"written.log");
  bool createdDue = reportedOld(L"created.log");
  EXPECT_NE(writtenDue, createdDue);

  EXPECT_EQ(3, TDeleteFilesBefore(At(L"*.log").c_str(), 7));
  EXPECT_EQ(!writtenDue, IsFile(At(L"written.log")));
  EXPECT_EQ(!createdDue, IsFile(At(L"created.log")));
  EXPECT_FALSE(IsFile(At(L"gone.log")));
  EXPECT_TRUE(IsFile(At(L"ro.log")));
  EXPECT_TRUE(IsFile(At(L"old.txt")));
  EXPECT_TRUE(IsDir(At(L"dir.log")));
  EXPECT_TRUE(IsFile(At(L"dir.log\\inner.log")));
}

TEST_F(FilesTest, DeleteFilesBeforeRefusals) {
  long long old = NowSeconds() - 30 * kDay;
  MakeFile(At(L"a.log"));
  SetCreatedAt(At(L"a.log"), old);

  // Forward slashes only: the files match, but no "\" names their folder.
  EXPECT_EQ(0, TDeleteFilesBefore(Slashed(At(L"*.log")).c_str(), 7));
  EXPECT_TRUE(IsFile(At(L"a.log")));

  // A "/" after the last "\": the folder listed is root\sub, but cutting at
  // the "\" would name root\a.log, a different, young file of the same name.
  // Neither is deleted and nothing is counted.
  MakeDir(At(L"sub"));
  MakeFile(At(L"sub\\a.log"));
  SetCreatedAt(At(L"sub\\a.log"), old);
  SetCreatedAt(At(L"a.log"), NowSeconds());
  EXPECT_EQ(0, TDeleteFilesBefore((root + L"\\sub/*.log").c_str(), 7));
  EXPECT_TRUE(IsFile(At(L"a.log")));
  EXPECT_TRUE(IsFile(At(L"sub\\a.log")));
  SetCreatedAt(At(L"a.log"), old);

  EXPECT_EQ(0, TDeleteFilesBefore(At(L"*.none").c_str(), 7));
  EXPECT_EQ(0, TDeleteFilesBefore(nullptr, 7));
  std::wstring tooLong = root + L"\\" + std::wstring(300, L'q') + L"\\*.log";
  EXPECT_EQ(0, TDeleteFilesBefore(tooLong.c_str(), 7));
  EXPECT_TRUE(IsFile(At(L"a.log")));
}

TEST_F(FilesTest, DeleteFilesBeforeSkipsNamesTooLongForThePathBuffer) {
  std::wstring dir = MakeDeepFolder(root);
  MakeDir(dir);
  long long old = NowSeconds() - 30 * kDay;
  std::wstring longName = dir + L"\\" + std::wstring(40, L'n') + L".log";
  MakeFile(longName);
  SetCreatedAt(longName, old);
  MakeFile(dir + L"\\s.log");
  SetCreatedAt(dir + L"\\s.log", old);

  EXPECT_EQ(1, TDeleteFilesBefore((dir + L"\\*.log").c_str(), 7));
  EXPECT_TRUE(IsFile(longName));
  EXPECT_FALSE(IsFile(dir + L"\\s.log"));
}

}  // namespace

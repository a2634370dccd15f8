// The logger and the file helpers on a real full disk, then on a read-only
// one. tests/full_disk.sh (as root) mounts a 256 KiB tmpfs as drive L: of
// the test prefix and runs this program twice: KORA_FULLDISK_PHASE=write
// on the writable mount, then KORA_FULLDISK_PHASE=readonly after the mount
// is made read-only. Run otherwise, every test skips.
//
// A record that does not fit leaves no byte in the file and its WriteLog
// returns 0: afterwards every line of the file is a whole record, and the
// records in it are exactly those whose WriteLog returned 1. Nothing else
// on the disk is lost.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "korautils/filehelpers.h"
#include "korautils/tinylog.h"
#include "logger_fixture.h"
#include "tinylog_testutil.h"

using TCommon::CTinyLog;

namespace {

const wchar_t kLog[] = L"L:\\logs\\full.log";
const wchar_t kKeep[] = L"L:\\keep.bin";      // must survive everything
const wchar_t kFiller[] = L"L:\\filler.bin";  // deleted to free space
const size_t kKeepSize = 8192;
const size_t kFillerSize = 48 * 1024;

bool Phase(const char* name) {
  const char* p = getenv("KORA_FULLDISK_PHASE");
  return p && strcmp(p, name) == 0;
}

std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

bool WriteBytes(const wchar_t* path, const std::string& bytes) {
  FILE* f = _wfopen(path, L"wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The padding of record i: its length varies from 0 to 1,499 bytes, so that
// the write that meets the end of the disk falls anywhere in a record.
std::wstring Padding(int i) { return std::wstring(static_cast<size_t>(i) * 37 % 1500, L'a' + i % 26); }

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The record of a second module (logger_fixture_b.dll), loaded once the
// disk is full: its first record brings a module list.
const int kFixtureId = -2;
const char kFixtureLine[] = "] logger_fixture_b.dll> TRACE>> fixture";

long long FileSize(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a)) return -1;
  return (static_cast<long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// Checks that every line of the log file is a whole record or part of a
// whole module-list block, and returns the ids of the records, in order.
std::vector<int> RecordsInLog(const std::string& text) {
  std::vector<int> ids;
  EXPECT_TRUE(text.empty() || text.compare(text.size() - 2, 2, "\r\n") == 0)
      << "the file ends inside a line";
  const std::string begin = "###################### BEGIN MODULE LIST";
  const std::string end = "########################### END MODULE LIST";
  bool inBlock = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find("\r\n", at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 2;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // banners: CR CR LF
    if (line.empty()) continue;
    if (line.compare(0, begin.size(), begin) == 0) {
      EXPECT_FALSE(inBlock) << "a block begins inside a block";
      inBlock = true;
      continue;
    }
    if (line.compare(0, end.size(), end) == 0) {
      EXPECT_TRUE(inBlock) << "a block ends that did not begin";
      inBlock = false;
      continue;
    }
    if (inBlock) continue;  // a module line
    if (line.size() > 24 && line.compare(24, std::string::npos, kFixtureLine) == 0) {
      ids.push_back(kFixtureId);
      continue;
    }
    // "[yyyy-mm-dd hh:mm:ss:mmm] fulldisk.exe> TRACE>> rec <i> <padding>"
    int id = -1;
    const std::string head = "] fulldisk.exe> TRACE>> rec ";
    const size_t h = line.find(head);
    if (line.size() > 26 && line[0] == '[' && h == 24) id = atoi(line.c_str() + 24 + head.size());
    const std::string expected = "rec " + std::to_string(id) + " " + Narrow(Padding(id));
    if (id < 0 || line.substr(24 + head.size() - 4) != expected) {
      ADD_FAILURE() << "not a whole record: " << line.substr(0, 80);
      continue;
    }
    ids.push_back(id);
  }
  EXPECT_FALSE(inBlock) << "a module list was cut";
  return ids;
}

// Records from `first` on until `zeros` WriteLog calls in a row returned 0
// (or `limit` records); the ids of those that returned 1 are appended.
int WriteUntilRefused(int first, int zeros, int limit, std::vector<int>* written) {
  int run = 0;
  int i = first;
  for (; i < first + limit && run < zeros; ++i) {
    const int r = CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"rec %d %s", i, Padding(i).c_str());
    if (r == 1) {
      written->push_back(i);
      run = 0;
    } else {
      EXPECT_EQ(r, 0);
      ++run;
    }
  }
  return i;
}

struct Walk {
  std::set<std::wstring> files;
};

int Collect(const wchar_t* path, TCommon::TEnumFileParam param) {
  reinterpret_cast<Walk*>(param)->files.insert(path);
  return 1;
}

std::set<std::wstring> WalkDrive() {
  Walk w;
  EXPECT_EQ(TCommon::TEnumFile(L"L:\\", nullptr, 0, 1, Collect,
                               reinterpret_cast<TCommon::TEnumFileParam>(&w)),
            1);
  return w.files;
}

class FullDisk : public ::testing::Test {
 protected:
  void TearDown() override { CTinyLog::UnintLog(); }
};

TEST_F(FullDisk, RecordsWholeOrNotAtAllAndFileHelpers) {
  if (!Phase("write")) GTEST_SKIP() << "run by tests/full_disk.sh (as root) on a full tmpfs";
  ASSERT_TRUE(WriteBytes(kKeep, Pattern(kKeepSize, 'k')));
  ASSERT_TRUE(WriteBytes(kFiller, Pattern(kFillerSize, 'f')));
  TCommon::TCreateDirectory(L"L:\\old\\");
  ASSERT_TRUE(BackDateFile(L"L:\\old\\a.log", 8));

  CTinyLog::SetLogFilePath(kLog);
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  std::vector<int> written;
  int next = WriteUntilRefused(0, 20, 5000, &written);
  ASSERT_FALSE(written.empty());
  ASSERT_LT(next, 5000) << "the disk never filled";
  EXPECT_EQ(RecordsInLog(ReadAll(kLog)), written);

  // Line ends until not even one fits: the last may find one byte free, and
  // leaves nothing then rather than a lone CR.
  long long size = FileSize(kLog);
  for (int i = 0; i < 3000; ++i) {
    CTinyLog::Newline();
    const long long now = FileSize(kLog);
    if (now == size) break;
    EXPECT_EQ(now, size + 2);
    size = now;
  }
  EXPECT_EQ(ReadAll(kLog).back(), '\n');

  // A module that logs for the first time now: neither its module list nor
  // its record fits, and nothing of either is left.
  const std::string beforeFixture = ReadAll(kLog);
  HMODULE fixture = LoadLibraryW(L"logger_fixture_b.dll");
  ASSERT_NE(fixture, nullptr);
  FixtureWriteLogFn fixtureLog =
      reinterpret_cast<FixtureWriteLogFn>(reinterpret_cast<void*>(GetProcAddress(fixture, "FixtureWriteLog")));
  ASSERT_NE(fixtureLog, nullptr);
  EXPECT_EQ(fixtureLog(CTinyLog::TLOG_TRACE, L"fixture"), 0);
  EXPECT_EQ(ReadAll(kLog), beforeFixture);

  // The file helpers on the full disk.
  TCommon::TCreateDirectory(L"L:\\made\\deep\\");
  const bool made = GetFileAttributesW(L"L:\\made\\deep") != INVALID_FILE_ATTRIBUTES;
  std::set<std::wstring> expected = {kKeep, kFiller, kLog, L"L:\\old\\a.log"};
  EXPECT_EQ(WalkDrive(), expected);
  SYSTEMTIME t;
  EXPECT_EQ(TCommon::TGetFileModifyTime(kKeep, &t), 1);
  EXPECT_EQ(TCommon::TDeleteFilesBefore(L"L:\\old\\*.log", 7), 1);
  EXPECT_FALSE(Exists(L"L:\\old\\a.log"));
  ASSERT_EQ(TCommon::TDeleteFile(kFiller), 1);  // frees space
  EXPECT_FALSE(Exists(kFiller));
  expected = {kKeep, kLog};
  EXPECT_EQ(WalkDrive(), expected);
  if (!made) TCommon::TCreateDirectory(L"L:\\made\\deep\\");
  EXPECT_NE(GetFileAttributesW(L"L:\\made\\deep"), INVALID_FILE_ATTRIBUTES);

  // With space again records are written, until the disk is full again.
  ASSERT_EQ(fixtureLog(CTinyLog::TLOG_TRACE, L"fixture"), 1);
  written.push_back(kFixtureId);
  const size_t before = written.size();
  WriteUntilRefused(next, 20, 5000, &written);
  EXPECT_GT(written.size(), before) << "no record written after space was freed";
  EXPECT_EQ(RecordsInLog(ReadAll(kLog)), written);

  // A line end that does not fit leaves nothing either.
  const std::string full = ReadAll(kLog);
  CTinyLog::Newline();
  const std::string after = ReadAll(kLog);
  EXPECT_TRUE(after == full || after == full + "\r\n") << "a cut line end";
  EXPECT_EQ(ReadAll(kKeep), Pattern(kKeepSize, 'k')) << "another file of the disk was touched";
}

TEST_F(FullDisk, ReadOnlyDiskRefusesAndKeepsEverything) {
  if (!Phase("readonly")) GTEST_SKIP() << "run by tests/full_disk.sh (as root) on a read-only tmpfs";
  const std::string log = ReadAll(kLog);
  ASSERT_FALSE(log.empty()) << "the write phase left no log";
  const std::vector<int> ids = RecordsInLog(log);

  CTinyLog::SetLogFilePath(kLog);
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"rec %d %s", 99999, L""), 0);
  CTinyLog::Newline();
  EXPECT_EQ(ReadAll(kLog), log);

  TCommon::TCreateDirectory(L"L:\\ro\\dir\\");
  EXPECT_EQ(GetFileAttributesW(L"L:\\ro"), INVALID_FILE_ATTRIBUTES);
  // Windows refuses the deletion (ERROR_WRITE_PROTECT, so 0). Wine answers
  // 1: it deletes on close, and the unlink that fails then is not seen by
  // DeleteFileW. On both the file stays.
  if (TCommon::TDeleteFile(kKeep) != 0) printf("note: a deletion on the read-only disk answered 1 (Wine)\n");
  EXPECT_TRUE(Exists(kKeep));
  EXPECT_EQ(TCommon::TDeleteFilesBefore(L"L:\\*.bin", -1), 1) << "tried, and counted";
  EXPECT_EQ(ReadAll(kKeep), Pattern(kKeepSize, 'k'));
  const std::set<std::wstring> expected = {kKeep, kLog};
  EXPECT_EQ(WalkDrive(), expected);
  SYSTEMTIME t;
  EXPECT_EQ(TCommon::TGetFileModifyTime(kLog, &t), 1);
  EXPECT_EQ(RecordsInLog(ReadAll(kLog)), ids);
}

}  // namespace

// The logger against a clock of the test's own (static build): the day's
// file and the record's stamp come from one reading, so a record stamped
// after local midnight is never written into the previous day's file; and
// a record that waits for a file held by someone else holds up nothing
// else of the process (its reading of the clock shows where it is).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "korautils/tinylog.h"
#include "tinylog_impl.h"
#include "tinylog_testutil.h"

using TCommon::CTinyLog;
using TCommon::CTinyLogImpl;

namespace {

// A clock that moves on by one millisecond at every reading.
std::atomic<unsigned long long> g_ticks(0);

void SteppingClock(FILETIME* now) {
  const unsigned long long t = g_ticks.fetch_add(10000);
  now->dwLowDateTime = static_cast<DWORD>(t);
  now->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

unsigned long long TicksOfUnixMs(long long ms) {
  return static_cast<unsigned long long>(ms + 11644473600000LL) * 10000ULL;
}

class TinyLogClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CTinyLog::UnintLog();
    wchar_t tmp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, tmp);
    dir_ = std::wstring(tmp) + L"kora_tinylog_clock_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(dir_.c_str(), nullptr);
  }
  void TearDown() override {
    CTinyLog::UnintLog();
    CTinyLogImpl::s_systemClock = saved_;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir_ + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do DeleteFileW((dir_ + fd.cFileName).c_str());
      while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(dir_.c_str());
  }

  void (*saved_)(FILETIME*) = CTinyLogImpl::s_systemClock;
  std::wstring dir_;
};

// Records written while the clock crosses local midnight into 2026-12-26,
// starting a few milliseconds before it at each step, so that midnight
// falls between any two readings of one record: every record's stamp
// carries the date of the file it is in, and none is lost.
TEST_F(TinyLogClockTest, RecordsAroundMidnightLandInTheirStampsDay) {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 26;
  t.tm_isdst = -1;
  const long long midnightMs = static_cast<long long>(_mktime64(&t)) * 1000;
  ASSERT_GT(midnightMs, 0);
  const char* const days[] = {"2026-12-25", "2026-12-26"};
  const int kRecords = 5;

  for (int start = -8; start <= 0; ++start) {
    SCOPED_TRACE(testing::Message() << "clock starts " << -start << " ms before midnight");
    CTinyLog::UnintLog();
    for (const char* day : days) {
      DeleteFileW((dir_ + L"tinylog_clock.exe_" + std::wstring(day, day + 10) + L".log").c_str());
    }
    g_ticks = TicksOfUnixMs(midnightMs + start);
    CTinyLogImpl::s_systemClock = SteppingClock;
    CTinyLog::SetLogFilePath(dir_.c_str());
    CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"r%d", i), 1);
    }
    CTinyLog::UnintLog();
    CTinyLogImpl::s_systemClock = saved_;

    int found = 0;
    for (const char* day : days) {
      const std::string text =
          ReadAll(dir_ + L"tinylog_clock.exe_" + std::wstring(day, day + 10) + L".log");
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.find("> TRACE>> r") == std::string::npos) continue;  // module list
        ++found;
        EXPECT_EQ(line.substr(0, 11), std::string("[") + day) << line;
      }
    }
    EXPECT_EQ(found, kRecords);
  }
}

// A writer whose file another program holds keeps trying to open it, for
// about a second, holding only that file's lock: meanwhile the path can be
// changed and other threads write to the new file. The file's lock tells
// where the writer is: it holds it while it retries.
bool FileLockHeldElsewhere(const std::wstring& path) {
  wchar_t name[CTinyLogImpl::kFileLockNameSize];
  CTinyLogImpl::FileLockName(path.c_str(), name);
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (!m) return false;
  const DWORD r = WaitForSingleObject(m, 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(m);
  CloseHandle(m);
  return r == WAIT_TIMEOUT;
}

TEST_F(TinyLogClockTest, WriterWaitingForAHeldFileHoldsUpNothingElse) {
  const std::wstring held = dir_ + L"held.log";
  const std::wstring other = dir_ + L"other.log";
  CTinyLog::SetLogFilePath(held.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"first"), 1);  // and the module list

  // Another program holds the file without sharing.
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::atomic<int> waited(-1);
  std::thread writer([&] { waited = CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"waited"); });
  bool retrying = false;
  for (int i = 0; i < 3000 && !retrying && waited.load() == -1; ++i) {
    retrying = FileLockHeldElsewhere(held);
    if (!retrying) Sleep(1);
  }
  ASSERT_TRUE(retrying) << "the writer never queued on the held file's lock";

  // The writer is retrying the open of the held file now.
  CTinyLog::SetLogFilePath(other.c_str());
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), other.c_str());
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"meanwhile"), 1);
  EXPECT_EQ(waited.load(), -1) << "the path change and the other record waited for the writer";
  CloseHandle(holder);
  writer.join();
  EXPECT_EQ(waited.load(), 1) << "the writer gave up before the file was free";

  // The record is put together once its file is open, so it goes to the
  // file current then, after the record written meanwhile.
  const std::string a = ReadAll(held);
  const std::string b = ReadAll(other);
  EXPECT_NE(a.find("> TRACE>> first\r\n"), std::string::npos);
  EXPECT_EQ(a.find("waited"), std::string::npos) << a;
  const size_t meanwhile = b.find("> TRACE>> meanwhile\r\n");
  EXPECT_NE(meanwhile, std::string::npos) << b;
  EXPECT_NE(b.find("> TRACE>> waited\r\n"), std::string::npos) << b;
  EXPECT_GT(b.find("> TRACE>> waited\r\n"), meanwhile) << b;
}

}  // namespace

// CTinyLog: thresholds per calling module, record lines byte for byte,
// module lists, file naming and retention, rollover, code pages,
// concurrency and bad input.
//
// The calling modules are this program (tinylog_test.exe) and the fixture
// DLLs logger_fixture_a.dll (linked, loaded at start) and
// logger_fixture_b.dll (loaded by the module-list test only). The logger is
// one per process: every test starts and ends with UnintLog.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korautils/tinylog.h"
#include "logger_fixture.h"
#include "tinylog_testutil.h"

using TCommon::CTinyLog;

namespace {

const char kExeName[] = "tinylog_test.exe";
const char kFixtureA[] = "logger_fixture_a.dll";
const unsigned int kNoLevel = 0x8FFF;

const std::string kBegin = "\r\r\n" + std::string(22, '#') + " BEGIN MODULE LIST " +
                           std::string(35, '#') + "\r\r\n";
const std::string kEnd =
    "\r\r\n" + std::string(27, '#') + " END MODULE LIST " + std::string(32, '#') + "\r\r\n";

CTinyLog::TLOGLEVEL Level(int v) { return static_cast<CTinyLog::TLOGLEVEL>(v); }

std::string Ansi(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(strlen(s.c_str()));
  return s;
}

std::wstring ModulePath(HMODULE m) {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(m, path, MAX_PATH);
  return path;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDir(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void BackDate(const std::wstring& path, int days) {
  ASSERT_TRUE(BackDateFile(path.c_str(), days)) << "cannot back-date a file";
}

void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(p);
      } else {
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(p.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));  // an unterminated tail: a fault
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// A log file cut into its module-list blocks and its record lines.
struct LogFile {
  std::vector<std::vector<std::string>> blocks;
  std::vector<size_t> blockAt;      // records before each block
  std::vector<std::string> lines;   // record lines (and continuation lines)
  bool wellFormed = true;           // every banner paired, every line CR LF
};

LogFile Parse(const std::string& text) {
  LogFile log;
  size_t pos = 0;
  for (;;) {
    size_t begin = text.find(kBegin, pos);
    std::string before = text.substr(pos, begin == std::string::npos ? std::string::npos : begin - pos);
    // A record ends with CR LF, and the banner starts with CR CR LF.
    for (const std::string& l : SplitCrLf(before)) log.lines.push_back(l);
    if (!before.empty() && before.size() >= 2 && before.compare(before.size() - 2, 2, "\r\n") != 0) {
      log.wellFormed = false;
    }
    if (begin == std::string::npos) break;
    size_t bodyStart = begin + kBegin.size();
    size_t end = text.find(kEnd, bodyStart);
    if (end == std::string::npos) {
      log.wellFormed = false;
      break;
    }
    std::string body = text.substr(bodyStart, end - bodyStart);
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) log.wellFormed = false;
    log.blocks.push_back(SplitCrLf(body));
    log.blockAt.push_back(log.lines.size());
    pos = end + kEnd.size();
  }
  return log;
}

bool IsDigits(const std::string& s, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "[yyyy-mm-dd hh:mm:ss:mmm] " with today's local date; returns what
// follows it, or "<bad stamp>".
std::string AfterStamp(const std::string& line) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[16];
  snprintf(date, sizeof(date), "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  const bool ok = line.size() >= 26 && line[0] == '[' && line.compare(1, 10, date) == 0 &&
                  line[11] == ' ' && IsDigits(line, 12, 2) && line[14] == ':' &&
                  IsDigits(line, 15, 2) && line[17] == ':' && IsDigits(line, 18, 2) &&
                  line[20] == ':' && IsDigits(line, 21, 3) && line[24] == ']' && line[25] == ' ';
  return ok ? line.substr(26) : "<bad stamp> " + line;
}

// The stamp check without the date (for files written under another TZ).
std::string AfterAnyStamp(const std::string& line) {
  const bool ok = line.size() >= 26 && line[0] == '[' && IsDigits(line, 1, 4) && line[5] == '-' &&
                  IsDigits(line, 6, 2) && line[8] == '-' && IsDigits(line, 9, 2) &&
                  line[11] == ' ' && line[14] == ':' && line[17] == ':' && line[20] == ':' &&
                  IsDigits(line, 21, 3) && line[24] == ']' && line[25] == ' ';
  return ok ? line.substr(26) : "<bad stamp> " + line;
}

std::string DailyName(const char* exe) {
  __time64_t now = _time64(nullptr);
  struct tm local;
  _localtime64_s(&local, &now);
  char name[80];
  snprintf(name, sizeof(name), "%s_%d-%02d-%02d.log", exe, local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday);
  return name;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The separator of module lines in the current ANSI code page.
std::string Colon() { return Ansi(L"\xFF1A"); }

std::set<std::string> SnapshotModulePaths() {
  std::set<std::string> paths;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snap == INVALID_HANDLE_VALUE) return paths;
  MODULEENTRY32W e;
  e.dwSize = sizeof(e);
  for (BOOL more = Module32FirstW(snap, &e); more; more = Module32NextW(snap, &e)) {
    paths.insert(Ansi(e.szExePath));
  }
  CloseHandle(snap);
  return paths;
}

std::wstring BinDir() {
  std::wstring p = ModulePath(nullptr);
  return p.substr(0, p.rfind(L'\\') + 1);
}

class TinyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CTinyLog::UnintLog();
    wchar_t tmp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, tmp);
    root_ = std::wstring(tmp) + L"kora_tinylog_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root_.c_str(), nullptr);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = root_ + L"\\" + Wide(info->name()) + L"\\";
    CreateDirectoryW(dir_.c_str(), nullptr);
  }
  void TearDown() override {
    CTinyLog::UnintLog();
    RemoveTree(root_);
  }

  std::wstring root_;
  std::wstring dir_;  // ends with a backslash
};

// --- Settings and thresholds ----------------------------------------------

TEST_F(TinyLogTest, FreshInstanceDefaultsAndReset) {
  EXPECT_EQ(CTinyLog::GetLogLevel(), 0u);
  EXPECT_EQ(CTinyLog::GetAutoReturn(), 1);
  EXPECT_EQ(CTinyLog::GetModuleLogLevel(), kNoLevel);
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), L"");
  for (int level = 1; level <= 4; ++level) {
    EXPECT_EQ(CTinyLog::WriteLog(Level(level), L"dropped %d", level), 0) << level;
    EXPECT_EQ(FixtureWriteLog(level, L"dropped"), 0) << level;
  }
  CTinyLog::Newline();  // no file chosen yet: nothing
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), L"");

  CTinyLog::SetAutoReturn(0);
  EXPECT_EQ(CTinyLog::GetAutoReturn(), 0);
  EXPECT_EQ(CTinyLog::GetLogLevel(), 0u);

  CTinyLog::SetLogLevel(CTinyLog::TLOG_WARNING);
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  CTinyLog::SetLogFilePath((dir_ + L"x.log").c_str());
  CTinyLog::InitLog();  // an existing instance stays as it is
  EXPECT_EQ(CTinyLog::GetLogLevel(), 3u);
  EXPECT_EQ(CTinyLog::GetModuleLogLevel(), 1u);

  CTinyLog::UnintLog();
  CTinyLog::UnintLog();  // no instance: nothing
  EXPECT_EQ(CTinyLog::GetLogLevel(), 0u);
  EXPECT_EQ(CTinyLog::GetAutoReturn(), 1);
  EXPECT_EQ(CTinyLog::GetModuleLogLevel(), kNoLevel);
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), L"");
}

TEST_F(TinyLogTest, ThresholdsPerModuleAndGlobal) {
  const int kUnset = 0x7FFFFFFF;  // marker: no SetModuleLogLevel call
  struct Case {
    int global, exeLevel, fixtureLevel, level;
    int exeWrites, fixtureWrites;
  } cases[] = {
      // Per-module thresholds decide when no global one is set.
      {0, 1, kUnset, 1, 1, 0},
      {0, 1, kUnset, 4, 1, 0},
      {0, 3, 1, 2, 0, 1},
      {0, 3, 1, 3, 1, 1},
      {0, 1, kUnset, 0, 0, 0},  // below the threshold
      {0, 1, kUnset, 5, 1, 0},  // any value above passes
      {0, -5, kUnset, -5, 1, 0},  // signed comparison
      {0, -5, kUnset, -6, 0, 0},
      // A global threshold overrides every module's.
      {3, 1, 1, 2, 0, 0},
      {3, 1, 1, 3, 1, 1},
      {3, kUnset, kUnset, 4, 1, 1},
      {3, 4, 4, 3, 1, 1},
      // 0xFFFFFFFF is -1: every level from -1 up passes.
      {-1, kUnset, kUnset, -1, 1, 1},
      {-1, kUnset, kUnset, 0, 1, 1},
      {-1, kUnset, kUnset, 1, 1, 1},
      {-1, kUnset, kUnset, -2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "global " << c.global << " exe " << c.exeLevel
                                    << " fixture " << c.fixtureLevel << " level " << c.level);
    CTinyLog::UnintLog();
    CTinyLog::SetLogFilePath((dir_ + L"t.log").c_str());
    CTinyLog::SetLogLevel(Level(c.global));
    if (c.exeLevel != kUnset) CTinyLog::SetModuleLogLevel(Level(c.exeLevel));
    if (c.fixtureLevel != kUnset) FixtureSetModuleLogLevel(c.fixtureLevel);
    EXPECT_EQ(CTinyLog::WriteLog(Level(c.level), L"from the exe"), c.exeWrites);
    EXPECT_EQ(FixtureWriteLog(c.level, L"from the fixture"), c.fixtureWrites);
  }

  // Read-backs per calling module, replacement, and handing back.
  CTinyLog::UnintLog();
  CTinyLog::SetLogFilePath((dir_ + L"t.log").c_str());
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  EXPECT_EQ(CTinyLog::GetModuleLogLevel(), 1u);
  EXPECT_EQ(FixtureGetModuleLogLevel(), kNoLevel);
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_ERROR);
  EXPECT_EQ(CTinyLog::GetModuleLogLevel(), 4u);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_WARNING, L"replaced threshold"), 0);
  CTinyLog::SetLogLevel(Level(-1));
  EXPECT_EQ(CTinyLog::GetLogLevel(), 4294967295u);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_WARNING, L"global"), 1);
  CTinyLog::SetLogLevel(Level(0));
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_WARNING, L"module again"), 0);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"module again"), 1);
}

// One-line wrappers in a DLL, calling in tail position: with the fixture's
// build flags the calls stay calls, so the threshold and the record belong
// to the fixture, not to this program (which called the wrapper).
TEST_F(TinyLogTest, WrappersInTailPositionCountForTheirOwnModule) {
  const std::wstring file = dir_ + L"tail.log";
  CTinyLog::SetLogFilePath(file.c_str());
  FixtureSetModuleLogLevelTail(CTinyLog::TLOG_DEBUG);
  EXPECT_EQ(FixtureGetModuleLogLevel(), 1u);
  EXPECT_EQ(CTinyLog::GetModuleLogLevel(), kNoLevel);
  ASSERT_EQ(FixtureWriteLogTail(CTinyLog::TLOG_ERROR, L"from the wrapper"), 1);
  LogFile log = Parse(ReadAll(file));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(AfterStamp(log.lines[0]), std::string(kFixtureA) + "> ERROR>> from the wrapper");
}

// --- Record lines ------------------------------------------------------------

TEST_F(TinyLogTest, RecordLinesByteForByte) {
  const std::wstring file = dir_ + L"records.log";
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetModuleLogLevel(Level(0));
  FixtureSetModuleLogLevel(0);

  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_DEBUG, L"disk full"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"disk full"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_WARNING, L"disk full"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"disk full"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(Level(0), L"level zero"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(Level(5), L"level five"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"line one\nline two"), 1);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%s=%d %S %c", L"n", 42, "narrow", L'w'), 1);
  EXPECT_EQ(FixtureWriteLog(CTinyLog::TLOG_ERROR, L"from the fixture"), 1);
  CTinyLog::Newline();

  const std::string text = ReadAll(file);
  LogFile log = Parse(text);
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.blockAt[0], 0u);
  EXPECT_EQ(text.compare(0, kBegin.size(), kBegin), 0) << "the file starts with the banner";

  const std::string exe = std::string(kExeName) + "> ";
  const std::string fix = std::string(kFixtureA) + "> ";
  const std::vector<std::string> expected = {
      exe + "DEBUG>>disk full",
      exe + "TRACE>> disk full",
      exe + "WARRING>> disk full",
      exe + "ERROR>> disk full",
      exe + "level zero",
      exe + "level five",
      exe + "TRACE>> line one",
      "line two",  // the rest of the message, without a time stamp
      exe + "ERROR>> n=42 narrow w",
      fix + "ERROR>> from the fixture",
      "",  // Newline
  };
  ASSERT_EQ(log.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const bool stamped = expected[i] != "line two" && !expected[i].empty();
    EXPECT_EQ(stamped ? AfterStamp(log.lines[i]) : log.lines[i], expected[i]) << "line " << i;
  }
  // Newline added exactly CR LF after the last record.
  ASSERT_GE(text.size(), 4u);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST_F(TinyLogTest, NewlineAppliesNoFilterAndWritesOnlyCrLf) {
  const std::wstring file = dir_ + L"newline.log";
  CTinyLog::SetLogFilePath(file.c_str());  // no threshold: every record is dropped
  CTinyLog::Newline();
  CTinyLog::Newline();
  EXPECT_EQ(ReadAll(file), "\r\n\r\n");
}

// --- Module lists ----------------------------------------------------------

TEST_F(TinyLogTest, ModuleListOncePerCallingModuleAndOnlyNewModules) {
  const std::wstring file = dir_ + L"modules.log";
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  ASSERT_EQ(GetModuleHandleW(L"logger_fixture_b.dll"), nullptr) << "B must not be loaded yet";

  const std::set<std::string> before = SnapshotModulePaths();
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"first"), 1);
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"second"), 1);
  ASSERT_EQ(FixtureWriteLog(CTinyLog::TLOG_TRACE, L"fixture, all listed"), 1);

  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.blocks.size(), 1u) << "later records and an already listed module add no block";
  EXPECT_EQ(log.blockAt[0], 0u);
  EXPECT_EQ(log.lines.size(), 3u);

  const std::string colon = Colon();
  const std::string exeLine = Ansi(ModulePath(nullptr)) + colon;  // no version resource
  const std::string fixtureLine = Ansi(ModulePath(GetModuleHandleW(L"logger_fixture_a.dll"))) +
                                  colon + "1.2.3.4";
  const std::vector<std::string> first = log.blocks[0];  // a copy: log is parsed again below
  EXPECT_EQ(first.size(), before.size());
  std::set<std::string> listed;
  for (const std::string& line : first) {
    const size_t at = line.rfind(colon);  // the path has a drive colon
    ASSERT_NE(at, std::string::npos) << line;
    listed.insert(line.substr(0, at));
  }
  EXPECT_EQ(listed.size(), first.size()) << "no module twice";
  auto has = [](const std::vector<std::string>& lines, const std::string& want) {
    for (const std::string& l : lines) {
      if (_stricmp(l.c_str(), want.c_str()) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(first, exeLine)) << exeLine;
  EXPECT_TRUE(has(first, fixtureLine)) << fixtureLine;

  // A library loaded later that logs: a block with only what is new.
  HMODULE b = LoadLibraryW(L"logger_fixture_b.dll");
  ASSERT_NE(b, nullptr);
  auto writeB = reinterpret_cast<FixtureWriteLogFn>(
      reinterpret_cast<void*>(GetProcAddress(b, "FixtureWriteLog")));
  ASSERT_NE(writeB, nullptr);
  ASSERT_EQ(writeB(CTinyLog::TLOG_ERROR, L"from B"), 1);
  ASSERT_EQ(writeB(CTinyLog::TLOG_ERROR, L"from B again"), 1);

  log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.blocks.size(), 2u);
  EXPECT_EQ(log.blockAt[1], 3u);
  const std::vector<std::string>& second = log.blocks[1];
  EXPECT_TRUE(has(second, Ansi(ModulePath(b)) + colon + "1.2.3.4"));
  for (const std::string& line : second) EXPECT_FALSE(has(first, line)) << "listed twice: " << line;
  EXPECT_EQ(first.size() + second.size(), SnapshotModulePaths().size());
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(AfterStamp(log.lines[3]), "logger_fixture_b.dll> ERROR>> from B");
}

// A calling module has one module-list attempt: when the file could not be
// opened then, it causes no list later, even for modules loaded since; the
// modules left unwritten come with the next module that logs.
TEST_F(TinyLogTest, ModuleListAttemptedOncePerCallingModule) {
  const std::wstring file = dir_ + L"once.log";
  WriteAll(file, "");
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"refused"), 0);
  CloseHandle(holder);

  const wchar_t kLater[] = L"msimg32.dll";
  ASSERT_EQ(GetModuleHandleW(kLater), nullptr) << "needs a library not loaded yet";
  HMODULE later = LoadLibraryW(kLater);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"no second attempt"), 1);
  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.blocks.empty());
  ASSERT_EQ(log.lines.size(), 1u);

  EXPECT_EQ(FixtureWriteLog(CTinyLog::TLOG_TRACE, L"fixture lists all"), 1);
  log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.blockAt[0], 1u);
  EXPECT_EQ(log.blocks[0].size(), SnapshotModulePaths().size());
  EXPECT_EQ(log.lines.size(), 2u);
  CTinyLog::UnintLog();
  FreeLibrary(later);
}

// --- Modules that are unloaded ------------------------------------------------

// The plugin DLL (logger_plugin.dll, built with a fixed load address), its
// logging entry points looked up by name.
struct Plugin {
  HMODULE module = nullptr;
  FixtureWriteLogFn write = nullptr;
  FixtureSetModuleLogLevelFn setLevel = nullptr;
  FixtureGetModuleLogLevelFn getLevel = nullptr;

  explicit Plugin(const std::wstring& path) {
    module = LoadLibraryW(path.c_str());
    if (!module) return;
    write = reinterpret_cast<FixtureWriteLogFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "FixtureWriteLog")));
    setLevel = reinterpret_cast<FixtureSetModuleLogLevelFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "FixtureSetModuleLogLevel")));
    getLevel = reinterpret_cast<FixtureGetModuleLogLevelFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "FixtureGetModuleLogLevel")));
  }
  bool ok() const { return module && write && setLevel && getLevel; }
};

bool Loaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

// The logger holds no reference to a module that calls it: a plugin that
// logged 1,000 records (each operation that finds its caller, dropped
// records too) is unloaded by the one FreeLibrary that matches its load.
TEST_F(TinyLogTest, PluginThatLoggedIsUnloadedByOneFreeLibrary) {
  const std::wstring file = dir_ + L"plugin.log";
  CTinyLog::SetLogFilePath(file.c_str());
  ASSERT_FALSE(Loaded(L"logger_plugin.dll"));
  Plugin p(BinDir() + L"logger_plugin.dll");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.write(CTinyLog::TLOG_ERROR, L"dropped: no threshold yet"), 0);
  p.setLevel(CTinyLog::TLOG_TRACE);
  EXPECT_EQ(p.getLevel(), 2u);
  int written = 0;
  for (int i = 0; i < 1000; ++i) written += p.write(i % 2 ? CTinyLog::TLOG_ERROR : CTinyLog::TLOG_DEBUG, L"r");
  EXPECT_EQ(written, 500) << "the DEBUG half is dropped by the plugin's threshold";
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);  // the global threshold: no module lookup first
  EXPECT_EQ(p.write(CTinyLog::TLOG_DEBUG, L"global"), 1);
  EXPECT_TRUE(FreeLibrary(p.module));
  EXPECT_FALSE(Loaded(L"logger_plugin.dll")) << "the logger kept a reference";

  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.lines.size(), 501u);
  EXPECT_EQ(AfterStamp(log.lines.back()), "logger_plugin.dll> DEBUG>>global");
}

// A module loaded at the address of one that was unloaded is a module of its
// own: the same image copied under another name, loaded after the first was
// freed, lands at its address. Its records carry its own name, it has no
// threshold until it sets one (not the first one's), and its first record
// brings a module list with its own line.
TEST_F(TinyLogTest, ModuleLoadedWhereAnUnloadedOneWas) {
  const std::wstring file = dir_ + L"reuse.log";
  CTinyLog::SetLogFilePath(file.c_str());
  const std::wstring first = BinDir() + L"logger_plugin.dll";
  const std::wstring second = dir_ + L"logger_plugin_copy.dll";
  ASSERT_TRUE(CopyFileW(first.c_str(), second.c_str(), FALSE));

  uintptr_t base = 0;
  {
    Plugin a(first);
    ASSERT_TRUE(a.ok());
    base = reinterpret_cast<uintptr_t>(a.module);
    a.setLevel(CTinyLog::TLOG_DEBUG);
    ASSERT_EQ(a.write(CTinyLog::TLOG_TRACE, L"from the first"), 1);
    ASSERT_TRUE(FreeLibrary(a.module));
  }
  ASSERT_FALSE(Loaded(L"logger_plugin.dll"));

  Plugin b(second);
  ASSERT_TRUE(b.ok());
  // Both are built without address randomisation, at one fixed base, which
  // Windows and Wine alike use when it is free.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(b.module), base) << "the copy did not land at the same address";
  EXPECT_EQ(b.getLevel(), kNoLevel) << "the first one's threshold";
  EXPECT_EQ(b.write(CTinyLog::TLOG_ERROR, L"dropped: no threshold of its own"), 0);
  b.setLevel(CTinyLog::TLOG_TRACE);
  EXPECT_EQ(b.write(CTinyLog::TLOG_DEBUG, L"below its threshold"), 0);
  ASSERT_EQ(b.write(CTinyLog::TLOG_TRACE, L"from the copy"), 1);
  const std::wstring copyPath = ModulePath(b.module);
  ASSERT_TRUE(FreeLibrary(b.module));
  EXPECT_FALSE(Loaded(L"logger_plugin_copy.dll"));

  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(AfterStamp(log.lines[0]), "logger_plugin.dll> TRACE>> from the first");
  EXPECT_EQ(AfterStamp(log.lines[1]), "logger_plugin_copy.dll> TRACE>> from the copy");
  ASSERT_EQ(log.blocks.size(), 2u) << "the copy's first record brings a module list";
  EXPECT_EQ(log.blockAt[1], 1u);
  const std::string copyLine = Ansi(copyPath) + Colon() + "1.2.3.4";
  bool listed = false;
  for (const std::string& line : log.blocks[1]) listed |= _stricmp(line.c_str(), copyLine.c_str()) == 0;
  EXPECT_TRUE(listed) << "the copy is not in the module list: " << copyLine;
}

// --- Files: naming, the default directory, retention -------------------------

TEST_F(TinyLogTest, SetLogFilePathChoosesDirectoryOrFile) {
  const std::string daily = DailyName(kExeName);
  const std::wstring wdaily = Wide(daily);
  struct Case {
    std::wstring path;
    bool nullPath;
    std::wstring expected;
    std::wstring createdDir;  // empty: none expected
  } cases[] = {
      {dir_ + L"a\\", false, dir_ + L"a\\" + wdaily, dir_ + L"a"},
      {dir_ + L"b/", false, dir_ + L"b/" + wdaily, dir_ + L"b"},
      {dir_ + L"c\\my.log", false, dir_ + L"c\\my.log", dir_ + L"c"},
      {dir_ + L"d\\app", false, dir_ + L"d\\app\\" + wdaily, dir_ + L"d\\app"},
      // Only the last part decides: dots in earlier parts do not make a file,
      // with either separator; a last part with a dot is a file below them.
      {dir_ + L"app.d\\logs", false, dir_ + L"app.d\\logs\\" + wdaily, dir_ + L"app.d\\logs"},
      {dir_ + L"app.e/logs", false, dir_ + L"app.e/logs\\" + wdaily, dir_ + L"app.e\\logs"},
      {dir_ + L"v1.2\\my.log", false, dir_ + L"v1.2\\my.log", dir_ + L"v1.2"},
      {dir_ + L"v1.3/my.log", false, dir_ + L"v1.3/my.log", dir_ + L"v1.3"},
      {L"my.log", false, L"d:\\kora_log\\my.log", L"d:\\kora_log"},
      // Choice: a null or empty path means the default directory.
      {L"", false, L"d:\\kora_log\\" + wdaily, L"d:\\kora_log"},
      {L"", true, L"d:\\kora_log\\" + wdaily, L"d:\\kora_log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << Ansi(c.path) << (c.nullPath ? " (null)" : ""));
    CTinyLog::UnintLog();
    CTinyLog::SetLogFilePath(c.nullPath ? nullptr : c.path.c_str());
    EXPECT_STREQ(CTinyLog::GetLogFilePath(), c.expected.c_str());
    EXPECT_TRUE(IsDir(c.createdDir));
  }

  // A directory after today's file was chosen: the day's file is chosen
  // again in it at once (directory created, old log files deleted there),
  // and the next record goes there.
  CTinyLog::UnintLog();
  CTinyLog::SetLogFilePath((dir_ + L"e\\").c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"in e"), 1);
  CreateDirectoryW((dir_ + L"f").c_str(), nullptr);
  BackDate(dir_ + L"f\\old.exe_2020-01-01.log", 8);
  CTinyLog::SetLogFilePath((dir_ + L"f\\sub\\").c_str());
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), (dir_ + L"f\\sub\\" + wdaily).c_str());
  EXPECT_TRUE(IsDir(dir_ + L"f\\sub")) << "created before any record";
  CTinyLog::SetLogFilePath((dir_ + L"f\\").c_str());
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), (dir_ + L"f\\" + wdaily).c_str());
  EXPECT_FALSE(Exists(dir_ + L"f\\old.exe_2020-01-01.log")) << "retention applied in the new directory";
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"in f"), 1);
  EXPECT_EQ(Parse(ReadAll(dir_ + L"e\\" + wdaily)).lines.size(), 1u);
  LogFile f = Parse(ReadAll(dir_ + L"f\\" + wdaily));
  EXPECT_TRUE(f.blocks.empty()) << "the modules were listed in e";
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(AfterStamp(f.lines[0]), std::string(kExeName) + "> TRACE>> in f");

  // An explicit file stays in use after a directory; a new file replaces it.
  CTinyLog::SetLogFilePath((dir_ + L"g\\x.log").c_str());
  CTinyLog::SetLogFilePath((dir_ + L"h\\").c_str());
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), (dir_ + L"g\\x.log").c_str());
  CTinyLog::SetLogFilePath((dir_ + L"i\\y.log").c_str());
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), (dir_ + L"i\\y.log").c_str());
}

TEST_F(TinyLogTest, DefaultDirectoryIsUsedForReal) {
  // The test prefix maps d: to a folder of the build tree.
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"to the default directory"), 1);
  const std::wstring expected = L"d:\\kora_log\\" + Wide(DailyName(kExeName));
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), expected.c_str());
  LogFile log = Parse(ReadAll(expected));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(AfterStamp(log.lines.back()), std::string(kExeName) + "> TRACE>> to the default directory");

  // The program names its directory after that first record: the records
  // that follow go there, not on into the default directory.
  const size_t before = log.lines.size();
  CTinyLog::SetLogFilePath(dir_.c_str());
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), (dir_ + Wide(DailyName(kExeName))).c_str());
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"to the named directory"), 1);
  EXPECT_EQ(Parse(ReadAll(expected)).lines.size(), before);
  LogFile named = Parse(ReadAll(dir_ + Wide(DailyName(kExeName))));
  ASSERT_EQ(named.lines.size(), 1u);
  EXPECT_EQ(AfterStamp(named.lines[0]), std::string(kExeName) + "> TRACE>> to the named directory");
  CTinyLog::UnintLog();
  DeleteFileW(expected.c_str());
}

// A first record whose directory cannot be had (the test prefix has a D:
// drive, so a directory that cannot be created stands for a missing
// default one) is lost; a directory named afterwards is used at once.
TEST_F(TinyLogTest, DirectoryNamedAfterARecordWasLost) {
  WriteAll(dir_ + L"blocker", "file");
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  CTinyLog::SetLogFilePath((dir_ + L"blocker\\sub\\").c_str());
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"lost"), 0);
  CTinyLog::SetLogFilePath((dir_ + L"good\\").c_str());
  const std::wstring daily = dir_ + L"good\\" + Wide(DailyName(kExeName));
  EXPECT_STREQ(CTinyLog::GetLogFilePath(), daily.c_str());
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"kept"), 1);
  LogFile log = Parse(ReadAll(daily));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(AfterStamp(log.lines[0]), std::string(kExeName) + "> TRACE>> kept");
}

// The week-old clean-up deletes only the logger's daily files, of whichever
// executable; every other file of a shared folder stays, however old.
TEST_F(TinyLogTest, ReComputationDeletesOnlyWeekOldDailyFiles) {
  const struct {
    const wchar_t* name;
    int daysOld;
    bool deleted;
  } files[] = {
      // The daily form: a name, "_", a date, ".log".
      {L"tinylog_test.exe_2020-01-05.log", 8, true},
      {L"other-app.exe_2019-12-31.log", 8, true},
      {L"my_tool_2026-02-28.log", 8, true},   // the last "_" starts the date
      {L"x_99-10-31.LOG", 8, true},           // short year, extension in capitals
      {L"tinylog_test.exe_2020-01-06.log", 6, false},  // not a week old
      // Other programs' files and explicit log files.
      {L"other-app.log", 8, false},
      {L"AUDIT-2026.LOG", 8, false},
      {L"my.log", 8, false},
      {L"app.exe_2020-01-05.txt", 8, false},
      {L"_2020-01-05.log", 8, false},         // no name before the date
      {L"app.exe-2020-01-05.log", 8, false},  // no "_"
      {L"app.exe_2020-1-05.log", 8, false},   // one-digit month
      {L"app.exe_2020-13-05.log", 8, false},  // no such month
      {L"app.exe_2020-01-32.log", 8, false},  // no such day
      {L"app.exe_2020-01-00.log", 8, false},
      {L"app.exe_-01-05.log", 8, false},      // no year
      {L"app.exe_2020-01-05x.log", 8, false},
  };
  for (const auto& f : files) BackDate(dir_ + f.name, f.daysOld);
  CTinyLog::SetLogFilePath(dir_.c_str());  // re-computes the daily file
  for (const auto& f : files) {
    EXPECT_NE(Exists(dir_ + f.name), f.deleted) << Ansi(f.name);
  }

  // Records between two re-computations delete nothing.
  BackDate(dir_ + L"old.exe_2020-01-01.log", 8);
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"a record"), 1);
  EXPECT_TRUE(Exists(dir_ + L"old.exe_2020-01-01.log"));
}

// Rollover: a child process runs with TZ set so that its local midnight is
// a few seconds ahead.
TEST_F(TinyLogTest, RolloverAtLocalMidnight) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  const long long unixNow = static_cast<long long>(u.QuadPart / 10000000ULL) - 11644473600LL;
  const int kAhead = 10;  // seconds to midnight when the child starts
  const long long offset = ((86400 - kAhead - unixNow % 86400) % 86400 + 86400) % 86400;
  wchar_t tz[64];
  _snwprintf(tz, 63, L"TZ=XYZ-%d:%02d:%02d", static_cast<int>(offset / 3600),
             static_cast<int>(offset / 60 % 60), static_cast<int>(offset % 60));
  tz[63] = 0;

  auto dayName = [&](long long t) {
    __time64_t at = t;
    struct tm d;
    _gmtime64_s(&d, &at);
    char name[80];
    snprintf(name, sizeof(name), "tinylog_child.exe_%d-%02d-%02d.log", d.tm_year + 1900,
             d.tm_mon + 1, d.tm_mday);
    return Wide(name);
  };
  const std::wstring today = dir_ + dayName(unixNow + offset);
  const std::wstring tomorrow = dir_ + dayName(unixNow + offset + 86400);

  // The environment of this process with TZ replaced.
  std::wstring env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    if (_wcsnicmp(p, L"TZ=", 3) != 0) env.append(p).push_back(0);
  }
  FreeEnvironmentStringsW(block);
  env.append(tz).push_back(0);
  env.push_back(0);

  // Without the trailing backslash, which would quote the closing quote.
  std::wstring cmd = L"\"" + BinDir() + L"tinylog_child.exe\" rollover \"" +
                     dir_.substr(0, dir_.size() - 1) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             &env[0], nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  ASSERT_EQ(code, 0u) << "child step failed (" << Ansi(tz) << ")";

  const std::string before = ReadAll(today);
  LogFile first = Parse(before);
  EXPECT_TRUE(first.wellFormed);
  EXPECT_EQ(first.blocks.size(), 1u);
  ASSERT_EQ(first.lines.size(), 2u) << Ansi(today);
  EXPECT_EQ(AfterAnyStamp(first.lines[0]), "tinylog_child.exe> TRACE>> before midnight");
  EXPECT_EQ(first.lines[1], "") << "Newline after midnight still goes to the old file";

  LogFile second = Parse(ReadAll(tomorrow));
  EXPECT_TRUE(second.blocks.empty()) << "a new day's file gets no module list";
  ASSERT_EQ(second.lines.size(), 1u) << Ansi(tomorrow);
  EXPECT_EQ(AfterAnyStamp(second.lines[0]), "tinylog_child.exe> TRACE>> after midnight");

  // The re-computation at midnight deleted the 8-day-old log, kept the 6-day one.
  EXPECT_FALSE(Exists(dir_ + L"old.exe_2020-01-01.log"));
  EXPECT_TRUE(Exists(dir_ + L"young.exe_2020-01-03.log"));
}

// --- Bad input ---------------------------------------------------------------

TEST_F(TinyLogTest, BadInputWritesNothing) {
  const std::wstring file = dir_ + L"bad.log";
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);

  // Formats that produce nothing.
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L""), 0);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%s", L""), 0);
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, nullptr), 0);
  // Formats that TString::Format refuses are refused before the runtime
  // sees them: 0, and nothing written through an argument.
  int count = 12345;
  const struct {
    const char* why;
    std::function<int()> write;
  } refused[] = {
      {"unfinished", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%"); }},
      {"unfinished size", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%I32"); }},
      {"unfinished width", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"abc%5"); }},
      {"unknown type", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"bad %y"); }},
      {"positional", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%1$d", 1); }},
      {"%n writes through its argument",
       [&count] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"count%n", &count); }},
      {"size z, which msvcrt.dll leaves unread before a %s",
       [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%zu %s", size_t(5), L"text"); }},
      {"size hh", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%hhd", 1); }},
      {"size j", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%jd", 1LL); }},
      {"size t", [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%td", 1); }},
      {"width beyond INT_MAX",
       [] { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%99999999999d", 1); }},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(r.write(), 0);
  }
  EXPECT_EQ(count, 12345);
  EXPECT_FALSE(Exists(file)) << "not even a module list";

  // A message of 1 MB is written whole.
  const std::wstring big(1 << 20, L'x');
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%s", big.c_str()), 1);
  LogFile log = Parse(ReadAll(file));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(AfterStamp(log.lines[0]) == std::string(kExeName) + "> ERROR>> " + std::string(1 << 20, 'x'));

  // A directory that cannot be created (a file stands in the way).
  WriteAll(dir_ + L"blocker", "file");
  CTinyLog::SetLogFilePath((dir_ + L"blocker\\sub\\x.log").c_str());
  EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"lost"), 0);
  CTinyLog::Newline();
  EXPECT_FALSE(Exists(dir_ + L"blocker\\sub"));

  // A file that cannot be opened: nothing written, Newline does nothing,
  // and a module list is abandoned without banners (its modules come with
  // the next list).
  struct Refusal {
    const char* what;
    std::function<bool(const std::wstring&)> refuse;  // false: not possible here
    std::function<void(const std::wstring&)> allow;
  };
  HANDLE holder = INVALID_HANDLE_VALUE;
  const Refusal refusals[] = {
      {"read-only file",
       [](const std::wstring& p) {
         SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
         // Wine run as root lets a writer into a read-only file (the file
         // system does not stop root); Windows refuses. Probe first.
         HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return true;
         CloseHandle(h);
         return false;
       },
       [](const std::wstring& p) { SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL); }},
      {"file held open without sharing by another writer (given up after the retries)",
       [&holder](const std::wstring& p) {
         holder = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
         return holder != INVALID_HANDLE_VALUE;
       },
       [&holder](const std::wstring&) {
         CloseHandle(holder);
         holder = INVALID_HANDLE_VALUE;
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    CTinyLog::UnintLog();
    const std::wstring locked = dir_ + L"locked.log";
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteAll(locked, "keep\r\n");
    CTinyLog::SetLogFilePath(locked.c_str());
    CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
    FixtureSetModuleLogLevel(CTinyLog::TLOG_DEBUG);
    if (!r.refuse(locked)) {
      r.allow(locked);
      printf("note: %s cannot be refused on this system; case not shown\n", r.what);
      continue;
    }
    EXPECT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"refused"), 0);
    CTinyLog::Newline();
    r.allow(locked);
    EXPECT_EQ(ReadAll(locked), "keep\r\n");

    EXPECT_EQ(FixtureWriteLog(CTinyLog::TLOG_ERROR, L"writable again"), 1);
    log = Parse(ReadAll(locked));
    EXPECT_TRUE(log.wellFormed);
    ASSERT_EQ(log.blocks.size(), 1u);
    EXPECT_EQ(log.blocks[0].size(), SnapshotModulePaths().size()) << "the exe's list was not lost";
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "keep");
    EXPECT_EQ(AfterStamp(log.lines[1]), std::string(kFixtureA) + "> ERROR>> writable again");
  }
}

// --- Concurrency -------------------------------------------------------------

// Parses "<module>> TRACE>> T<thread> R<record> <padding>".
bool ParseThreadRecord(const std::string& rest, std::string* module, int* thread, int* record) {
  const size_t sep = rest.find("> TRACE>> T");
  if (sep == std::string::npos) return false;
  *module = rest.substr(0, sep);
  char pad[64] = {};
  if (sscanf(rest.c_str() + sep + 11, "%d R%d %63s", thread, record, pad) != 3) return false;
  return std::string(pad) == std::string(40, '=');
}

TEST_F(TinyLogTest, EightThreadsInTwoModules) {
  const std::wstring file = dir_ + L"threads.log";
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  const int kThreads = 8, kRecords = 2000;
  const std::wstring pad(40, L'=');
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      wchar_t msg[128];
      for (int i = 0; i < kRecords; ++i) {
        _snwprintf(msg, 127, L"T%d R%d %s", t, i, pad.c_str());
        msg[127] = 0;
        const int written = t < kThreads / 2
                                ? CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"%s", msg)
                                : FixtureWriteLog(CTinyLog::TLOG_TRACE, msg);
        if (written != 1) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.blocks.size(), 1u) << "one list: the second module finds everything listed";
  EXPECT_EQ(log.blockAt[0], 0u);
  ASSERT_EQ(log.lines.size(), static_cast<size_t>(kThreads * kRecords));
  std::vector<int> next(kThreads, 0);
  int bad = 0;
  for (const std::string& line : log.lines) {
    std::string module;
    int t = -1, i = -1;
    const bool ok = ParseThreadRecord(AfterStamp(line), &module, &t, &i) && t >= 0 &&
                    t < kThreads && module == (t < kThreads / 2 ? kExeName : kFixtureA) &&
                    i == next[t];
    if (!ok) {
      if (++bad <= 5) ADD_FAILURE() << "broken or out-of-order line: " << line;
      continue;
    }
    ++next[t];
  }
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kRecords) << "thread " << t;
}

// The path changes while other threads write: every record lands whole in
// one of the two files.
TEST_F(TinyLogTest, PathChangesWhileThreadsWrite) {
  // Different lengths, so that each change reallocates the stored path.
  const std::wstring one = dir_ + L"one.log", two = dir_ + L"second-file-with-a-longer-name.log";
  CTinyLog::SetLogFilePath(one.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  const int kThreads = 4, kRecords = 1000;
  const std::wstring pad(40, L'=');
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  std::atomic<bool> done(false);
  std::thread switcher([&] {
    for (int i = 0; !done; ++i) CTinyLog::SetLogFilePath((i % 2 ? one : two).c_str());
  });
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        if (CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"T%d R%d %s", t, i, pad.c_str()) != 1) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  done = true;
  switcher.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  std::vector<int> seen(kThreads, 0);
  int bad = 0;
  for (const std::wstring& file : {one, two}) {
    LogFile log = Parse(ReadAll(file));
    EXPECT_TRUE(log.wellFormed);
    for (const std::string& line : log.lines) {
      std::string module;
      int t = -1, i = -1;
      if (ParseThreadRecord(AfterStamp(line), &module, &t, &i) && module == kExeName && t >= 0 &&
          t < kThreads) {
        ++seen[t];
      } else if (++bad <= 5) {
        ADD_FAILURE() << "broken line: " << line;
      }
    }
  }
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kRecords) << "thread " << t;
}

// Two processes append to one explicit file at the same time: an open that
// meets the other process's record waits for it instead of losing the line.
TEST_F(TinyLogTest, TwoProcessesShareOneFile) {
  const std::wstring file = dir_ + L"shared.log";
  const int kRecords = 2000;
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);

  const std::wstring eventName = L"kora_tinylog_go_" + std::to_wstring(GetCurrentProcessId());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (eventName + L"_ready").c_str());
  ASSERT_NE(go, nullptr);
  ASSERT_NE(ready, nullptr);
  std::wstring cmd = L"\"" + BinDir() + L"tinylog_child.exe\" writer \"" + file + L"\" " +
                     std::to_wstring(kRecords) + L" " + eventName;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Both start writing together: the child says when it is ready and then
  // waits for the go, so the two runs overlap.
  EXPECT_EQ(WaitForSingleObject(ready, 120000), WAIT_OBJECT_0);
  SetEvent(go);
  int failures = 0;
  for (int i = 0; i < kRecords; ++i) {
    if (CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"parent %d", i) != 1) ++failures;
  }
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 300000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(go);
  CloseHandle(ready);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(code, 0u) << "the child lost records";

  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  EXPECT_EQ(log.blocks.size(), 2u) << "one module list per process";
  ASSERT_EQ(log.lines.size(), static_cast<size_t>(2 * kRecords));
  int nextParent = 0, nextChild = 0, bad = 0, backwards = 0;
  std::string lastStamp;
  for (const std::string& line : log.lines) {
    // Each record's stamp is read with the file open: the stamps follow
    // the order of the records, whichever process wrote them.
    const std::string stamp = line.substr(0, 25);
    if (stamp < lastStamp && ++backwards <= 5) ADD_FAILURE() << "stamp goes back: " << line;
    lastStamp = std::max(lastStamp, stamp);
    const std::string rest = AfterStamp(line);
    int i = -1;
    char tail = 0;
    if (sscanf(rest.c_str(), "tinylog_test.exe> TRACE>> parent %d%c", &i, &tail) == 1 && i == nextParent) {
      ++nextParent;
    } else if (sscanf(rest.c_str(), "tinylog_child.exe> TRACE>> child %d%c", &i, &tail) == 1 &&
               i == nextChild) {
      ++nextChild;
    } else if (++bad <= 5) {
      ADD_FAILURE() << "broken or out-of-order line: " << line;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(nextParent, kRecords);
  EXPECT_EQ(nextChild, kRecords);
}

// --- Code page -----------------------------------------------------------------

// Run for real by the CTest entry tinylog_cp936 (Wine under
// LC_ALL=zh_CN.UTF-8, ANSI code page 936).
class CodePage936 : public TinyLogTest {};

TEST_F(CodePage936, FullWidthColonAndCjkInTheAnsiCodePage) {
  if (!getenv("KORA_EXPECT_ACP")) GTEST_SKIP() << "run by tinylog_cp936 under code page 936";
  ASSERT_EQ(GetACP(), 936u);
  const std::wstring file = dir_ + L"cp936.log";
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  // U+65E5 U+5FD7 U+FF1A U+4E2D U+6587, and U+0E01, which GBK lacks.
  ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_WARNING, L"\x65E5\x5FD7\xFF1A\x4E2D\x6587 \x0E01"), 1);

  LogFile log = Parse(ReadAll(file));
  EXPECT_TRUE(log.wellFormed);
  ASSERT_EQ(log.blocks.size(), 1u);
  const std::string colon = "\xA3\xBA";
  for (const std::string& line : log.blocks[0]) EXPECT_NE(line.find(colon), std::string::npos) << line;
  const std::string fixtureLine = Ansi(ModulePath(GetModuleHandleW(L"logger_fixture_a.dll"))) +
                                  colon + "1.2.3.4";
  bool found = false;
  for (const std::string& line : log.blocks[0]) found |= _stricmp(line.c_str(), fixtureLine.c_str()) == 0;
  EXPECT_TRUE(found) << fixtureLine;
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(AfterStamp(log.lines[0]),
            std::string(kExeName) + "> WARRING>> \xC8\xD5\xD6\xBE\xA3\xBA\xD6\xD0\xCE\xC4 ?");
}

}  // namespace

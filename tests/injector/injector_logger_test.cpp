// Faults injected under the logger: a fresh instance's first record with the
// module list (the version reader on a fixture DLL with every string), a
// second record after a change of directory (the day's file chosen again
// there, week-old log files deleted), then UnintLog.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "injector/runner.h"
#include "korautils/tinylog.h"

using TCommon::CTinyLog;

namespace {

std::wstring g_dirA;  // first directory, with the module list
std::wstring g_dirB;  // after the change, with an old log file

void ClearDir(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + d.cFileName).c_str());
    } while (FindNextFileW(h, &d));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

void MakeOldLog(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 10ULL * 86400ULL * 10000000ULL;
  FILETIME old;
  old.dwLowDateTime = t.LowPart;
  old.dwHighDateTime = t.HighPart;
  SetFileTime(h, &old, &old, &old);
  CloseHandle(h);
}

// The text of the one day's log file in dir (not old.log), "" when none.
std::string DayFile(const std::wstring& dir, int* files) {
  std::string text;
  *files = 0;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((dir + L"*.log").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return text;
  do {
    if (wcscmp(d.cFileName, L"old.log") == 0) continue;
    ++*files;
    HANDLE f = CreateFileW((dir + d.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) continue;
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    CloseHandle(f);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char kBegin[] = "###################### BEGIN MODULE LIST ###################################";
const char kEnd[] = "########################### END MODULE LIST ################################";

// Every line of a log file is whole: empty, a banner, a module line (path,
// U+FF1A in the code page or its default character, version) or a record
// line "[yyyy-mm-dd hh:mm:ss:mmm] name> TAG message"; the file ends with a
// line end; banners come in pairs.
bool WholeLines(const std::string& text, std::string* bad) {
  if (text.empty()) return true;
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
    *bad = "the file does not end with a line end";
    return false;
  }
  size_t begins = 0;
  size_t ends = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find("\r\n", at);
    std::string line = text.substr(at, eol - at);
    // The banners bring a line end of their own, which text mode makes CR CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = eol + 2;
    if (line.empty()) continue;
    if (line == kBegin) {
      if (begins != ends) break;
      ++begins;
      continue;
    }
    if (line == kEnd) {
      ++ends;
      if (ends != begins) break;
      continue;
    }
    const bool record = line.size() > 26 && line[0] == '[' && line[24] == ']' &&
                        line.find("> ", 26) != std::string::npos &&
                        (line.find(" first record 1") != std::string::npos ||
                         line.find(" second record 2") != std::string::npos);
    // A module whose path could not be had is listed as the colon and its
    // version alone (the full-width colon in the code page: ':' or '?').
    const bool module = begins > ends && ((line.size() > 3 && line[1] == ':' && line[2] == '\\') ||
                                          line[0] == ':' || line[0] == '?');
    if (!record && !module) {
      *bad = "a line cut or mixed: \"" + line + "\"";
      return false;
    }
  }
  if (begins != ends) {
    *bad = "a module list without its end banner";
    return false;
  }
  return true;
}

HMODULE g_fixture;

void Logger(inject::Ctx& c) {
  ClearDir(g_dirA);
  ClearDir(g_dirB);
  CreateDirectoryW(g_dirB.c_str(), nullptr);
  MakeOldLog(g_dirB + L"old.log");

  // The instance first: its creation may fail (std::bad_alloc, or in the
  // 32-bit build nothing), and the next call then creates it.
  try {
    CTinyLog::InitLog();
  } catch (const std::bad_alloc&) {
  }
  int first = 0;
  bool threw = false;
  try {
    CTinyLog::SetLogFilePath(g_dirA.c_str());
    CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
    first = CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"first record %d", 1);
  } catch (const std::bad_alloc&) {
    threw = true;  // only while the instance is created; the next call tries again
  }
  int second = 0;
  try {
    CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
    CTinyLog::SetLogFilePath(g_dirB.c_str());
    second = CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"second record %d", 2);
    CTinyLog::Newline();  // an empty line, or nothing when it fails
  } catch (const std::bad_alloc&) {
    INJECT_CHECK(c, threw);  // the instance exists after the first call's success
    second = -1;
  }
  CTinyLog::UnintLog();

  int filesA = 0;
  int filesB = 0;
  const std::string a = DayFile(g_dirA, &filesA);
  const std::string b = DayFile(g_dirB, &filesB);
  const bool oldGone = GetFileAttributesW((g_dirB + L"old.log").c_str()) == INVALID_FILE_ATTRIBUTES;

  // A record reported as written is in the file once, whole; one reported
  // as not written left nothing.
  INJECT_CHECK(c, Count(a, "ERROR>> first record 1\r\n") == (first == 1 ? 1u : 0u));
  INJECT_CHECK(c, Count(a, "first record") == (first == 1 ? 1u : 0u));
  INJECT_CHECK(c, Count(b, "ERROR>> second record 2\r\n") == (second == 1 ? 1u : 0u));
  INJECT_CHECK(c, Count(b, "second record") == (second == 1 ? 1u : 0u));
  INJECT_CHECK(c, Count(a, "second record") == 0 && Count(b, "first record") == 0);
  std::string bad;
  INJECT_CHECK(c, WholeLines(a, &bad) || (c.bad.push_back("first file: " + bad), false));
  INJECT_CHECK(c, WholeLines(b, &bad) || (c.bad.push_back("second file: " + bad), false));
  INJECT_CHECK(c, filesA <= 1 && filesB <= 1);

  c.Note("first " + std::to_string(first) + " second " + std::to_string(second));
  c.Note("old log gone " + std::to_string(oldGone));
  c.Note("module list " + std::to_string(Count(a, kBegin)) + " fixture " +
         std::to_string(Count(a, "kora_verfix_full.dll")) + " version " +
         std::to_string(Count(a, "1.2.3.4\r\n")));
}

TEST(Injector, Logger) {
  g_fixture = LoadLibraryW(L"kora_verfix_full.dll");
  ASSERT_NE(g_fixture, nullptr);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring top = std::wstring(temp) + L"kora-inject-log" +
                          std::to_wstring(inject::ThisShard().index);
  CreateDirectoryW(top.c_str(), nullptr);
  g_dirA = top + L"\\a\\";
  g_dirB = top + L"\\b\\";
  // The day's file is opened again while another process holds it: that
  // wait also meets a file held for good.
  inject::RunScenario("logger: first record with the module list, directory change, retention",
                      Logger, faults::kAlsoPersistent);
  ClearDir(g_dirA);
  ClearDir(g_dirB);
  RemoveDirectoryW(top.c_str());
  FreeLibrary(g_fixture);
}

}  // namespace

// Helper process of the logger tests.
//   tinylog_child writer FILE COUNT EVENT
//     says so on the event EVENT_ready, waits for EVENT, then writes COUNT records "child <i>" to
//     the explicit log file FILE (two processes appending to one file).
//   tinylog_child rollover DIR   (DIR without a trailing backslash)
//     run with TZ set so that local midnight is a few seconds ahead: writes
//     "before midnight" into DIR's daily file, back-dates two daily log files
//     of DIR (8 and 6 days), waits for midnight, calls Newline, then writes
//     "after midnight", which goes into the next day's file.
// Exit status 0 when every step reported success.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <wchar.h>

#include "korautils/tinylog.h"
#include "tinylog_testutil.h"

using TCommon::CTinyLog;

namespace {

int Writer(const wchar_t* file, int count, const wchar_t* event) {
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, event);
  wchar_t readyName[MAX_PATH] = {};
  _snwprintf(readyName, MAX_PATH - 1, L"%s_ready", event);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
  if (!go || !ready) return 2;
  CTinyLog::SetLogFilePath(file);
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  SetEvent(ready);
  CloseHandle(ready);
  WaitForSingleObject(go, 120000);
  CloseHandle(go);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"child %d", i) != 1) ++failed;
  }
  return failed == 0 ? 0 : 3;
}

int Rollover(const wchar_t* dirArg) {
  wchar_t dir[MAX_PATH] = {};
  _snwprintf(dir, MAX_PATH - 2, L"%s\\", dirArg);
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  CTinyLog::SetLogFilePath(dir);
  if (CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"before midnight") != 1) return 2;

  wchar_t path[MAX_PATH];
  _snwprintf(path, MAX_PATH - 1, L"%sold.exe_2020-01-01.log", dir);
  path[MAX_PATH - 1] = 0;
  if (!BackDateFile(path, 8)) return 3;
  _snwprintf(path, MAX_PATH - 1, L"%syoung.exe_2020-01-03.log", dir);
  if (!BackDateFile(path, 6)) return 3;

  // Wait until one second after local midnight.
  __time64_t now = _time64(nullptr);
  struct tm local;
  if (_localtime64_s(&local, &now) != 0) return 4;
  const int left = 86400 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  if (left > 30) return 5;  // the parent's TZ did not take
  Sleep(static_cast<DWORD>(left + 1) * 1000);

  CTinyLog::Newline();
  if (CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"after midnight") != 1) return 6;
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 1;
  if (argc == 5 && wcscmp(argv[1], L"writer") == 0) {
    return Writer(argv[2], _wtoi(argv[3]), argv[4]);
  }
  if (argc == 3 && wcscmp(argv[1], L"rollover") == 0) return Rollover(argv[2]);
  fprintf(stderr, "usage: tinylog_child writer FILE COUNT EVENT | rollover DIR\n");
  return 1;
}

// Demo part: the process-wide logger.
#include <windows.h>

#include <korautils.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "demo.h"

using TCommon::CTinyLog;

void DemoLogger() {
  DemoHeading("logger: CTinyLog");

  // The default directory is d:\kora_log\; the demo logs into the temp
  // folder instead (a directory: one file per day, named after the exe).
  wchar_t dir[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH - 20, dir);
  wcscat(dir, L"kora_demo_log\\");
  CTinyLog::SetLogFilePath(dir);
  const std::wstring path = CTinyLog::GetLogFilePath();
  DeleteFileW(path.c_str());  // start the demo's file afresh
  printf("log file: %ls\n", path.c_str());

  // Nothing is written until a threshold lets records through.
  printf("WriteLog with no threshold set: %d\n",
         CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"dropped: no threshold"));

  // This module (demo.exe) logs from TRACE up.
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_TRACE);
  printf("module threshold: %u\n", CTinyLog::GetModuleLogLevel());
  printf("DEBUG:   %d\n", CTinyLog::WriteLog(CTinyLog::TLOG_DEBUG, L"below the threshold"));
  printf("TRACE:   %d\n", CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"starting, %d items", 3));
  printf("WARNING: %d\n", CTinyLog::WriteLog(CTinyLog::TLOG_WARNING, L"item %s is late", L"b"));
  printf("ERROR:   %d\n", CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"disk full (%S)", "narrow"));
  CTinyLog::Newline();

  // A global threshold overrides every module's.
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  printf("DEBUG with the global threshold DEBUG: %d\n",
         CTinyLog::WriteLog(CTinyLog::TLOG_DEBUG, L"now everything passes"));
  CTinyLog::SetLogLevel(static_cast<CTinyLog::TLOGLEVEL>(0));

  // The file, module list included (shown with plain line ends).
  printf("--- contents of the log file ---\n");
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f) {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') shown.push_back(text[i]);
    }
    fputs(shown.c_str(), stdout);
  } else {
    printf("(the log file could not be read)\n");
  }
  printf("--- end ---\n");
  CTinyLog::UnintLog();
}

// Internal: the one instance behind the CTinyLog facade.
//
// Locks: m_csFile serialises every access to the log file and every change
// of m_strLogDir, m_strLogFile, m_bFixedFile and m_tNextRollover;
// m_csModuleLevel guards m_mapModuleLevel; m_csModuleList guards the two
// module vectors. The only nesting is m_csModuleList before m_csFile.
#ifndef KORAUTILS_TINYLOG_IMPL_H
#define KORAUTILS_TINYLOG_IMPL_H

#include "internal/win.h"
#include "korautils/tinylog.h"
#include "korautils/tstring.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <map>
#include <vector>

namespace TCommon {

class CTinyLogImpl {
 public:
  typedef CTinyLog::TLOGLEVEL TLOGLEVEL;
  typedef uintptr_t ModuleKey;  // load address of a module; 0 = none

  // What a module without a threshold of its own gets: above every level.
  static const int kNoModuleLevel = 0x8FFF;

  CTinyLogImpl();
  virtual ~CTinyLogImpl();

  CTinyLogImpl(const CTinyLogImpl&) = delete;
  CTinyLogImpl& operator=(const CTinyLogImpl&) = delete;

  // The instance, created on first use (std::bad_alloc when it cannot be).
  static CTinyLogImpl* GetInstance();
  // Destroys the instance if there is one.
  static void DestroyInstance();

  // The module containing address (a reference is added and kept), or 0.
  // When name is given (260 wide characters) and a module was found, it
  // receives the module's file name with its extension.
  static ModuleKey GetCallerModule(const void* address, wchar_t* name);

  int GetModuleLevel(ModuleKey module);
  void SetModuleLevel(ModuleKey module, int level);
  int GetThreshold(ModuleKey module);

  // One reading of the clock: the calendar time (seconds since 1970 UTC,
  // as _time64 counts them) and the same moment as local time, with its
  // milliseconds. The day's file is chosen from it and the record stamped
  // with it, so that both always agree.
  struct ClockReading {
    long long unixSeconds;
    struct tm local;
    unsigned milliseconds;
  };
  // The system clock as a file time (UTC). Tests of the static build put
  // a clock of their own here; nothing else changes it.
  static void (*s_systemClock)(FILETIME* now);
  // Reads s_systemClock once; false when the local time cannot be had.
  static bool ReadClock(ClockReading* out);

  // The second filter, the day's file, the module list and the record.
  int Write(const void* callerAddress, int level, const wchar_t* message);
  // One record line, whole or not at all: 1 when every byte of it is in
  // the file, 0 otherwise (the file then holds nothing of it). The clock
  // is read once, under the file lock: a rollover that reading has reached
  // chooses the new day's file first, and the reading stamps the record.
  int WriteRecord(const wchar_t* moduleName, int level, const wchar_t* message);
  void Newline();

  // The directory or explicit file of SetLogFilePath. A directory (daily
  // naming) chooses the day's file in it at once, as a rollover does.
  void SetPath(const wchar_t* path);
  // Chooses the day's file again when the rollover time has come.
  void UpdateLogFile();
  // The day's file for the local date of now, in m_strLogDir (the default
  // directory when that is empty): the directory is created, daily log
  // files (IsDailyLogName) created more than 7 days ago are deleted there,
  // and the next rollover time is stored. The caller holds m_csFile.
  void ChooseDailyFile(const ClockReading& now);

  void ListModulesOnce(ModuleKey module);
  // The modules no earlier list holds, as one block written whole or not
  // at all; they count as listed only when it was written.
  void WriteModuleList();

  // The log file for one append, opened exclusively in text mode; null when
  // it cannot be had (a file held by another process is waited for, about
  // one second at most). The caller holds m_csFile.
  static FILE* OpenForAppend(const wchar_t* path);
  // Appends the n bytes at bytes to path (text mode: each LF is stored as
  // CR LF) in one exclusive open. True when all of them are in the file.
  // When a write, the flush or the close fails, the file is cut back to the
  // length it had before the open, so it keeps nothing of them; false then,
  // as when the file does not open. The caller holds m_csFile.
  static bool AppendWhole(const wchar_t* path, const char* bytes, size_t n);

  // Fields, in this order.
  std::atomic<int> m_nLogLevel;
  TString m_strLogFile;
  TString m_strLogDir;
  std::atomic<int> m_bAutoReturn;
  int m_bFixedFile;
  CRITICAL_SECTION m_csFile;
  std::atomic<long long> m_tNextRollover;
  CRITICAL_SECTION m_csModuleLevel;
  std::map<ModuleKey, int> m_mapModuleLevel;
  CRITICAL_SECTION m_csModuleList;
  std::vector<ModuleKey> m_vecLoggedCallers;
  std::vector<ModuleKey> m_vecListedModules;
};

}  // namespace TCommon

#endif  // KORAUTILS_TINYLOG_IMPL_H

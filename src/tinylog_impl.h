// Internal: the one instance behind the CTinyLog facade.
//
// Locks, in the only order in which they nest: m_csModuleList (the two
// module vectors) before a log file's writers' lock (FileLockSlot::writers:
// this process's appends to a file that it writes alone, one at a time,
// held around its open-append-close) before the file's cross-process lock
// (FileWait and FileLockKey in tinylog_impl.cpp: a named mutex, taken
// around the open-append-close of a file that another process writes too)
// before m_csFile (m_strLogDir, m_strLogFile, m_bFixedFile,
// m_tNextRollover, m_fileLocks; held only for those fields, the clock
// reading and the choice of the day's file, never while waiting for a file
// or for another process; SetLogFilePath takes it alone). An append holds
// the locks of one file at a time, and only one of its first two.
// m_csModuleLevel guards m_mapModuleLevel and nests with nothing.
#ifndef KORAUTILS_TINYLOG_IMPL_H
#define KORAUTILS_TINYLOG_IMPL_H

#include "internal/unique_handle.h"
#include "internal/win.h"
#include "korautils/lock.h"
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

  // A module of the process as the logger tells modules apart: its load
  // address and its full path. The address alone does not do: once a
  // module is unloaded, another may be loaded at the same address.
  struct ModuleId {
    ModuleKey base;
    TString path;
  };
  // The module that called the logger: its load address (0: none found)
  // and, once `named`, its full path ("" for no module). Filled by
  // GetCallerModule; not cleared by construction (the first filter of
  // every record makes one).
  struct Caller {
    ModuleKey module;
    bool named;
    wchar_t path[MAX_PATH + 1];
    // The file name with its extension: the text after the path's last
    // backslash, "" when there is none. Needs `named`.
    const wchar_t* Name() const;
  };

  // Finds the module containing address, without taking a reference to it
  // (the logger holds none: see tinylog.h), and reads its path when
  // withPath is true (else later, by NameCaller). Returns the module's
  // key; 0 when no module contains address or its path cannot be read.
  static ModuleKey GetCallerModule(const void* address, Caller* out, bool withPath = true);
  // Reads the path of a caller found without it. False, and the caller
  // made "no module", when it cannot be read.
  static bool NameCaller(Caller* caller);

  // The calling module's threshold: the one it set, or kNoModuleLevel
  // (also when the threshold stored for its address was set by a module
  // that has been unloaded since). Reads the caller's path when it needs
  // it: only when a threshold is stored for its address.
  int GetModuleLevel(Caller& caller);
  void SetModuleLevel(const Caller& caller, int level);
  int GetThreshold(Caller& caller);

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
  int Write(Caller& caller, int level, const wchar_t* message);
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
  // directory when that is empty): unless directoryReady (the caller did it
  // already), the directory is prepared (PrepareDirectory); the next
  // rollover time is stored. The caller holds m_csFile.
  void ChooseDailyFile(const ClockReading& now, bool directoryReady = false);
  // Creates dir and deletes the daily log files (IsDailyLogName) created
  // more than 7 days ago there.
  static void PrepareDirectory(const TString& dir);

  void ListModulesOnce(const Caller& caller);
  // The modules no earlier list holds, as one block written whole or not
  // at all; they count as listed only when it was written.
  void WriteModuleList();

  // One append to the current log file, whole or not at all. Takes the
  // lock of this process's writers of the file (FileLockSlot::writers) and
  // opens the file exclusively. When that open is refused because the file
  // is held (most often by a writer of another process), the file's
  // cross-process lock is taken and the open tried again under it, and for
  // kSharedMs after that (again after every wait for that lock) the
  // process's appends to the file take that lock before they open it. With the file open, m_csFile is taken and prepare(sink)
  // called there to put the bytes together (it may choose the day's file;
  // when that changes the file, the file is closed unwritten and the new
  // one opened); false from prepare writes nothing. The bytes are written
  // under the writers' lock or the file's lock alone. True when all of
  // them are in the file.
  template <typename Prepare>
  bool AppendToLog(Prepare prepare);

  // The locks of the log files: per file, the mutex of its cross-process
  // lock and the lock of this process's writers of it, kept while an
  // append uses them or while their file is the current one, so that a
  // record neither creates nor closes a mutex.
  struct FileLockSlot {
    unsigned long long key;  // the hash of the file's folded path
    internal::UniqueKernelHandle mutex;  // empty: a free slot
    int users;  // appends that hold or await it
    // This process's appends to a file it writes alone, one at a time:
    // its other threads wait here, not on the file's exclusive open.
    CriticalSection writers;
    // True once the file is known to be written by another process too
    // (its mutex existed already, or an open of it was refused): from then
    // on every append of this process to it takes the file's lock before
    // its open, and none takes writers, so that they all wait in turn on
    // the file's lock.
    std::atomic<bool> shared;
  };
  static const int kFileLockSlots = 4;
  // The name of the mutex of path's lock.
  static const int kFileLockNameSize = 40;
  static void FileLockName(const wchar_t* path, wchar_t (&name)[kFileLockNameSize]);
  // The mutex of path's lock, counted as in use, and its slot (*slot): a
  // slot's, or, when every slot is in use, a mutex of its own (*own true:
  // GiveFileMutex closes it) and no slot (*slot null). Null when there is
  // no mutex (an empty path, or none can be had; *slot null too). The
  // caller holds m_csFile.
  HANDLE TakeFileMutex(const wchar_t* path, bool* own, FileLockSlot** slot);
  // Gives back a mutex of TakeFileMutex. A slot that no append uses and
  // that is not the current file's is closed. Takes m_csFile.
  void GiveFileMutex(HANDLE mutex, bool own);

  // One exclusive open of path in text mode for appending; null when it
  // fails, with the system's error in *error (0 when none was set).
  static FILE* OpenOnce(const wchar_t* path, unsigned long* error);
  // True for the errors of an open refused because someone else holds the
  // file.
  static bool HeldElsewhere(unsigned long error);
  // The log file for one append, opened exclusively in text mode; null when
  // it cannot be had. An open refused because someone else holds the file
  // is tried again after short pauses, for about one second at most. The
  // caller holds the file's lock (when it could be had), and no other lock
  // of the instance.
  static FILE* OpenForAppend(const wchar_t* path);
  // Appends the n bytes at bytes to the file f, open for path (text mode:
  // each LF is stored as CR LF), and closes f (taking it over). True when
  // all of them are in the file. When a write, the flush or the close
  // fails, the file is cut back to the length it had before, so it keeps
  // nothing of them; false then. The caller holds the file's writers' lock
  // or the file's lock, and no other lock of the instance.
  static bool AppendWhole(FILE* f, const wchar_t* path, const char* bytes, size_t n);

  // Fields, in this order.
  std::atomic<int> m_nLogLevel;
  TString m_strLogFile;
  TString m_strLogDir;
  std::atomic<int> m_bAutoReturn;
  int m_bFixedFile;
  CriticalSection m_csFile;
  std::atomic<long long> m_tNextRollover;
  CriticalSection m_csModuleLevel;
  // By load address: the path of the module that set the threshold, and
  // the threshold. A module loaded later at the same address replaces it.
  struct ModuleLevel {
    TString path;
    int level;
  };
  std::map<ModuleKey, ModuleLevel> m_mapModuleLevel;
  CriticalSection m_csModuleList;
  std::vector<ModuleId> m_vecLoggedCallers;
  std::vector<ModuleId> m_vecListedModules;
  FileLockSlot m_fileLocks[kFileLockSlots];  // guarded by m_csFile
};

}  // namespace TCommon

#endif  // KORAUTILS_TINYLOG_IMPL_H

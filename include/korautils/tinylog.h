// CTinyLog: the process-wide text logger.
//
// Every operation is static and forwards to one hidden instance that the
// library creates on first use and destroys only in UnintLog. The logger
// finds out by itself which executable or library of the process calls it
// (from the return address of the call): that module's file name is printed
// in each record, and each module may have a threshold of its own.
//
// Records go to one file per executable and local day, by default in the
// directory "d:\kora_log\", named "<exe>_<year>-<mm>-<dd>.log"; daily log
// files of that directory (a name, "_", a date, ".log", of whichever
// executable) created more than 7 days ago are deleted whenever the day's
// file is chosen; every other file there stays. Before the first record of each calling module the list of
// the process's not yet listed modules (path and file version) is written.
// One record line:
//   [2024-01-05 13:45:07:123] app.exe> ERROR>> disk full<CR><LF>
// The file is in the ANSI code page; it is opened, appended to and closed
// for every record, so a record is on disk when WriteLog returns 1. A record
// (or module list) is written whole or not at all: when the disk is full or
// a write fails, the file is cut back to its length before the record.
//
// Modules: the logger holds no reference to a module that calls it (every
// lookup leaves the module's reference count as it is), so a plugin that
// logs is unloaded by the FreeLibrary that matches its LoadLibrary. What the
// logger keeps per module (its threshold, whether it has caused a module
// list, whether it has been listed) is keyed by the module's load address
// and full path, compared and never followed: a module loaded later at the
// address of an unloaded one is a module of its own (no threshold until it
// sets one, listed in the module list its first record brings, its records
// under its own name). The same file loaded again at the same address
// counts as the same module.
//
// Several processes on one file: a file that one process writes alone is
// opened at once, its threads taking turns on a lock of the process. Once
// the process meets another writer of the file (an open refused because
// the file is held, or the file's lock already made by another process),
// every writer of the process takes that file's lock, a named mutex of the
// session derived from the file's path (ASCII case and "/" against "\" do
// not matter), around its open, append and close, and waits there in turn;
// it holds nothing else of the process while it waits, so other threads,
// other files and SetLogFilePath go on. A file that someone else holds open
// (a program that takes no lock) is tried again for about one second with
// short pauses, holding only that lock. Processes of other sessions, or
// that name the file differently (relative, 8.3 or differently cased
// non-ASCII paths), do not meet on the lock; between them the exclusive
// open and its retries decide, as before.
//
// Wrappers and tail calls: the calling module is the one the logger's call
// returns into. An optimising compiler may turn a call in tail position
// into a jump (a one-line wrapper such as
//   int Log(const wchar_t* t) { return CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"%s", t); }
// in a plugin DLL, at -O2): the call then returns into the wrapper's caller,
// so the record is written under that module's name, and a threshold set
// through such a wrapper lands on that module. A module that wraps WriteLog,
// SetModuleLogLevel or GetModuleLogLevel keeps each call a real call: build
// it with -fno-optimize-sibling-calls (GCC, Clang), mark the wrapper
// __attribute__((disable_tail_calls)) (Clang), or leave work after the call
// (store its result in a volatile local and return that: any compiler).
//
// Threads: every operation may be called from any thread; records of one
// process never interleave. UnintLog must not run while another thread is
// inside a logger operation.
//
// Exceptions: none, except std::bad_alloc from the first operation (or the
// first after UnintLog) when the instance cannot be allocated; the next call
// then tries again. In the 32-bit build (DWARF-2 unwinding, where an
// exception cannot leave the DLL) nothing is thrown: that operation fails
// instead (WriteLog 0, setters do nothing, GetLogFilePath "", GetLogLevel 0,
// GetAutoReturn 1, GetModuleLogLevel 0x8FFF).
#ifndef KORAUTILS_TINYLOG_H
#define KORAUTILS_TINYLOG_H

#include "korautils/export.h"

namespace TCommon {

class KORAUTILS_API CTinyLog {
 public:
  // Record levels; higher is more severe. Any other 32-bit value may be
  // passed as a level: it is compared as a signed 32-bit integer and written
  // without a tag. As the global threshold 0 means "none set".
  enum TLOGLEVEL : int {
    TLOG_DEBUG = 1,    // tag "DEBUG>>"
    TLOG_TRACE = 2,    // tag "TRACE>> "
    TLOG_WARNING = 3,  // tag "WARRING>> "
    TLOG_ERROR = 4     // tag "ERROR>> "
  };

  // Formats (Microsoft runtime rules: %s is wide, %S narrow) and writes one
  // record if level reaches the calling module's threshold: the global
  // threshold when one is set, else the module's own (none: 0x8FFF, so the
  // four levels are dropped). Returns 1 when the whole record is in the
  // file; 0 when it was filtered out, the format was refused, the message
  // formats to nothing, memory ran out, the log file could not be opened,
  // or the record could not be written whole (a full disk, a failed write,
  // flush or close): the file is then cut back to its length before the
  // record, so no part of it stays and the next record starts on a line of
  // its own. The record's time stamp and the choice of the day's file come
  // from one reading of the clock, taken once the file is open, so the
  // stamps in a file follow the order of its records. The wait for the
  // file's lock (other writers of the file, in this process or another) is
  // given up after about 2 s, and an open refused because someone else
  // holds the file after about 1 s of retries: 0 then. A module's first
  // record appends twice (module list, then record), so it may wait twice
  // that.
  // format must not be null (a null format returns 0).
  // The format is checked as TString::Format checks it (see tstring.h): a
  // format with %n, an unknown or unfinished conversion, a C99 size (hh, j,
  // z, t) or a width beyond INT_MAX is refused before the runtime sees it:
  // nothing is written and the result is 0. To log a text that comes from
  // outside, pass it as an argument: WriteLog(level, L"%s", text).
  static int WriteLog(TLOGLEVEL level, const wchar_t* format, ...);

  // Appends one empty line (CR LF) to the current log file. No filter, no
  // change of file, no module list; nothing when no file has been chosen
  // yet or it cannot be opened, and nothing of it when it cannot be written
  // whole.
  static void Newline();

  // path ending in "\" or "/", or whose last part has no dot: the log
  // directory (daily files; a missing separator is added). Only the last
  // part counts: C:\app.d\logs is a directory. The day's file
  // is chosen in it at once, also when a file was already chosen today
  // (by a first record or an earlier call): the directory is created, daily
  // log files there created more than 7 days ago are deleted, and the next
  // record goes there. Otherwise an explicit log file used from now on
  // (daily naming and deletion of old files end for the life of the
  // instance; its directory is created); once one is named, a directory
  // given later is stored but the explicit file stays in use.
  // Without a directory part the default "d:\kora_log\" applies.
  // Choice: a null or empty path restores the default directory, with daily
  // naming (an explicit file already named stays in use).
  // Safe while other threads write: the path changes under the file lock,
  // between two records. Failures (a directory that cannot be created) are
  // not reported; records then return 0 until a path works.
  static void SetLogFilePath(const wchar_t* path);

  // The current log file's full path; empty until a path was set or a
  // record chose the day's file. Owned by the logger: valid until the path
  // next changes or UnintLog. Another thread's SetLogFilePath or rollover
  // may change it: read it from the thread that changes the path.
  static const wchar_t* GetLogFilePath();

  // Creates the instance if there is none (std::bad_alloc if it cannot be
  // allocated; nothing is created then).
  static void InitLog();
  // Destroys the instance if there is one; the next call starts afresh
  // (no thresholds, default path, modules listed again).
  static void UnintLog();

  // The global threshold; 0 hands the decision to the modules. Stored and
  // returned unchanged.
  static void SetLogLevel(TLOGLEVEL level);
  static unsigned int GetLogLevel();

  // A flag that is stored and reported only; every record ends with a line
  // end whatever its value. Initially 1.
  static void SetAutoReturn(int value);
  static int GetAutoReturn();

  // The threshold of the calling module (replaces an earlier one), and its
  // read-back: 0x8FFF when the module has set none. The calling module is
  // the one the call returns into: a call that the compiler turned into a
  // jump (a tail call) counts for the module further up (see "Wrappers and
  // tail calls" at the top).
  static void SetModuleLogLevel(TLOGLEVEL level);
  static unsigned int GetModuleLogLevel();

  // Copies nothing; returns this object.
  CTinyLog& operator=(const CTinyLog&);
};

}  // namespace TCommon

#endif  // KORAUTILS_TINYLOG_H

// The logger's instance: thresholds, the day's file and its retention, the
// module lists and the record lines.
#include "tinylog_impl.h"

#include "internal/filehelpers_internal.h"
#include "internal/log_names.h"
#include "internal/byte_sink.h"
#include "internal/unique_handle.h"
#include "korautils/filehelpers.h"
#include "korautils/lock.h"
#include "korautils/syshelpers.h"
#include "versioninfo.h"

#include <errno.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <algorithm>
#include <new>

namespace TCommon {

using internal::ByteSink;

namespace {

// The single instance, published only after its construction (the
// sequentially consistent store is a full barrier); read without a lock.
std::atomic<CTinyLogImpl*> g_pTinyLog(nullptr);
// Guards creation and destruction of the instance; constructed when the
// library is loaded, destroyed when it is unloaded.
CriticalSection g_csTinyLog;

const wchar_t kDefaultDir[] = L"d:\\kora_log\\";

const char kBeginBanner[] =
    "\r\n###################### BEGIN MODULE LIST ###################################\r\n";
const char kEndBanner[] =
    "\r\n########################### END MODULE LIST ################################\r\n";
static_assert(sizeof(kBeginBanner) == 81 && sizeof(kEndBanner) == 81, "banners are 80 bytes");

using ModuleId = CTinyLogImpl::ModuleId;
using ModuleKey = CTinyLogImpl::ModuleKey;

bool SamePath(const TString& a, const wchar_t* b) { return _wcsicmp(a.GetData(), b) == 0; }

bool Contains(const std::vector<ModuleId>& v, ModuleKey base, const wchar_t* path) {
  for (const ModuleId& m : v) {
    if (m.base == base && SamePath(m.path, path)) return true;
  }
  return false;
}

// Records the module at base with its path. A module recorded at the same
// address before with another path has been unloaded since: its entry is
// replaced. An allocation failure leaves the vector as it was.
void PushModule(std::vector<ModuleId>& v, ModuleKey base, const wchar_t* path) {
  try {
    for (ModuleId& m : v) {
      if (m.base == base) {
        m.path = path;
        return;
      }
    }
    v.push_back(ModuleId{base, TString(path)});
  } catch (const std::bad_alloc&) {
  }
}

// The lock that a writer of one log file takes when its exclusive open is
// refused because the file is held, in every process of the session: a
// named mutex whose name is derived from the file's path (ASCII letters
// folded to one case, "/" read as "\\"), so that two processes that name
// the file alike take the same one. Writers that found the file held queue
// on it, first come first served, and only its holder tries the open
// again; a writer that finds the file free never touches it.
unsigned long long FileLockKey(const wchar_t* path) {
  unsigned long long h = 14695981039346656037ULL;  // FNV-1a
  for (const wchar_t* p = path; *p; ++p) {
    wchar_t c = *p;
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    if (c == L'/') c = L'\\';
    h = (h ^ static_cast<unsigned>(c)) * 1099511628211ULL;
  }
  return h;
}

HANDLE CreateFileMutex(const wchar_t* path) {
  wchar_t name[CTinyLogImpl::kFileLockNameSize];
  CTinyLogImpl::FileLockName(path, name);
  return CreateMutexW(nullptr, FALSE, name);
}

// Holds a file's lock for one append, once Wait has been called. The wait
// is bounded (kWaitMs): a holder that keeps the lock longer (its file held
// by a program that takes no lock, or its process stopped in a debugger)
// makes the waiter give its append up. Without a mutex, or when the wait
// fails, the append goes ahead on the file's exclusive open alone.
class FileWait {
 public:
  static const DWORD kWaitMs = 2000;

  FileWait() {}
  ~FileWait() { Release(); }
  FileWait(const FileWait&) = delete;
  FileWait& operator=(const FileWait&) = delete;

  void Wait(HANDLE mutex) {
    Release();
    mutex_ = mutex;
    if (!mutex_) return;
    const DWORD r = WaitForSingleObject(mutex_, kWaitMs);
    // WAIT_ABANDONED: its last holder ended without releasing it; the file
    // is whole all the same, since every append is whole or not at all.
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    timedOut_ = r == WAIT_TIMEOUT;
  }
  void Release() {
    if (held_) ReleaseMutex(mutex_);
    held_ = false;
  }
  // True when another writer kept the lock for longer than the wait.
  bool timedOut() const { return timedOut_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
  bool timedOut_ = false;
};

// A module's drive-letter path from the device path of its mapping. Wine
// answers in the \??\C:\... form, which no drive's device name prefixes:
// that form is its drive-letter path after the prefix.
TString DrivePathOf(const wchar_t* mapped) {
  TString path = GetPathFromDriverPath(mapped);
  if (path.IsEmpty() && wcsncmp(mapped, L"\\??\\", 4) == 0 && mapped[4] != 0 &&
      mapped[5] == L':') {
    path = mapped + 4;
  }
  return path;
}

void SystemClock(FILETIME* now) { GetSystemTimeAsFileTime(now); }

// Seconds since 1970-01-01 UTC, as _time64 counts them, of a file time.
long long UnixSeconds(const FILETIME& ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

// The calendar times the runtime's local-time conversion takes without
// calling its invalid-parameter handler: from 1970 to the last days of
// 2999.
const long long kLastConvertible = 32503680000LL - 86400LL;

// Cuts the file behind h back to length.
void CutBack(HANDLE h, LARGE_INTEGER length) {
  if (SetFilePointerEx(h, length, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

// The system handle of an open stream, or INVALID_HANDLE_VALUE.
HANDLE SystemHandleOf(FILE* f) {
  const int fd = _fileno(f);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

CTinyLogImpl::CTinyLogImpl()
    : m_nLogLevel(0), m_bAutoReturn(1), m_bFixedFile(0), m_tNextRollover(0), m_fileLocks() {}

CTinyLogImpl::~CTinyLogImpl() {}

CTinyLogImpl* CTinyLogImpl::GetInstance() {
  CTinyLogImpl* p = g_pTinyLog.load(std::memory_order_acquire);
  if (p) return p;
  CAutoLock lock(g_csTinyLog);
  p = g_pTinyLog.load(std::memory_order_acquire);
  if (!p) {
    p = new CTinyLogImpl;  // std::bad_alloc leaves g_pTinyLog null
    g_pTinyLog.store(p, std::memory_order_seq_cst);
  }
  return p;
}

void CTinyLogImpl::DestroyInstance() {
  CAutoLock lock(g_csTinyLog);
  CTinyLogImpl* p = g_pTinyLog.load(std::memory_order_acquire);
  if (p) {
    delete p;
    g_pTinyLog.store(nullptr, std::memory_order_seq_cst);
  }
}

void (*CTinyLogImpl::s_systemClock)(FILETIME* now) = SystemClock;

bool CTinyLogImpl::ReadClock(ClockReading* out) {
  FILETIME ft;
  s_systemClock(&ft);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  out->unixSeconds = UnixSeconds(ft);
  out->milliseconds = static_cast<unsigned>(ticks / 10000ULL % 1000ULL);
  memset(&out->local, 0, sizeof(out->local));
  if (out->unixSeconds < 0 || out->unixSeconds > kLastConvertible) return false;
  const __time64_t at = out->unixSeconds;
  return _localtime64_s(&out->local, &at) == 0;
}

const wchar_t* CTinyLogImpl::Caller::Name() const {
  const wchar_t* slash = wcsrchr(path, L'\\');
  return slash ? slash + 1 : L"";
}

CTinyLogImpl::ModuleKey CTinyLogImpl::GetCallerModule(const void* address, Caller* out,
                                                      bool withPath) {
  out->module = 0;
  out->named = true;
  out->path[0] = 0;
  HMODULE module = nullptr;
  // No reference is taken: the logger keeps nothing that the module's
  // unloading would leave dangling (what it keeps per module is keyed by
  // address and path, and compared, never followed).
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      !module) {
    return 0;
  }
  out->module = reinterpret_cast<ModuleKey>(module);
  out->named = false;
  if (withPath) NameCaller(out);
  return out->module;
}

bool CTinyLogImpl::NameCaller(Caller* caller) {
  if (caller->named) return caller->module != 0;
  caller->named = true;
  // The path tells this module from one that was unloaded from the same
  // address before; without it the module cannot be told apart.
  const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(caller->module), caller->path,
                                     MAX_PATH);
  caller->path[MAX_PATH] = 0;
  if (n == 0) {
    caller->path[0] = 0;
    caller->module = 0;
    return false;
  }
  return true;
}

int CTinyLogImpl::GetModuleLevel(Caller& caller) {
  if (caller.module == 0) return kNoModuleLevel;
  if (!caller.named) {
    // The path is read only for a module with a threshold at its address
    // (never under the lock: the loader's lock must not nest inside it).
    {
      CAutoLock lock(m_csModuleLevel);
      if (m_mapModuleLevel.find(caller.module) == m_mapModuleLevel.end()) return kNoModuleLevel;
    }
    if (!NameCaller(&caller)) return kNoModuleLevel;
  }
  CAutoLock lock(m_csModuleLevel);
  std::map<ModuleKey, ModuleLevel>::const_iterator it = m_mapModuleLevel.find(caller.module);
  if (it == m_mapModuleLevel.end() || !SamePath(it->second.path, caller.path)) {
    return kNoModuleLevel;
  }
  return it->second.level;
}

void CTinyLogImpl::SetModuleLevel(const Caller& caller, int level) {
  CAutoLock lock(m_csModuleLevel);
  try {
    ModuleLevel& entry = m_mapModuleLevel[caller.module];
    entry.path = caller.path;
    entry.level = level;
  } catch (const std::bad_alloc&) {
  }
}

int CTinyLogImpl::GetThreshold(Caller& caller) {
  const int global = m_nLogLevel.load(std::memory_order_relaxed);
  return global != 0 ? global : GetModuleLevel(caller);
}

int CTinyLogImpl::Write(Caller& caller, int level, const wchar_t* message) {
  if (level < GetThreshold(caller)) return 0;
  NameCaller(&caller);
  UpdateLogFile();
  ListModulesOnce(caller);
  return WriteRecord(caller.Name(), level, message);
}

template <typename Prepare>
bool CTinyLogImpl::AppendToLog(Prepare prepare) {
  TString path;
  bool own = false;
  FileLockSlot* slot = nullptr;
  HANDLE mutex;
  {
    CAutoLock lock(m_csFile);
    path = m_strLogFile;
    mutex = TakeFileMutex(path.GetData(), &own, &slot);
  }
  FileWait wait;
  bool locked = false;  // slot->writers
  bool written = false;
  // The bytes are put together with the file open, so that their clock
  // reading follows every record before them in the file, whichever
  // process wrote it, and they go to the file current then. The file can
  // have changed since its path was read (a rollover, a new path): then it
  // is closed unwritten and the new file's locks are taken. A few rounds
  // at most; after them the append goes to the file it holds.
  for (int round = 0; !path.IsEmpty(); ++round) {
    // A file that this process writes alone costs no wait for and release
    // of the file's lock: its writers take turns on the writers' lock and
    // open the file at once. A file that another process writes too: all
    // writers meet on the file's lock, in turn, rather than on the
    // exclusive open.
    bool shared = !slot || slot->shared.load(std::memory_order_acquire);
    if (!shared) {
      locked = slot->writers.Lock();
      shared = slot->shared.load(std::memory_order_acquire);  // became so meanwhile
    }
    internal::UniqueStream f;
    if (!shared) {
      unsigned long error = 0;
      f.reset(OpenOnce(path.GetData(), &error));
      shared = !f && HeldElsewhere(error);
      if (shared) slot->shared.store(true, std::memory_order_release);
    }
    if (shared) {
      // This writer (and from now on every writer of this process) queues
      // on the file's lock and tries again there, holding up nobody else.
      if (locked) slot->writers.Unlock();
      locked = false;
      wait.Wait(mutex);
      if (wait.timedOut()) break;
      f.reset(OpenForAppend(path.GetData()));
    }
    if (!f) break;
    ByteSink bytes;
    bool moved = false;
    {
      CAutoLock lock(m_csFile);
      if (!prepare(bytes)) break;
      if (m_strLogFile != path.GetData() && round < 3) {
        path = m_strLogFile;
        moved = true;
      }
    }
    if (moved) {
      f.reset();
      wait.Release();
      if (locked) slot->writers.Unlock();
      locked = false;
      GiveFileMutex(mutex, own);
      CAutoLock lock(m_csFile);
      mutex = TakeFileMutex(path.GetData(), &own, &slot);
      continue;
    }
    written = bytes.ok() && AppendWhole(f.release(), path.GetData(), bytes.data(), bytes.size());
    break;
  }
  wait.Release();
  if (locked) slot->writers.Unlock();
  GiveFileMutex(mutex, own);
  return written;
}

void CTinyLogImpl::FileLockName(const wchar_t* path, wchar_t (&name)[kFileLockNameSize]) {
  _snwprintf(name, kFileLockNameSize - 1, L"korautils.log.%016I64x", FileLockKey(path));
  name[kFileLockNameSize - 1] = 0;
}

HANDLE CTinyLogImpl::TakeFileMutex(const wchar_t* path, bool* own, FileLockSlot** found) {
  *own = false;
  *found = nullptr;
  if (!*path) return nullptr;
  const unsigned long long key = FileLockKey(path);
  for (FileLockSlot& slot : m_fileLocks) {
    if (slot.mutex && slot.key == key) {
      ++slot.users;
      *found = &slot;
      return slot.mutex.get();
    }
  }
  HANDLE mutex = CreateFileMutex(path);
  if (!mutex) return nullptr;
  // Another process has the file's lock open: it writes the file too.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // A free slot, or one that no append uses (its file is not the current
  // one, or it would have been found above).
  for (FileLockSlot& slot : m_fileLocks) {
    if (!slot.mutex || slot.users == 0) {
      slot.mutex.reset(mutex);
      slot.key = key;
      slot.users = 1;
      slot.shared.store(existed, std::memory_order_relaxed);
      *found = &slot;
      return mutex;
    }
  }
  *own = true;
  return mutex;
}

void CTinyLogImpl::GiveFileMutex(HANDLE mutex, bool own) {
  if (!mutex) return;
  if (own) {
    internal::UniqueKernelHandle closing(mutex);
    return;
  }
  CAutoLock lock(m_csFile);
  for (FileLockSlot& slot : m_fileLocks) {
    if (slot.mutex.get() != mutex) continue;
    if (--slot.users == 0 && slot.key != FileLockKey(m_strLogFile.GetData())) slot.mutex.reset();
    return;
  }
}

FILE* CTinyLogImpl::OpenOnce(const wchar_t* path, unsigned long* error) {
  // Text mode ("t" whatever the process's default mode), append, and no
  // sharing for the time of one record.
  _doserrno = 0;  // a failure that sets no system error is not retried
  FILE* f = _wfsopen(path, L"at", _SH_DENYRW);
  *error = f ? 0 : _doserrno;
  return f;
}

bool CTinyLogImpl::HeldElsewhere(unsigned long error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

FILE* CTinyLogImpl::OpenForAppend(const wchar_t* path) {
  // An open refused because the file is held is tried again. Most often
  // the holder is a writer of another process that does not take the
  // file's lock yet (it has not met this one), and the file is free
  // between two of its records: the first kQuickTries tries follow each
  // other at once (the thread only yields), so that this writer gets the
  // file and that one meets it. Then (a program that takes no lock, a
  // scanner that opened the file just after the last close) after a
  // pause, 1 ms for the next kShortTries tries, then 10 ms, for about one
  // second in all and at most kTries tries, whatever the clock says.
  const int kQuickTries = 50;
  const int kShortTries = 100;
  const int kTries = 250;
  const ULONGLONG start = GetTickCount64();
  for (int tries = 1;; ++tries) {
    unsigned long error = 0;
    FILE* f = OpenOnce(path, &error);
    if (f) return f;
    if (!HeldElsewhere(error)) return nullptr;
    if (tries >= kTries || GetTickCount64() - start >= 1000) return nullptr;
    Sleep(tries <= kQuickTries ? 0 : tries <= kQuickTries + kShortTries ? 1 : 10);
  }
}

bool CTinyLogImpl::AppendWhole(FILE* stream, const wchar_t* path, const char* bytes, size_t n) {
  internal::UniqueStream f(stream);
  if (!f) return false;
  // Unbuffered, so that each write reaches the file at once: after a
  // failed write no remains wait in the stream's buffer, which its close
  // would otherwise write after the cut.
  if (setvbuf(f.get(), nullptr, _IONBF, 0) != 0) return false;
  const HANDLE h = SystemHandleOf(f.get());
  LARGE_INTEGER before;
  LARGE_INTEGER after;
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &before)) return false;
  if (fwrite(bytes, 1, n, f.get()) != n || fflush(f.get()) != 0) {
    CutBack(h, before);  // under the exclusive open: nobody else wrote since
    return false;
  }
  // The length this append left: text mode stores each LF as CR LF.
  after.QuadPart = before.QuadPart + static_cast<LONGLONG>(n + std::count(bytes, bytes + n, '\n'));
  if (fclose(f.release()) == 0) return true;
  // The close failed, so the bytes are not trusted to be there. The file is
  // opened again and cut back, unless it is no longer as this append left
  // it (another process appended in between: its record stays).
  internal::UniqueStream again(OpenForAppend(path));
  if (again) {
    const HANDLE h2 = SystemHandleOf(again.get());
    LARGE_INTEGER now;
    if (h2 != INVALID_HANDLE_VALUE && GetFileSizeEx(h2, &now) && now.QuadPart == after.QuadPart) {
      CutBack(h2, before);
    }
  }
  return false;
}

int CTinyLogImpl::WriteRecord(const wchar_t* moduleName, int level, const wchar_t* message) {
  const bool noName = !moduleName || !*moduleName;
  const bool noMessage = !message || !*message;
  if (noName && noMessage) return 0;

  static const char* const kTags[] = {"DEBUG>>", "TRACE>> ", "WARRING>> ", "ERROR>> "};

  // Both texts are converted before the file lock is taken; a record whose
  // text cannot be had for lack of memory is not written at all (0).
  ByteSink name;
  ByteSink text;
  if (moduleName && !name.AppendAnsi(moduleName)) return 0;
  if (message && !text.AppendAnsi(message)) return 0;

  // One reading of the clock, taken with the file's lock held, decides the
  // day's file and stamps the record: a record stamped after the rollover
  // is in the new day's file, and the stamps in a file follow the order of
  // its records, whichever process wrote them.
  return AppendToLog([&](ByteSink& line) {
    ClockReading now;
    if (!ReadClock(&now)) return false;
    if (!m_bFixedFile && now.unixSeconds >= m_tNextRollover.load(std::memory_order_relaxed)) {
      ChooseDailyFile(now);
    }
    char stamp[28] = {};
    _snprintf(stamp, sizeof(stamp) - 1, "[%04u-%02u-%02u %02u:%02u:%02u:%03u] ",
              static_cast<unsigned>(now.local.tm_year + 1900),
              static_cast<unsigned>(now.local.tm_mon + 1),
              static_cast<unsigned>(now.local.tm_mday), static_cast<unsigned>(now.local.tm_hour),
              static_cast<unsigned>(now.local.tm_min), static_cast<unsigned>(now.local.tm_sec),
              now.milliseconds);
    line.Append(stamp, strlen(stamp));
    line.Append(name);
    line.Append("> ", 2);
    if (level >= 1 && level <= 4) line.Append(kTags[level - 1], strlen(kTags[level - 1]));
    line.Append(text);
    line.Append("\n", 1);
    return true;
  }) ? 1 : 0;
}

void CTinyLogImpl::Newline() {
  AppendToLog([&](ByteSink& bytes) {
    if (m_strLogFile.IsEmpty()) return false;
    return bytes.Append("\n", 1);
  });
}

void CTinyLogImpl::SetPath(const wchar_t* path) {
  TString dir;
  TString file;
  if (path && *path) {
    const size_t len = wcslen(path);
    const wchar_t last = path[len - 1];
    if (last == L'\\' || last == L'/') {
      dir = path;
    } else {
      const wchar_t* name = PathFindFileNameW(path);
      if (!wcschr(name, L'.')) {
        dir = path;
        dir += L'\\';
      } else {
        file = name;
        dir = TString(path, static_cast<int>(name - path));
      }
    }
  }
  if (dir.IsEmpty()) dir = kDefaultDir;  // also the choice for a null or empty path

  // The work on disk (the directory created, week-old daily files deleted)
  // is done before the file lock is taken, so that records go on meanwhile.
  bool fixed;
  {
    CAutoLock lock(m_csFile);
    fixed = m_bFixedFile != 0;
  }
  if (!file.IsEmpty()) {
    TCreateDirectory(dir.GetData());
  } else if (!fixed) {
    PrepareDirectory(dir);
  }

  CAutoLock lock(m_csFile);
  m_strLogDir = dir;
  if (!file.IsEmpty()) {
    m_bFixedFile = 1;
    m_strLogFile = m_strLogDir + file;
  } else if (!m_bFixedFile) {
    // A new directory takes effect at once, not at the next rollover: the
    // day's file is chosen again in it (directory created, old log files
    // deleted there, above), so the next record goes there.
    // When the clock cannot be read now, the next record chooses it (its
    // own reading decides), never the previous directory's file.
    ClockReading now;
    if (ReadClock(&now)) {
      ChooseDailyFile(now, true);
    } else {
      m_tNextRollover.store(0, std::memory_order_release);
    }
  }
}

void CTinyLogImpl::PrepareDirectory(const TString& dir) {
  TCreateDirectory(dir.GetData());
  // Only the logger's own daily files, of whichever executable: any other
  // file of a shared folder (an explicit log file included) stays.
  internal::DeleteFilesBefore((dir + L"*.log").GetData(), 7, internal::IsDailyLogName);
}

void CTinyLogImpl::UpdateLogFile() {
  // The check of every record reads the calendar time from the clock
  // directly, without the local-time conversion (which consults the time
  // zone, several microseconds under Wine); the decision is taken again on
  // a full reading under the lock.
  FILETIME ft;
  s_systemClock(&ft);
  if (UnixSeconds(ft) < m_tNextRollover.load(std::memory_order_acquire)) return;

  CAutoLock lock(m_csFile);
  if (m_bFixedFile) return;
  ClockReading now;
  if (!ReadClock(&now)) return;
  if (now.unixSeconds < m_tNextRollover.load(std::memory_order_relaxed)) return;  // done already
  ChooseDailyFile(now);
}

void CTinyLogImpl::ChooseDailyFile(const ClockReading& now, bool directoryReady) {
  const struct tm& local = now.local;

  wchar_t exe[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  TString name;
  name.Format(L"%s_%d-%02d-%02d.log", PathFindFileNameW(exe), local.tm_year + 1900,
              local.tm_mon + 1, local.tm_mday);

  // Local midnight of today as standard time, plus one day. Where daylight
  // saving time is in force this falls one hour after midnight.
  struct tm midnight = {};
  midnight.tm_year = local.tm_year;
  midnight.tm_mon = local.tm_mon;
  midnight.tm_mday = local.tm_mday;
  midnight.tm_isdst = 0;
  const __time64_t start = _mktime64(&midnight);
  // (A date the runtime cannot convert back: the file is chosen again in an
  // hour rather than at every record.)
  m_tNextRollover.store(start == -1 ? now.unixSeconds + 3600 : start + 86400,
                        std::memory_order_release);

  if (m_strLogDir.IsEmpty()) m_strLogDir = kDefaultDir;
  if (!directoryReady) PrepareDirectory(m_strLogDir);
  m_strLogFile = m_strLogDir + name;
}

void CTinyLogImpl::ListModulesOnce(const Caller& caller) {
  CAutoLock lock(m_csModuleList);
  if (Contains(m_vecLoggedCallers, caller.module, caller.path)) return;
  WriteModuleList();
  PushModule(m_vecLoggedCallers, caller.module, caller.path);
}

void CTinyLogImpl::WriteModuleList() {
  const DWORD pid = GetCurrentProcessId();
  internal::UniqueKernelHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return;
  internal::UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
  if (!snapshot) return;

  // The block is put together first and written in one append: whole, or
  // not at all, when its modules stay unlisted for a later block.
  ByteSink block;
  std::vector<ModuleId> listed;
  MODULEENTRY32W entry;
  memset(&entry, 0, sizeof(entry));
  entry.dwSize = sizeof(entry);
  try {
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
         more = Module32NextW(snapshot.get(), &entry)) {
      const ModuleKey key = reinterpret_cast<ModuleKey>(entry.hModule);
      if (Contains(m_vecListedModules, key, entry.szExePath) ||
          Contains(listed, key, entry.szExePath)) {
        continue;
      }
      if (listed.empty()) block.Append(kBeginBanner, sizeof(kBeginBanner) - 1);
      wchar_t mapped[MAX_PATH + 1] = {};
      GetMappedFileNameW(process.get(), entry.modBaseAddr, mapped, MAX_PATH);
      const TString path = DrivePathOf(mapped);
      ModuleVersionInfo info;
      GetModuleVersionInfo(path.GetData(), info);
      TString line;
      if (line.Format(L"%s\xFF1A%s\n", path.GetData(), info.FileVersion.GetData()) > 0) {
        block.AppendAnsi(line.GetData());
      }
      listed.push_back(ModuleId{key, TString(entry.szExePath)});
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  snapshot.reset();
  if (listed.empty()) return;  // never an empty block
  block.Append(kEndBanner, sizeof(kEndBanner) - 1);
  if (!block.ok()) return;

  if (!AppendToLog([&](ByteSink& bytes) { return bytes.Append(block); })) return;
  for (const ModuleId& m : listed) PushModule(m_vecListedModules, m.base, m.path.GetData());
}

}  // namespace TCommon

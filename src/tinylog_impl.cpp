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

// Holds a Windows critical section for one scope.
class ScopedSection {
 public:
  explicit ScopedSection(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~ScopedSection() { LeaveCriticalSection(&cs_); }
  ScopedSection(const ScopedSection&) = delete;
  ScopedSection& operator=(const ScopedSection&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

bool Contains(const std::vector<CTinyLogImpl::ModuleKey>& v, CTinyLogImpl::ModuleKey key) {
  return std::find(v.begin(), v.end(), key) != v.end();
}

// Appends key; an allocation failure leaves the vector as it was.
void PushKey(std::vector<CTinyLogImpl::ModuleKey>& v, CTinyLogImpl::ModuleKey key) {
  try {
    v.push_back(key);
  } catch (const std::bad_alloc&) {
  }
}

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
    : m_nLogLevel(0), m_bAutoReturn(1), m_bFixedFile(0), m_tNextRollover(0) {
  InitializeCriticalSection(&m_csFile);
  InitializeCriticalSection(&m_csModuleLevel);
  InitializeCriticalSection(&m_csModuleList);
}

CTinyLogImpl::~CTinyLogImpl() {
  DeleteCriticalSection(&m_csFile);
  DeleteCriticalSection(&m_csModuleLevel);
  DeleteCriticalSection(&m_csModuleList);
}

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

CTinyLogImpl::ModuleKey CTinyLogImpl::GetCallerModule(const void* address, wchar_t* name) {
  HMODULE module = nullptr;
  // Flag 4 alone (from address): the reference taken here is kept, so a
  // module that has logged stays loaded and its key stays unique.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          static_cast<LPCWSTR>(address), &module) ||
      !module) {
    return 0;
  }
  if (name) {
    wchar_t path[MAX_PATH + 1] = {};  // one spare unit keeps it terminated
    GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* slash = wcsrchr(path, L'\\');
    if (slash) {
      wcsncpy(name, slash + 1, MAX_PATH - 1);
      name[MAX_PATH - 1] = 0;
    }
  }
  return reinterpret_cast<ModuleKey>(module);
}

int CTinyLogImpl::GetModuleLevel(ModuleKey module) {
  if (module == 0) return kNoModuleLevel;
  ScopedSection lock(m_csModuleLevel);
  std::map<ModuleKey, int>::const_iterator it = m_mapModuleLevel.find(module);
  return it == m_mapModuleLevel.end() ? kNoModuleLevel : it->second;
}

void CTinyLogImpl::SetModuleLevel(ModuleKey module, int level) {
  ScopedSection lock(m_csModuleLevel);
  try {
    m_mapModuleLevel[module] = level;
  } catch (const std::bad_alloc&) {
  }
}

int CTinyLogImpl::GetThreshold(ModuleKey module) {
  const int global = m_nLogLevel.load(std::memory_order_relaxed);
  return global != 0 ? global : GetModuleLevel(module);
}

int CTinyLogImpl::Write(const void* callerAddress, int level, const wchar_t* message) {
  wchar_t name[MAX_PATH] = {};
  const ModuleKey module = GetCallerModule(callerAddress, name);
  if (level < GetThreshold(module)) return 0;
  UpdateLogFile();
  ListModulesOnce(module);
  return WriteRecord(name, level, message);
}

FILE* CTinyLogImpl::OpenForAppend(const wchar_t* path) {
  // Text mode ("t" whatever the process's default mode), append, and no
  // sharing for the time of one record. When another process holds the
  // file (most often another instance writing its own record), the open is
  // tried again after a short pause, for about one second in all.
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    _doserrno = 0;  // a failure that sets no system error is not retried
    FILE* f = _wfsopen(path, L"at", _SH_DENYRW);
    if (f) return f;
    const unsigned long err = _doserrno;
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) return nullptr;
    if (GetTickCount64() - start >= 1000) return nullptr;
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 10);
  }
}

bool CTinyLogImpl::AppendWhole(const wchar_t* path, const char* bytes, size_t n) {
  internal::UniqueStream f(OpenForAppend(path));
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

  ScopedSection lock(m_csFile);
  // One reading of the clock decides the day's file and stamps the record,
  // so a record stamped after the rollover is in the new day's file.
  ClockReading now;
  if (!ReadClock(&now)) return 0;
  if (!m_bFixedFile && now.unixSeconds >= m_tNextRollover.load(std::memory_order_relaxed)) {
    ChooseDailyFile(now);
  }

  char stamp[28] = {};
  _snprintf(stamp, sizeof(stamp) - 1, "[%04u-%02u-%02u %02u:%02u:%02u:%03u] ",
            static_cast<unsigned>(now.local.tm_year + 1900),
            static_cast<unsigned>(now.local.tm_mon + 1), static_cast<unsigned>(now.local.tm_mday),
            static_cast<unsigned>(now.local.tm_hour), static_cast<unsigned>(now.local.tm_min),
            static_cast<unsigned>(now.local.tm_sec), now.milliseconds);
  ByteSink line;
  line.Append(stamp, strlen(stamp));
  line.Append(name);
  line.Append("> ", 2);
  if (level >= 1 && level <= 4) line.Append(kTags[level - 1], strlen(kTags[level - 1]));
  line.Append(text);
  line.Append("\n", 1);
  if (!line.ok()) return 0;
  return AppendWhole(m_strLogFile.GetData(), line.data(), line.size()) ? 1 : 0;
}

void CTinyLogImpl::Newline() {
  ScopedSection lock(m_csFile);
  if (m_strLogFile.IsEmpty()) return;
  AppendWhole(m_strLogFile.GetData(), "\n", 1);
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

  ScopedSection lock(m_csFile);
  m_strLogDir = dir;
  if (!file.IsEmpty()) {
    m_bFixedFile = 1;
    m_strLogFile = m_strLogDir + file;
    TCreateDirectory(m_strLogDir.GetData());
  } else if (!m_bFixedFile) {
    // A new directory takes effect at once, not at the next rollover: the
    // day's file is chosen again in it (directory created, old log files
    // deleted there), so the next record goes there.
    // When the clock cannot be read now, the next record chooses it (its
    // own reading decides), never the previous directory's file.
    ClockReading now;
    if (ReadClock(&now)) {
      ChooseDailyFile(now);
    } else {
      m_tNextRollover.store(0, std::memory_order_release);
    }
  }
}

void CTinyLogImpl::UpdateLogFile() {
  // The check of every record reads the calendar time from the clock
  // directly, without the local-time conversion (which consults the time
  // zone, several microseconds under Wine); the decision is taken again on
  // a full reading under the lock.
  FILETIME ft;
  s_systemClock(&ft);
  if (UnixSeconds(ft) < m_tNextRollover.load(std::memory_order_acquire)) return;

  ScopedSection lock(m_csFile);
  if (m_bFixedFile) return;
  ClockReading now;
  if (!ReadClock(&now)) return;
  if (now.unixSeconds < m_tNextRollover.load(std::memory_order_relaxed)) return;  // done already
  ChooseDailyFile(now);
}

void CTinyLogImpl::ChooseDailyFile(const ClockReading& now) {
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
  TCreateDirectory(m_strLogDir.GetData());
  // Only the logger's own daily files, of whichever executable: any other
  // file of a shared folder (an explicit log file included) stays.
  internal::DeleteFilesBefore((m_strLogDir + L"*.log").GetData(), 7, internal::IsDailyLogName);
  m_strLogFile = m_strLogDir + name;
}

void CTinyLogImpl::ListModulesOnce(ModuleKey module) {
  ScopedSection lock(m_csModuleList);
  if (Contains(m_vecLoggedCallers, module)) return;
  WriteModuleList();
  PushKey(m_vecLoggedCallers, module);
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
  std::vector<ModuleKey> keys;
  MODULEENTRY32W entry;
  memset(&entry, 0, sizeof(entry));
  entry.dwSize = sizeof(entry);
  try {
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
         more = Module32NextW(snapshot.get(), &entry)) {
      const ModuleKey key = reinterpret_cast<ModuleKey>(entry.hModule);
      if (Contains(m_vecListedModules, key) || Contains(keys, key)) continue;
      if (keys.empty()) block.Append(kBeginBanner, sizeof(kBeginBanner) - 1);
      wchar_t mapped[MAX_PATH + 1] = {};
      GetMappedFileNameW(process.get(), entry.modBaseAddr, mapped, MAX_PATH);
      const TString path = DrivePathOf(mapped);
      ModuleVersionInfo info;
      GetModuleVersionInfo(path.GetData(), info);
      TString line;
      if (line.Format(L"%s\xFF1A%s\n", path.GetData(), info.FileVersion.GetData()) > 0) {
        block.AppendAnsi(line.GetData());
      }
      keys.push_back(key);
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  snapshot.reset();
  if (keys.empty()) return;  // never an empty block
  block.Append(kEndBanner, sizeof(kEndBanner) - 1);
  if (!block.ok()) return;

  {
    ScopedSection lock(m_csFile);
    if (!AppendWhole(m_strLogFile.GetData(), block.data(), block.size())) return;
  }
  for (ModuleKey key : keys) PushKey(m_vecListedModules, key);
}

}  // namespace TCommon

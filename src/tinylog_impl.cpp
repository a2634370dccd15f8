// The logger's instance: thresholds, the day's file and its retention, the
// module lists and the record lines.
#include "tinylog_impl.h"

#include "internal/unique_handle.h"
#include "korautils/filehelpers.h"
#include "korautils/lock.h"
#include "korautils/syshelpers.h"
#include "versioninfo.h"

#include <errno.h>
#include <share.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <algorithm>
#include <new>

namespace TCommon {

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

// Seconds since 1970-01-01 UTC, as _time64 gives them.
long long UnixTimeNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(t.QuadPart / 10000000ULL) - 11644473600LL;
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

void CTinyLogImpl::WriteAnsi(FILE* f, const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return;
  internal::UniqueMalloc block(malloc(static_cast<size_t>(size)));
  if (!block) return;
  char* bytes = static_cast<char*>(block.get());
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, size, nullptr, nullptr) <= 0) return;
  fwrite(bytes, 1, strlen(bytes), f);
}

namespace {

// text in the ANSI code page, in a block of the runtime heap. True with no
// block when there is nothing to write (an empty text, or one the code page
// conversion refuses); false when the block cannot be allocated.
bool AnsiCopy(const wchar_t* text, internal::UniqueMalloc& out) {
  out.reset();
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return true;
  out.reset(malloc(static_cast<size_t>(size)));
  if (!out) return false;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, static_cast<char*>(out.get()), size, nullptr,
                          nullptr) <= 0)
    out.reset();
  return true;
}

void WriteBlock(FILE* f, const internal::UniqueMalloc& bytes) {
  if (bytes) fwrite(bytes.get(), 1, strlen(static_cast<const char*>(bytes.get())), f);
}

}  // namespace

int CTinyLogImpl::WriteRecord(const wchar_t* moduleName, int level, const wchar_t* message) {
  const bool noName = !moduleName || !*moduleName;
  const bool noMessage = !message || !*message;
  if (noName && noMessage) return 0;

  static const char* const kTags[] = {"DEBUG>>", "TRACE>> ", "WARRING>> ", "ERROR>> "};

  // Both texts are converted before the file is opened: a record whose
  // text cannot be had is not written at all (0), never written in part.
  internal::UniqueMalloc nameBytes;
  internal::UniqueMalloc messageBytes;
  if (moduleName && !AnsiCopy(moduleName, nameBytes)) return 0;
  if (message && !AnsiCopy(message, messageBytes)) return 0;

  ScopedSection lock(m_csFile);
  internal::UniqueStream f(OpenForAppend(m_strLogFile.GetData()));
  if (!f) return 0;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[28] = {};
  _snprintf(stamp, sizeof(stamp) - 1, "[%04u-%02u-%02u %02u:%02u:%02u:%03u] ",
            static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
            static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
            static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
            static_cast<unsigned>(now.wMilliseconds));
  fwrite(stamp, 1, strlen(stamp), f.get());
  WriteBlock(f.get(), nameBytes);
  fwrite("> ", 1, 2, f.get());
  if (level >= 1 && level <= 4) {
    const char* tag = kTags[level - 1];
    fwrite(tag, 1, strlen(tag), f.get());
  }
  WriteBlock(f.get(), messageBytes);
  fputc('\n', f.get());
  fflush(f.get());
  f.reset();
  return 1;
}

void CTinyLogImpl::Newline() {
  ScopedSection lock(m_csFile);
  if (m_strLogFile.IsEmpty()) return;
  internal::UniqueStream f(OpenForAppend(m_strLogFile.GetData()));
  if (!f) return;
  fputc('\n', f.get());
  fflush(f.get());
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
    ChooseDailyFile(_time64(nullptr));
  }
}

void CTinyLogImpl::UpdateLogFile() {
  // The check of every record reads the same calendar time as _time64 from
  // the system clock directly (the runtime's _time64 also consults the time
  // zone, which costs several microseconds under Wine).
  if (UnixTimeNow() < m_tNextRollover.load(std::memory_order_acquire)) return;

  ScopedSection lock(m_csFile);
  if (m_bFixedFile) return;
  const __time64_t now = _time64(nullptr);
  if (now < m_tNextRollover.load(std::memory_order_relaxed)) return;  // another thread did it
  ChooseDailyFile(now);
}

void CTinyLogImpl::ChooseDailyFile(long long now) {
  const __time64_t at = now;
  struct tm local = {};
  if (_localtime64_s(&local, &at) != 0) return;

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
  m_tNextRollover.store(_mktime64(&midnight) + 86400, std::memory_order_release);

  if (m_strLogDir.IsEmpty()) m_strLogDir = kDefaultDir;
  TCreateDirectory(m_strLogDir.GetData());
  TDeleteFilesBefore((m_strLogDir + L"*.log").GetData(), 7);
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
  internal::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
  if (!snapshot) return;

  ScopedSection lock(m_csFile);
  internal::UniqueStream f;
  MODULEENTRY32W entry;
  memset(&entry, 0, sizeof(entry));
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
       more = Module32NextW(snapshot.get(), &entry)) {
    const ModuleKey key = reinterpret_cast<ModuleKey>(entry.hModule);
    if (Contains(m_vecListedModules, key)) continue;
    if (!f) {
      f.reset(OpenForAppend(m_strLogFile.GetData()));
      if (!f) break;
      fwrite(kBeginBanner, 1, sizeof(kBeginBanner) - 1, f.get());
    }
    wchar_t mapped[MAX_PATH + 1] = {};
    GetMappedFileNameW(process.get(), entry.modBaseAddr, mapped, MAX_PATH);
    const TString path = DrivePathOf(mapped);
    ModuleVersionInfo info;
    GetModuleVersionInfo(path.GetData(), info);
    TString line;
    if (line.Format(L"%s\xFF1A%s\n", path.GetData(), info.FileVersion.GetData()) > 0) {
      WriteAnsi(f.get(), line.GetData());
    }
    PushKey(m_vecListedModules, key);
  }
  snapshot.reset();
  if (f) {
    fwrite(kEndBanner, 1, sizeof(kEndBanner) - 1, f.get());
    fflush(f.get());
  }
}

}  // namespace TCommon

// CTinyLog: the static facade over the logger's instance.
//
// WriteLog, SetModuleLogLevel and GetModuleLogLevel take their own return
// address, an address inside the code that called them, to find the calling
// module. They are kept out of line so that the address is the caller's.
#include "korautils/tinylog.h"

#include "internal/compiler.h"
#include "internal/format_check.h"
#include "internal/unique_handle.h"
#include "tinylog_impl.h"

#include <stdarg.h>
#include <stdlib.h>
#include <wchar.h>

#include <new>

namespace TCommon {

namespace {

// The instance, created on first use. Where an exception thrown in the DLL
// can reach the caller's handler, std::bad_alloc from its creation goes to
// the caller. With DWARF-2 unwinding (the 32-bit mingw DLL) each module's
// unwinder knows only its own frames: the exception would end the host
// process instead, so there the operation fails as documented for that
// case and null is returned. (The test-only static builds live in the
// caller's module, where the exception reaches its handler.)
CTinyLogImpl* Instance() {
#if defined(__MINGW32__) && defined(__i386__) && !defined(__SEH__) && !defined(KORAUTILS_STATIC)
  try {
    return CTinyLogImpl::GetInstance();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
#else
  return CTinyLogImpl::GetInstance();
#endif
}

}  // namespace

KORA_NOINLINE int CTinyLog::WriteLog(TLOGLEVEL level, const wchar_t* format, ...) {
  const void* caller = KORA_RETURN_ADDRESS();
  CTinyLogImpl* log = Instance();
  if (!log) return 0;

  // First filter, before any formatting. The calling module is found once
  // and serves the second filter and the record as well.
  CTinyLogImpl::Caller module;
  bool found = false;
  int threshold = log->m_nLogLevel.load(std::memory_order_relaxed);
  if (threshold == 0) {
    CTinyLogImpl::GetCallerModule(caller, &module, false);  // the path only when needed
    found = true;
    threshold = log->GetModuleLevel(module);
  }
  if (static_cast<int>(level) < threshold) return 0;
  // The format check of TString::Format: a refused format (%n, an unknown
  // type, a size the system runtime misreads ...) never reaches the runtime.
  if (!format || !internal::FormatAccepted(format)) return 0;

  // Measure, then format into a zero-filled block of exactly that size.
  // Neither runtime call is a checked one, so a long text never reaches the
  // invalid-parameter handler; a format the runtime rejects measures
  // negative.
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = _vscwprintf(format, measure);
  va_end(measure);
  if (length <= 0) {
    va_end(args);
    return 0;
  }
  internal::UniqueMalloc block(calloc(static_cast<size_t>(length) + 1, sizeof(wchar_t)));
  if (!block) {
    va_end(args);
    return 0;
  }
  wchar_t* message = static_cast<wchar_t*>(block.get());
  const int written = _vsnwprintf(message, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  // A formatting that fails after the measure gave a length writes no
  // record: never an empty or partial message in its place.
  if (written != length) return 0;
  message[length] = 0;

  if (!found) CTinyLogImpl::GetCallerModule(caller, &module);
  return log->Write(module, static_cast<int>(level), message);
}

void CTinyLog::Newline() {
  if (CTinyLogImpl* log = Instance()) log->Newline();
}

void CTinyLog::SetLogFilePath(const wchar_t* path) {
  if (CTinyLogImpl* log = Instance()) log->SetPath(path);
}

const wchar_t* CTinyLog::GetLogFilePath() {
  CTinyLogImpl* log = Instance();
  return log ? log->m_strLogFile.GetData() : L"";
}

void CTinyLog::InitLog() { Instance(); }

void CTinyLog::UnintLog() { CTinyLogImpl::DestroyInstance(); }

void CTinyLog::SetLogLevel(TLOGLEVEL level) {
  if (CTinyLogImpl* log = Instance())
    log->m_nLogLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

unsigned int CTinyLog::GetLogLevel() {
  CTinyLogImpl* log = Instance();
  return log ? static_cast<unsigned int>(log->m_nLogLevel.load(std::memory_order_relaxed)) : 0;
}

void CTinyLog::SetAutoReturn(int value) {
  if (CTinyLogImpl* log = Instance()) log->m_bAutoReturn.store(value, std::memory_order_relaxed);
}

int CTinyLog::GetAutoReturn() {
  CTinyLogImpl* log = Instance();
  return log ? log->m_bAutoReturn.load(std::memory_order_relaxed) : 1;
}

KORA_NOINLINE void CTinyLog::SetModuleLogLevel(TLOGLEVEL level) {
  const void* caller = KORA_RETURN_ADDRESS();
  CTinyLogImpl* log = Instance();
  if (!log) return;
  CTinyLogImpl::Caller module;
  CTinyLogImpl::GetCallerModule(caller, &module);
  log->SetModuleLevel(module, static_cast<int>(level));
}

KORA_NOINLINE unsigned int CTinyLog::GetModuleLogLevel() {
  const void* caller = KORA_RETURN_ADDRESS();
  CTinyLogImpl* log = Instance();
  if (!log) return static_cast<unsigned int>(CTinyLogImpl::kNoModuleLevel);
  CTinyLogImpl::Caller module;
  CTinyLogImpl::GetCallerModule(caller, &module);
  return static_cast<unsigned int>(log->GetModuleLevel(module));
}

CTinyLog& CTinyLog::operator=(const CTinyLog&) { return *this; }

}  // namespace TCommon

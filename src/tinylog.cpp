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

namespace TCommon {

KORA_NOINLINE int CTinyLog::WriteLog(TLOGLEVEL level, const wchar_t* format, ...) {
  const void* caller = KORA_RETURN_ADDRESS();
  CTinyLogImpl* log = CTinyLogImpl::GetInstance();

  // First filter, before any formatting.
  int threshold = log->m_nLogLevel.load(std::memory_order_relaxed);
  if (threshold == 0) {
    threshold = log->GetModuleLevel(CTinyLogImpl::GetCallerModule(caller, nullptr));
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
  _vsnwprintf(message, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  message[length] = 0;

  return log->Write(caller, static_cast<int>(level), message);
}

void CTinyLog::Newline() { CTinyLogImpl::GetInstance()->Newline(); }

void CTinyLog::SetLogFilePath(const wchar_t* path) { CTinyLogImpl::GetInstance()->SetPath(path); }

const wchar_t* CTinyLog::GetLogFilePath() {
  return CTinyLogImpl::GetInstance()->m_strLogFile.GetData();
}

void CTinyLog::InitLog() { CTinyLogImpl::GetInstance(); }

void CTinyLog::UnintLog() { CTinyLogImpl::DestroyInstance(); }

void CTinyLog::SetLogLevel(TLOGLEVEL level) {
  CTinyLogImpl::GetInstance()->m_nLogLevel.store(static_cast<int>(level),
                                                 std::memory_order_relaxed);
}

unsigned int CTinyLog::GetLogLevel() {
  return static_cast<unsigned int>(
      CTinyLogImpl::GetInstance()->m_nLogLevel.load(std::memory_order_relaxed));
}

void CTinyLog::SetAutoReturn(int value) {
  CTinyLogImpl::GetInstance()->m_bAutoReturn.store(value, std::memory_order_relaxed);
}

int CTinyLog::GetAutoReturn() {
  return CTinyLogImpl::GetInstance()->m_bAutoReturn.load(std::memory_order_relaxed);
}

KORA_NOINLINE void CTinyLog::SetModuleLogLevel(TLOGLEVEL level) {
  const void* caller = KORA_RETURN_ADDRESS();
  CTinyLogImpl* log = CTinyLogImpl::GetInstance();
  log->SetModuleLevel(CTinyLogImpl::GetCallerModule(caller, nullptr), static_cast<int>(level));
}

KORA_NOINLINE unsigned int CTinyLog::GetModuleLogLevel() {
  const void* caller = KORA_RETURN_ADDRESS();
  CTinyLogImpl* log = CTinyLogImpl::GetInstance();
  return static_cast<unsigned int>(
      log->GetModuleLevel(CTinyLogImpl::GetCallerModule(caller, nullptr)));
}

CTinyLog& CTinyLog::operator=(const CTinyLog&) { return *this; }

}  // namespace TCommon

// The second DLL of the MSVC-ABI check (see plugin.h).
#define KORA_PLUGIN_BUILD
#include "plugin.h"

#include <stdlib.h>
#include <string.h>

using TCommon::CTinyLog;

int PluginLog(const wchar_t* text, int number) {
  // Lowered before the write, so that a stricter threshold cannot drop the TRACE record; it is not
  // restored afterwards.
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_TRACE);
  return CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"plugin says %s %d", text, number);
}

TCommon::TString PluginGreeting(const wchar_t* name) {
  TCommon::TString s(L"hello, ");
  s += name;
  return s;
}

TCommon::TBuffer* PluginNewBuffer(const char* bytes) {
  // strlen stops at the first NUL and leaves it out: "abc" passes 3. bytes must not be null.
  return new TCommon::TBuffer(reinterpret_cast<const unsigned char*>(bytes),
                              static_cast<unsigned long>(strlen(bytes)));
}

void PluginFree(void* block) { free(block); }

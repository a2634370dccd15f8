// The second DLL of the MSVC-ABI check: a library of the consumer's that
// uses korautils itself, so that the logger meets two calling modules and
// objects cross three modules.
#ifndef KORA_MSVC_ABI_PLUGIN_H
#define KORA_MSVC_ABI_PLUGIN_H

#include <korautils.h>

#ifdef KORA_PLUGIN_BUILD
#  define KORA_PLUGIN_API __declspec(dllexport)
#else
#  define KORA_PLUGIN_API __declspec(dllimport)
#endif

// Sets this DLL's own logger threshold to TRACE and writes one TRACE
// record "plugin says <text> <number>"; the logger's result.
KORA_PLUGIN_API int PluginLog(const wchar_t* text, int number);

// A string made in this DLL and handed back by value.
KORA_PLUGIN_API TCommon::TString PluginGreeting(const wchar_t* name);

// A heap object made here, destroyed by the caller through its virtual
// destructor.
KORA_PLUGIN_API TCommon::TBuffer* PluginNewBuffer(const char* bytes);

// Frees a block with this DLL's free (the same UCRT as everyone's).
KORA_PLUGIN_API void PluginFree(void* block);

#endif

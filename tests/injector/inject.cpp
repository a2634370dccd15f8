// Install and the table's report behind inject.h: the patching of
// korautils.dll's import address table and the questions asked of its
// lines. The rows are in import_table.h, the hooks in hooks.cpp, the books
// in books.cpp.
#include "injector/inject.h"

#include <windows.h>
#include <string.h>

#include "injector/hooks.h"
#include "injector/import_table.h"

namespace inject {
namespace {

int FindLine(const char* name) {
  for (int i = 0; i < kLines; ++i)
    if (strcmp(g_entries[i].name, name) == 0) return i;
  return -1;
}

const LeftOut* FindLeftOut(const char* name) {
  for (const LeftOut& l : kLeftOut)
    if (strcmp(l.name, name) == 0) return &l;
  return nullptr;
}

std::vector<std::string> g_importedLeftOut;

}  // namespace

const char* ModeName(int mode) {
  static const char* const names[kModeCount] = {"fail", "short", "one byte", "cut after",
                                                "size", "busy"};
  return mode >= 0 && mode < kModeCount ? names[mode] : "?";
}
bool Install(std::string* why) {
  HMODULE dll = GetModuleHandleW(L"korautils.dll");
  if (!dll) {
    *why = "korautils.dll is not loaded";
    return false;
  }
  BYTE* base = reinterpret_cast<BYTE*>(dll);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool complete = true;
  for (const IMAGE_IMPORT_DESCRIPTOR* d =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name; ++d) {
    const char* dllName = reinterpret_cast<const char*>(base + d->Name);
    const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    IMAGE_THUNK_DATA* iat = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++iat) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        *why += std::string("import by ordinal from ") + dllName + "\n";
        complete = false;
        continue;
      }
      const IMAGE_IMPORT_BY_NAME* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      const int line = FindLine(name);
      if (line < 0) {
        if (!FindLeftOut(name)) {
          *why += std::string("import ") + dllName + "!" + name +
                  " is neither in the table nor left out with a reason\n";
          complete = false;
        } else {
          g_importedLeftOut.push_back(name);
        }
        continue;
      }
      Entry& e = g_entries[line];
      e.real = reinterpret_cast<void*>(iat->u1.Function);
      e.imported = true;
      DWORD old = 0;
      VirtualProtect(&iat->u1.Function, sizeof(iat->u1.Function), PAGE_READWRITE, &old);
      iat->u1.Function = reinterpret_cast<ULONG_PTR>(e.hook);
      VirtualProtect(&iat->u1.Function, sizeof(iat->u1.Function), old, &old);
    }
  }
  return complete;
}

std::vector<ImportInfo> Table() {
  std::vector<ImportInfo> t;
  for (const Entry& e : g_entries) {
    const bool closing = e.failure == -1 && e.error == 0;
    t.push_back(ImportInfo{e.dll, e.name, !closing, e.failureText, e.errorText, e.modes,
                           closing ? "a close: hooked for the books, never failed" : "",
                           e.imported});
  }
  for (const std::string& name : g_importedLeftOut) {
    const LeftOut* l = FindLeftOut(name.c_str());
    t.push_back(ImportInfo{"", l->name, false, "", "", 0, l->why, true});
  }
  return t;
}

bool IsHeapLine(int line) {
  return line == k_malloc || line == k_calloc || line == k_realloc || line == k_LocalAlloc ||
         line == k_LocalReAlloc;
}
bool CanFail(int line) {
  return line >= 0 && line < kLines && !(g_entries[line].failure == -1 && g_entries[line].error == 0);
}
unsigned ModesOf(int line) { return line >= 0 && line < kLines ? g_entries[line].modes : 0; }
const char* NameOf(int line) { return line >= 0 && line < kLines ? g_entries[line].name : "?"; }
void MarkReached(int line, Mode mode) {
  if (line >= 0 && line < kLines) g_entries[line].reachedModes |= 1u << mode;
}
bool Reached(int line) { return line >= 0 && line < kLines && g_entries[line].reached; }
unsigned ReachedModes(int line) {
  return line >= 0 && line < kLines ? g_entries[line].reachedModes : 0;
}

}  // namespace inject

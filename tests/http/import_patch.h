// A test's replacement for one of korautils.dll's imports: the slot in the
// DLL's import table that its calls go through, restored on destruction.
// Shared by the suites that make a system call answer as a test needs.
#ifndef KORAUTILS_TESTS_HTTP_IMPORT_PATCH_H
#define KORAUTILS_TESTS_HTTP_IMPORT_PATCH_H

#include <windows.h>

#include <cstring>

namespace kora_test {

class ImportPatch {
 public:
  ImportPatch(const char* dll, const char* name, void* replacement) {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(L"korautils.dll"));
    if (!base) return;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name; ++imp) {
      if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
          base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<char*>(byName->Name), name) != 0) continue;
        slot_ = &slots->u1.Function;
        original_ = reinterpret_cast<void*>(*slot_);
        Write(replacement);
        return;
      }
    }
  }
  ~ImportPatch() {
    if (slot_) Write(original_);
  }
  void* original() const { return original_; }

 private:
  void Write(void* value) {
    DWORD old = 0;
    VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &old);
    *slot_ = reinterpret_cast<decltype(IMAGE_THUNK_DATA().u1.Function)>(value);
    VirtualProtect(slot_, sizeof(*slot_), old, &old);
  }
  decltype(IMAGE_THUNK_DATA().u1.Function)* slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace kora_test

#endif  // KORAUTILS_TESTS_HTTP_IMPORT_PATCH_H

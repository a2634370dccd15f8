// Reader of the string table of a module file's version resource.
#include "versioninfo.h"

#include "internal/unique_handle.h"
#include "internal/win.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace TCommon {

namespace {

// Reads version strings by driving one loop from a table that pairs each query pattern with the
// member it fills. The resource is loaded into a heap block, its first translation entry supplies
// the two numbers for the patterns, and each query then yields a pointer into that block. Failures
// before the loop return 0 with info untouched; a failure inside it affects a single field.
struct StringField {
  const wchar_t* pattern;
  TString ModuleVersionInfo::*field;
};

// The strings in the order they are asked for.
const StringField kFields[] = {
    {L"\\StringFileInfo\\%04x%04x\\Comments", &ModuleVersionInfo::Comments},
    {L"\\StringFileInfo\\%04x%04x\\InternalName", &ModuleVersionInfo::InternalName},
    {L"\\StringFileInfo\\%04x%04x\\ProductName", &ModuleVersionInfo::ProductName},
    {L"\\StringFileInfo\\%04x%04x\\CompanyName", &ModuleVersionInfo::CompanyName},
    {L"\\StringFileInfo\\%04x%04x\\LegalCopyright", &ModuleVersionInfo::LegalCopyright},
    {L"\\StringFileInfo\\%04x%04x\\ProductVersion", &ModuleVersionInfo::ProductVersion},
    {L"\\StringFileInfo\\%04x%04x\\FileDescription", &ModuleVersionInfo::FileDescription},
    {L"\\StringFileInfo\\%04x%04x\\FileVersion", &ModuleVersionInfo::FileVersion},
    {L"\\StringFileInfo\\%04x%04x\\PrivateBuild", &ModuleVersionInfo::PrivateBuild},
    {L"\\StringFileInfo\\%04x%04x\\OriginalFilename", &ModuleVersionInfo::OriginalFilename},
};

// Ample for the patterns above: the longest, for OriginalFilename, expands to 41 units plus the
// terminator.
constexpr size_t kQueryUnits = 256;

}  // namespace

int GetModuleVersionInfo(const wchar_t* path, ModuleVersionInfo& info) {
  if (!path) return 0;
  DWORD size = ::GetFileVersionInfoSizeW(path, nullptr);
  if (size == 0) return 0;
  // Must outlive the loop, since VerQueryValueW hands back pointers into this block rather than
  // copies.
  internal::UniqueMalloc block(malloc(size));
  if (!block) return 0;
  if (!::GetFileVersionInfoW(path, 0, size, block.get())) return 0;

  void* table = nullptr;
  UINT tableLen = 0;
  if (!::VerQueryValueW(block.get(), L"\\VarFileInfo\\Translation", &table, &tableLen)) return 0;
  // A table too short for one entry is no table.
  if (!table || tableLen < 2 * sizeof(WORD)) return 0;
  const WORD* first = static_cast<const WORD*>(table);
  // Language comes first in an entry, then code page: 0x0409 and 0x04B0 expand to "040904b0" in
  // the query.
  const unsigned language = first[0];
  const unsigned codePage = first[1];

  const char* blockBegin = static_cast<const char*>(block.get());
  const char* blockEnd = blockBegin + size;
  for (const StringField& f : kFields) {
    wchar_t query[kQueryUnits];
    int written = _snwprintf(query, kQueryUnits, f.pattern, language, codePage);
    // _snwprintf leaves no terminator when the text fills or exceeds the buffer, so such a query
    // is skipped.
    if (written < 0 || static_cast<size_t>(written) >= kQueryUnits) continue;
    void* value = nullptr;
    UINT valueLen = 0;
    if (!::VerQueryValueW(block.get(), query, &value, &valueLen)) continue;
    const wchar_t* text = static_cast<const wchar_t*>(value);
    const char* at = static_cast<const char*>(value);
    // Unlike a failed query, which keeps the field's old text, a value lying outside the block
    // empties it.
    if (!text || at < blockBegin || at >= blockEnd) {
      info.*f.field = L"";
      continue;
    }
    // The text up to its terminator, never read past the block (a damaged
    // resource may lack the terminator).
    size_t room = static_cast<size_t>(blockEnd - at) / sizeof(wchar_t);
    // The division rounds down, so 7 bytes left allow at most 3 characters.
    info.*f.field = TString(text, static_cast<int>(wcsnlen(text, room)));
  }
  // Reached even when none of the strings was found.
  return 1;
}

}  // namespace TCommon

// Internal: reader of the string table of a module file's version resource.
// Not exported from the DLL; the library's tests reach it through the
// static build.
#ifndef KORAUTILS_VERSIONINFO_H
#define KORAUTILS_VERSIONINFO_H

#include "korautils/tstring.h"

namespace TCommon {

struct ModuleVersionInfo {
  TString Comments;
  TString ProductVersion;
  TString ProductName;
  TString PrivateBuild;
  TString CompanyName;
  TString InternalName;
  TString FileVersion;
  TString LegalCopyright;
  TString FileDescription;
  TString OriginalFilename;
};

// Fills info from the string table of the first translation listed in the
// version resource of the module file at path (further translations are
// ignored). The ten strings are asked for as
// "\StringFileInfo\<language><code page>\<Name>", both numbers as four
// lower-case hexadecimal digits; each string found is assigned to the field
// of its name (its text up to the terminator; an empty string makes the
// field empty), each one missing leaves its field as it was.
//
// 1 when the resource and its translation table were read; 0 when the file
// has no readable version resource, memory for it cannot be had, or the
// resource has no translation table, and then info is untouched. The caller
// owns info; nothing is kept after the call.
// Choices: a null path gives 0. A translation table shorter than one entry
// counts as no table (0). A string is never read past the end of the
// resource block, even when its terminator is missing.
int GetModuleVersionInfo(const wchar_t* path, ModuleVersionInfo& info);

}  // namespace TCommon

#endif  // KORAUTILS_VERSIONINFO_H

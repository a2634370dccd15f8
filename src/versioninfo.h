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

// Fills info from the first translation of path's version resource.
// 1 when the resource and its translation table were read, else 0 (info
// untouched). Fields whose string is missing keep their values.
int GetModuleVersionInfo(const wchar_t* path, ModuleVersionInfo& info);

}  // namespace TCommon

#endif  // KORAUTILS_VERSIONINFO_H

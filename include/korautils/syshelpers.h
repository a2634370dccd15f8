// Operating-system information: architecture, version, and the translation
// of kernel device paths into drive-letter paths. No state; any thread.
#ifndef KORAUTILS_SYSHELPERS_H
#define KORAUTILS_SYSHELPERS_H

#include "korautils/export.h"
#include "korautils/tstring.h"

namespace TCommon {

// 1 when the native processor architecture is x64 or IA-64, else 0.
KORAUTILS_API int Is64BitOS();

// The major version number of the operating system, 0 when unknown.
KORAUTILS_API unsigned long GetOSVersion();

// A text form of the operating-system version.
KORAUTILS_API TString GetOSVerInfo();

// devicePath (\Device\HarddiskVolume2\x) in drive-letter form (C:\x), or
// an empty string when no drive matches.
KORAUTILS_API TString GetPathFromDriverPath(const wchar_t* devicePath);

}  // namespace TCommon

#endif  // KORAUTILS_SYSHELPERS_H

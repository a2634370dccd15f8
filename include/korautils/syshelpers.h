// Operating-system information: architecture, version, and the translation
// of kernel device paths into drive-letter paths. No state and no locks; any
// thread may call them. The routines that older systems may lack
// (GetNativeSystemInfo, RtlGetVersion) are looked up by name at run time in
// the already loaded kernel32.dll and ntdll.dll.
#ifndef KORAUTILS_SYSHELPERS_H
#define KORAUTILS_SYSHELPERS_H

#include "korautils/export.h"
#include "korautils/tstring.h"

namespace TCommon {

// 1 when the machine's native processor architecture is x64 or IA-64, else 0
// (x86, ARM and the rest). The same answer in 32-bit and 64-bit processes.
// 0 when GetNativeSystemInfo cannot be found. Never fails.
KORAUTILS_API int Is64BitOS();

// The operating system's major version number as RtlGetVersion reports it
// (not the compatibility-shimmed GetVersionEx value), 0 when RtlGetVersion
// cannot be found. Never fails.
KORAUTILS_API unsigned long GetOSVersion();

// Choice: the version from the same RtlGetVersion record as
// "major.minor.build" in decimal, for example "10.0.19045" (service-pack and
// product-type fields are left out). An empty string when RtlGetVersion
// cannot be found. The caller owns the returned value.
KORAUTILS_API TString GetOSVerInfo();

// devicePath in the kernel's device form (\Device\HarddiskVolume2\x) rewritten
// with a drive letter (C:\x): the drives are tried in the order
// GetLogicalDriveStringsW lists them, and the first whose QueryDosDeviceW
// target (its first one) is a prefix of devicePath, ignoring case, gives its
// letter and ":" followed by the rest of devicePath in the caller's case. The
// target must match a whole device name: devicePath ends there or goes on
// with "\" (so \Device\HarddiskVolume1 does not claim
// \Device\HarddiskVolume10\x, which a bare prefix test would turn into a
// wrong path). The caller owns the returned value.
//
// An empty string when devicePath has 260 characters or more, when the drive
// list cannot be read, when a drive's device query fails (the search ends
// there), or when no drive matches.
// Choices: a null devicePath gives an empty string. A drive whose target is
// empty is passed over (it would otherwise prefix every path).
KORAUTILS_API TString GetPathFromDriverPath(const wchar_t* devicePath);

}  // namespace TCommon

#endif  // KORAUTILS_SYSHELPERS_H

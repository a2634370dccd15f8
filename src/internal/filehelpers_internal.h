// Internals of the file helpers, declared here so that they can be tested
// on their own.
#ifndef KORAUTILS_INTERNAL_FILEHELPERS_INTERNAL_H
#define KORAUTILS_INTERNAL_FILEHELPERS_INTERNAL_H

#include "internal/win.h"

namespace TCommon {
namespace internal {

// The age rule of TDeleteFilesBefore for one entry of a directory listing:
// true when record names a file (not a directory) whose creation time, in
// whole seconds, lies strictly more than days * 86400 seconds before now
// (computed in 64 bits). Only the attributes and ftCreationTime are read:
// the last-write and last-access times play no part.
bool OldEnoughToDelete(const WIN32_FIND_DATAW& record, const FILETIME& now, int days);

// TDeleteFilesBefore, limited to the entries whose name (the entry's long
// name, without directory) `eligible` accepts; a null `eligible` accepts
// every name, as TDeleteFilesBefore does. Entries refused are neither
// deleted nor counted.
long DeleteFilesBefore(const wchar_t* pattern, int days, bool (*eligible)(const wchar_t* name));

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_FILEHELPERS_INTERNAL_H

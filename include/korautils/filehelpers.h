// File-system helpers: directory trees, deletion, modification times,
// directory walks and age-based deletion. All paths are wide Windows paths.
// None of the functions keeps state; any thread may call them.
#ifndef KORAUTILS_FILEHELPERS_H
#define KORAUTILS_FILEHELPERS_H

#include "korautils/export.h"

struct _SYSTEMTIME;  // SYSTEMTIME of <windows.h>

namespace TCommon {

// Creates path with every missing parent. Reports nothing.
KORAUTILS_API void TCreateDirectory(const wchar_t* path);

// Deletes a file, clearing its read-only flag when needed. 1 when deleted,
// 0 otherwise.
KORAUTILS_API int TDeleteFile(const wchar_t* path);

// The last-write time of path in local time. Nonzero when *time was set,
// 0 otherwise (then *time is untouched).
KORAUTILS_API int TGetFileModifyTime(const wchar_t* path, _SYSTEMTIME* time);

// Callback of TEnumFile: the full path of a file and the caller's value;
// return nonzero to go on, 0 to stop the walk.
typedef int (*TEnumFileCallback)(const wchar_t* path, long param);

// Walks dir (optionally recursing) and calls callback for every file that
// passes the filter. 1 when the walk ran to its end, 0 otherwise.
KORAUTILS_API int TEnumFile(const wchar_t* dir, const wchar_t* pattern, int extensionFlag,
                            int recursionFlag, TEnumFileCallback callback, long param);

// Deletes the files matching pattern created more than days days ago;
// returns how many it tried to delete.
KORAUTILS_API long TDeleteFilesBefore(const wchar_t* pattern, int days);

}  // namespace TCommon

#endif  // KORAUTILS_FILEHELPERS_H

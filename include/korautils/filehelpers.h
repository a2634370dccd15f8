// File-system helpers: directory trees, deletion, modification times,
// directory walks and age-based deletion. All paths are wide Windows paths.
// None of the functions keeps state or takes a lock; any thread may call
// them. Nothing they hand out needs freeing.
//
// The walk and the age-based deletion compose paths in fixed buffers of 260
// wide units (the Windows path limit with its terminator): every path they
// build is at most 259 characters long, and where one would be longer they
// refuse as each function says below, never writing past a buffer.
#ifndef KORAUTILS_FILEHELPERS_H
#define KORAUTILS_FILEHELPERS_H

#include "korautils/export.h"

struct _SYSTEMTIME;  // SYSTEMTIME of <windows.h>

namespace TCommon {

// Creates path together with every missing parent. Reports nothing: the
// directory exists afterwards unless Windows refused to create it (bad drive,
// no rights, a file in the way); a caller that needs certainty checks.
//
// Only a path that _waccess_s (mode 0) reports as missing (ENOENT) is worked
// on; an existing path, denied access or any other answer does nothing. The
// parents are found in a copy of path with "/" turned into "\" and one
// trailing "\" dropped, and created first (the recursion stops at the first
// ancestor that exists); the last CreateDirectoryW gets path exactly as given.
// Choice: a null or empty path does nothing.
KORAUTILS_API void TCreateDirectory(const wchar_t* path);

// Deletes a file; when the first attempt fails and the file is read-only, the
// read-only flag is cleared (other attributes kept) and the deletion tried
// again. 1 when the file was deleted, 0 otherwise (missing, in use, no
// rights). A read-only flag it cleared stays cleared when the second attempt
// fails. Choice: a null path gives 0.
KORAUTILS_API int TDeleteFile(const wchar_t* path);

// Stores in *time the last-write time of the first entry matching path (a
// FindFirstFileW pattern: wildcards report the first match, a directory path
// without a trailing separator the directory's own time), converted to the
// system's current local time zone. 1 when *time was set, 0 otherwise.
// Choice: on every failure (nothing matches, a conversion fails, a null path
// or time) *time is untouched.
KORAUTILS_API int TGetFileModifyTime(const wchar_t* path, _SYSTEMTIME* time);

// The caller's value that TEnumFile hands to its callback: pointer-sized on
// both architectures, as LPARAM is, so a pointer to the caller's context
// passes through it (reinterpret_cast<TEnumFileParam>(&context)). On 32-bit
// Windows it is a long, as it always was (the exported names and the
// layout are unchanged); on 64-bit Windows, where a long has 32 bits, it is
// a long long (before, a long there cut a pointer).
#if defined(_WIN64)
typedef long long TEnumFileParam;
#else
typedef long TEnumFileParam;
#endif

// Callback of TEnumFile: the full path of a file (valid only during the call)
// and the caller's value; return nonzero to go on, 0 to stop the walk.
typedef int (*TEnumFileCallback)(const wchar_t* path, TEnumFileParam param);

// Walks the directory dir, depth first in the file system's order, and calls
// callback (when not null) with prefix + name for every file that passes the
// filter. The prefix is dir with "\" appended unless dir is empty or already
// ends with "/" or "\" (an empty dir walks the current directory).
//
//  - extensionFlag 0, pattern not empty: only names matching "*" + pattern
//    (pattern ".log" lists *.log) are listed, subdirectories included;
//  - extensionFlag nonzero: everything is listed, and entries (files and
//    directories alike) whose extension equals pattern, ignoring case, are
//    skipped: pattern ".log" walks everything except *.log;
//  - no pattern (null or empty): everything is listed.
// With recursionFlag nonzero every listed subdirectory is walked the same way
// at the moment it comes up; "." and ".." are never reported.
//
// 1 when the walk ran to its end; 0 when dir cannot be listed or nothing
// matches, when the callback returned 0, when a subdirectory's walk gave 0,
// or when the listing broke off with an error other than
// ERROR_NO_MORE_FILES. Not a count. Every listing handle is closed before it
// returns.
// Choices: a null dir gives 0 and reads nothing. A dir whose prefix (or
// search pattern) does not fit in 259 characters, or an extension filter
// longer than 11 characters, gives 0 before anything is listed. An entry
// whose full path would exceed 259 characters ends the walk with 0 (the walk
// cannot run to its end without it).
KORAUTILS_API int TEnumFile(const wchar_t* dir, const wchar_t* pattern, int extensionFlag,
                            int recursionFlag, TEnumFileCallback callback,
                            TEnumFileParam param);

// Deletes every file (not directory) matching pattern (a FindFirstFileW
// pattern such as d:\logs\*.log; subdirectories are not entered) whose
// creation time, in whole seconds, is strictly more than days * 86400
// seconds before now (computed in 64 bits: any days value is safe; days 0
// means "created before the current second", a negative days reaches into
// the future). Files are named as the pattern cut at its last "\" + "\" +
// entry name, so a pattern without "\" (d:/logs/*.log) deletes nothing.
// Nor does one with a "/" after its last "\" (d:\logs/app/*.log): cut at
// the "\", it would name files of another folder (d:\logs\<name>) than the
// one listed.
// Read-only files are not made writable: their deletion fails and they stay.
//
// Returns the number of deletions tried, failed ones included; 0 when
// nothing matches.
// Choices: a null pattern, or one of 260 characters or more, gives 0 and is
// not listed; an entry whose full path would exceed 259 characters is
// skipped and not counted.
KORAUTILS_API long TDeleteFilesBefore(const wchar_t* pattern, int days);

}  // namespace TCommon

#endif  // KORAUTILS_FILEHELPERS_H

// The names of the logger's daily files, recognised without Windows (so the
// rule also builds natively).
#ifndef KORAUTILS_INTERNAL_LOG_NAMES_H
#define KORAUTILS_INTERNAL_LOG_NAMES_H

namespace TCommon {
namespace internal {

// True when name has the form of a daily log file, "%s_%d-%02d-%02d.log":
// a non-empty name, "_", a year of one or more digits, "-", a month 01 to
// 12, "-", a day 01 to 31, ".log" (the extension in any case, as the file
// system compares names). Whichever executable the name part names.
// False for a null name.
bool IsDailyLogName(const wchar_t* name);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_LOG_NAMES_H

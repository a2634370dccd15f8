// The daily file names of the logger, recognised for the week-old clean-up.
#include "internal/log_names.h"

#include <wchar.h>

namespace TCommon {
namespace internal {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The two digits at p as a number, or -1.
int TwoDigits(const wchar_t* p) {
  return IsDigit(p[0]) && IsDigit(p[1]) ? (p[0] - L'0') * 10 + (p[1] - L'0') : -1;
}

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

bool IsDailyLogName(const wchar_t* name) {
  if (!name) return false;
  const size_t len = wcslen(name);
  // The shortest: "x_0-01-01.log", 13 characters.
  if (len < 13) return false;
  const wchar_t* ext = name + len - 4;
  if (ext[0] != L'.' || Lower(ext[1]) != L'l' || Lower(ext[2]) != L'o' || Lower(ext[3]) != L'g') {
    return false;
  }
  // "-mm-dd" just before the extension.
  const wchar_t* date = ext - 6;
  if (date[0] != L'-' || date[3] != L'-') return false;
  const int month = TwoDigits(date + 1);
  const int day = TwoDigits(date + 4);
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // The year's digits, then "_" after a name of at least one character.
  const wchar_t* p = date;
  while (p > name && IsDigit(p[-1])) --p;
  if (p == date) return false;  // no year
  return p - name >= 2 && p[-1] == L'_';
}

}  // namespace internal
}  // namespace TCommon

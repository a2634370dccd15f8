// The format check shared by TString::Format, TString::SmallFormat and the
// logger. Windows-free: it builds natively as well as for the DLL.
#include "internal/format_check.h"

#include <limits.h>
#include <stdint.h>
#include <wchar.h>

namespace TCommon {
namespace internal {

namespace {

// Reads a width or precision: digits, or '*'. False when the number does
// not fit an int.
bool SkipCount(const wchar_t*& p) {
  if (*p == L'*') {
    ++p;
    return true;
  }
  int64_t value = 0;
  while (*p >= L'0' && *p <= L'9') {
    value = value * 10 + (*p - L'0');
    if (value > INT_MAX) return false;
    ++p;
  }
  return true;
}

// True when c (not the terminator) is one of the characters of set.
bool OneOf(wchar_t c, const wchar_t* set) { return c != 0 && wcschr(set, c) != nullptr; }

}  // namespace

bool FormatAccepted(const wchar_t* fmt) {
  const wchar_t* p = fmt;
  while (*p) {
    if (*p++ != L'%') continue;
    if (*p == L'%') {
      ++p;
      continue;
    }
    while (OneOf(*p, L"-+ #0")) ++p;
    if (!SkipCount(p)) return false;
    if (*p == L'.') {
      ++p;
      if (!SkipCount(p)) return false;
    }
    if (p[0] == L'h') {
      if (p[1] == L'h') return false;
      ++p;
    } else if (p[0] == L'l') {
      p += (p[1] == L'l') ? 2 : 1;
    } else if (p[0] == L'I') {
      if ((p[1] == L'6' && p[2] == L'4') || (p[1] == L'3' && p[2] == L'2'))
        p += 3;
      else
        p += 1;
    } else if (OneOf(*p, L"Lw")) {
      ++p;
    }
    if (!OneOf(*p, L"cCdiouxXeEfgGaApsSZ")) return false;
    ++p;
  }
  return true;
}

}  // namespace internal
}  // namespace TCommon

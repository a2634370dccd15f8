// The status line and the Content-Length of a raw response header.
// Windows-free.
#include "internal/http_status.h"

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

namespace TCommon {
namespace internal {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

int StatusCodeOf(const wchar_t* header) {
  if (!header || wcsncmp(header, L"HTTP/", 5) != 0) return 0;
  const wchar_t* p = header + 5;
  while (*p && *p != L' ' && *p != L'\r' && *p != L'\n') ++p;  // the version
  if (*p != L' ') return 0;
  while (*p == L' ') ++p;
  if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2])) return 0;
  const wchar_t after = p[3];
  if (after != 0 && after != L' ' && after != L'\r' && after != L'\n') return 0;
  return (p[0] - L'0') * 100 + (p[1] - L'0') * 10 + (p[2] - L'0');
}

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// True when [p, end) spells name (lower-case ASCII) in any letter case.
bool NameIs(const wchar_t* p, const wchar_t* end, const char* name) {
  for (; p < end && *name; ++p, ++name) {
    wchar_t c = *p;
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(*name)) return false;
  }
  return p == end && *name == 0;
}

}  // namespace

LengthField ContentLengthOf(const wchar_t* header, uint64_t* length) {
  *length = 0;
  if (!header) return kLengthNone;
  LengthField found = kLengthNone;
  const wchar_t* line = header;
  // The first line is the status line; each later one may be the field.
  while (*line && *line != L'\n') ++line;
  while (*line) {
    ++line;  // past the '\n'
    const wchar_t* end = line;
    while (*end && *end != L'\n') ++end;
    const wchar_t* colon = line;
    while (colon < end && *colon != L':') ++colon;
    if (colon < end && NameIs(line, colon, "content-length")) {
      const wchar_t* v = colon + 1;
      const wchar_t* ve = end;
      if (ve > v && ve[-1] == L'\r') --ve;
      while (v < ve && IsBlank(*v)) ++v;
      while (ve > v && IsBlank(ve[-1])) --ve;
      uint64_t value = 0;
      bool digits = v < ve;
      for (const wchar_t* d = v; digits && d < ve; ++d) {
        if (!IsDigit(*d)) digits = false;
        else if (value > (UINT64_MAX - static_cast<uint64_t>(*d - L'0')) / 10) digits = false;
        else value = value * 10 + static_cast<uint64_t>(*d - L'0');
      }
      if (!digits || (found == kLengthValid && value != *length)) return kLengthInvalid;
      *length = value;
      found = kLengthValid;
    }
    line = end;
  }
  return found;
}

size_t ContentLengthLine(uint64_t length, wchar_t* out, size_t cap) {
  static const wchar_t kName[] = L"Content-Length: ";
  wchar_t digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + length % 10);
    length /= 10;
  } while (length);
  const size_t name = sizeof(kName) / sizeof(kName[0]) - 1;
  const size_t total = name + n + 2;
  if (total >= cap) {
    if (cap) out[0] = 0;
    return 0;
  }
  wmemcpy(out, kName, name);
  for (size_t i = 0; i < n; ++i) out[name + i] = digits[n - 1 - i];
  out[name + n] = L'\r';
  out[name + n + 1] = L'\n';
  out[total] = 0;
  return total;
}

bool HeaderLinesWellFormed(const wchar_t* header) {
  if (!header) return false;
  const wchar_t* line = header;
  while (*line && *line != L'\n') ++line;
  while (*line) {
    ++line;
    const wchar_t* end = line;
    while (*end && *end != L'\n') ++end;
    const wchar_t* stop = end > line && end[-1] == L'\r' ? end - 1 : end;
    // Blank lines end the header (WinINet's text ends with one); any other
    // line is "name: value" with a name that is not empty.
    if (stop > line) {
      const wchar_t* colon = line;
      while (colon < stop && *colon != L':') ++colon;
      if (colon == stop || colon == line) return false;
    }
    line = end;
  }
  return true;
}

}  // namespace internal
}  // namespace TCommon

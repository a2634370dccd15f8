// The status line of a raw response header. Windows-free.
#include "internal/http_status.h"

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

}  // namespace internal
}  // namespace TCommon

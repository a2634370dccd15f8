// URL splitting for the HTTP client: pure text scanning, no Windows
// header (see internal/url_split.h).
#include "internal/url_split.h"

#include <wchar.h>

namespace TCommon {
namespace internal {

UrlSpans SplitUrl(const wchar_t* url) {
  UrlSpans sp = {};
  const size_t n = wcslen(url);
  size_t s = 0;
  const wchar_t* colon = wcschr(url, L':');
  if (colon) {
    const size_t c = static_cast<size_t>(colon - url);
    // url[c + 1] is at most the terminator, so this never reads past it.
    if (url[c + 1] == L'/') {
      sp.hasScheme = true;
      sp.schemeLen = c;
      s = c + 3;        // ':' and the two characters after it are skipped
      if (s > n) s = n; // a text that stops right after ":/"
    }
  }
  size_t e = s;
  while (e < n && url[e] != L'/') ++e;
  sp.hostStart = s;
  sp.hostLen = e - s;
  for (size_t i = s; i < e; ++i) {
    if (url[i] == L':') {
      sp.hasPort = true;
      sp.portStart = i + 1;
      sp.portLen = e - (i + 1);
      sp.hostLen = i - s;
      break;
    }
  }
  sp.pathStart = e;
  sp.pathLen = e < n ? n - e : 0;
  return sp;
}

}  // namespace internal
}  // namespace TCommon

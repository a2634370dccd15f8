// URL text for the HTTP client: splitting a URL into its parts, the checks
// a URL passes before it is requested, scheme names, and the target of a
// redirect's Location. Pure text scanning, no Windows header (see
// internal/url_split.h).
#include "internal/url_split.h"

#include <wchar.h>
#include <wctype.h>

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

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

UrlProblem CheckUrl(const wchar_t* url, size_t partLimit) {
  for (const wchar_t* p = url; *p; ++p)
    if (IsControl(*p)) return kUrlControl;
  const UrlSpans sp = SplitUrl(url);
  // The authority proper ends at the first '/', '?' or '#'.
  for (size_t i = sp.hostStart; i < sp.pathStart; ++i) {
    if (url[i] == L'?' || url[i] == L'#') break;
    if (url[i] == L'@') return kUrlAuthorityAt;
  }
  if (sp.schemeLen >= partLimit || sp.hostLen >= partLimit || sp.portLen >= partLimit ||
      sp.pathLen >= partLimit)
    return kUrlTooLong;
  return kUrlOk;
}

size_t SchemeLength(const wchar_t* text) {
  const wchar_t c0 = text[0];
  if (!((c0 >= L'a' && c0 <= L'z') || (c0 >= L'A' && c0 <= L'Z'))) return 0;
  size_t k = 1;
  for (;; ++k) {
    const wchar_t c = text[k];
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                    (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    if (!ok) break;
  }
  return text[k] == L':' ? k : 0;
}

bool SchemeIs(const wchar_t* scheme, size_t n, const char* name) {
  size_t i = 0;
  for (; i < n && name[i]; ++i) {
    wchar_t c = scheme[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(name[i])) return false;
  }
  return i == n && name[i] == 0;
}

namespace {

// Removes "." and ".." segments from the path in [p, p + n) (it starts
// with '/') into out and returns the length written: never more than n,
// and at no point more than has been read, so out may be p itself. A path
// that climbs above its root stays at the root.
size_t RemoveDotSegments(const wchar_t* p, size_t n, wchar_t* out) {
  size_t len = 0;
  size_t i = 0;
  while (i < n) {
    // One segment: from a '/' (or the start) up to the next '/'.
    const bool slash = p[i] == L'/';
    size_t start = slash ? i + 1 : i;
    size_t end = start;
    while (end < n && p[end] != L'/') ++end;
    const size_t seg = end - start;
    const bool last = end >= n;
    if (seg == 1 && p[start] == L'.') {
      if (last) out[len++] = L'/';
    } else if (seg == 2 && p[start] == L'.' && p[start + 1] == L'.') {
      while (len > 0 && out[len - 1] != L'/') --len;  // the segment before
      if (len > 0) --len;                              // and its '/'
      if (last) out[len++] = L'/';
    } else {
      if (slash) out[len++] = L'/';
      for (size_t k = start; k < end; ++k) out[len++] = p[k];
    }
    i = end;
  }
  return len;
}

// Appends n units of s to out at *len; false when they do not fit (with
// room kept for the terminator).
bool Add(wchar_t* out, size_t cap, size_t* len, const wchar_t* s, size_t n) {
  if (n >= cap - *len) return false;
  for (size_t k = 0; k < n; ++k) out[*len + k] = s[k];
  *len += n;
  return true;
}

size_t Span(const wchar_t* s, const wchar_t* stops) { return wcscspn(s, stops); }

}  // namespace

size_t ResolveLocation(const wchar_t* base, const wchar_t* location, wchar_t* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = 0;
  // The fragment is never part of a request.
  const size_t locLen = Span(location, L"#");
  if (locLen == 0) return 0;
  const size_t baseLen = Span(base, L"#");

  // Absolute: a scheme (letters, digits, '+', '-', '.') followed by "://".
  size_t k = 0;
  while (k < locLen && (iswalnum(location[k]) || location[k] == L'+' || location[k] == L'-' ||
                        location[k] == L'.'))
    ++k;
  const bool absolute = k > 0 && k + 3 <= locLen && wcsncmp(location + k, L"://", 3) == 0;

  const UrlSpans sp = SplitUrl(base);
  // Text of the result before its path, and where the path text comes from.
  size_t len = 0;
  const wchar_t* pathText = nullptr;
  size_t pathLen = 0;

  if (absolute || (locLen >= 2 && location[0] == L'/' && location[1] == L'/')) {
    if (!absolute) {
      if (sp.hasScheme && !Add(out, cap, &len, base, sp.schemeLen + 1)) return out[0] = 0, 0;
      if (!sp.hasScheme && !Add(out, cap, &len, L"http:", 5)) return out[0] = 0, 0;
    }
    // Scheme and authority as they stand; the path from the next '/' on.
    const size_t from = absolute ? k + 3 : 2;
    size_t authority = from;
    while (authority < locLen && location[authority] != L'/' && location[authority] != L'?')
      ++authority;
    if (!Add(out, cap, &len, location, authority)) return out[0] = 0, 0;
    pathText = location + authority;
    pathLen = locLen - authority;
  } else {
    if (!Add(out, cap, &len, base, sp.pathStart)) return out[0] = 0, 0;
    pathText = location;
    pathLen = locLen;
  }

  // The path and query of the result, before its dot segments go.
  const size_t basePathLen = baseLen > sp.pathStart ? baseLen - sp.pathStart : 0;
  const wchar_t* basePath = base + sp.pathStart;
  const size_t basePathOnly =
      Span(basePath, L"?#") < basePathLen ? Span(basePath, L"?#") : basePathLen;
  size_t rest = 0;
  wchar_t* tail = out + len;  // the path part is built here, then cleaned
  const size_t tailCap = cap - len;
  bool ok = true;
  const bool ownPath = pathText != location;  // the location named its host
  if (ownPath || pathText[0] == L'/') {
    if (pathLen == 0 || pathText[0] != L'/') ok = Add(tail, tailCap, &rest, L"/", 1);
    ok = ok && Add(tail, tailCap, &rest, pathText, pathLen);
  } else if (pathText[0] == L'?') {
    if (basePathOnly == 0) ok = Add(tail, tailCap, &rest, L"/", 1);
    ok = ok && Add(tail, tailCap, &rest, basePath, basePathOnly) &&
         Add(tail, tailCap, &rest, pathText, pathLen);
  } else {
    size_t folder = basePathOnly;
    while (folder > 0 && basePath[folder - 1] != L'/') --folder;
    if (folder == 0) ok = Add(tail, tailCap, &rest, L"/", 1);
    ok = ok && Add(tail, tailCap, &rest, basePath, folder) &&
         Add(tail, tailCap, &rest, pathText, pathLen);
  }
  if (!ok) return out[0] = 0, 0;

  // Dot segments of the path (not of the query) are resolved in place: the
  // cleaned path is never longer, so it is written over its own text.
  tail[rest] = 0;
  const size_t pathOnly = Span(tail, L"?");
  size_t n = RemoveDotSegments(tail, pathOnly, tail);
  for (size_t q = pathOnly; q < rest; ++q) tail[n++] = tail[q];
  tail[n] = 0;
  return len + n;
}

}  // namespace internal
}  // namespace TCommon

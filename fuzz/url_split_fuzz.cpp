// URL splitting and the URL checks on any wide text, under the sanitizers,
// with the properties the HTTP client relies on: every span lies inside the text,
// the parts follow one another without gaps or overlaps, and each part
// holds only what may appear in it. The text sits in a block of exactly
// its size, so a read past the terminator is caught.
#include "fuzz_util.h"
#include "internal/url_split.h"

using TCommon::internal::SplitUrl;
using TCommon::internal::UrlSpans;
using namespace fuzz;

namespace {

bool Has(const wchar_t* text, size_t start, size_t len, wchar_t c) {
  for (size_t i = start; i < start + len; ++i)
    if (text[i] == c) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<wchar_t> units;
  for (uint16_t u : Units(data, size)) {
    if (u == 0) break;
    units.push_back(static_cast<wchar_t>(u));
  }
  const size_t n = units.size();
  Exact<wchar_t> url(n + 1);
  for (size_t i = 0; i < n; ++i) url.p[i] = units[i];
  url.p[n] = 0;
  const wchar_t* t = url.p;

  const UrlSpans sp = SplitUrl(t);

  // Inside the text.
  if (sp.schemeLen > n || sp.hostStart > n || sp.hostLen > n - sp.hostStart ||
      sp.portStart > n || sp.portLen > n - sp.portStart || sp.pathStart > n ||
      sp.pathLen > n - sp.pathStart)
    Fail("url span outside the text");

  // The scheme: the text before the first ':', when a '/' follows it.
  size_t colon = 0;
  while (colon < n && t[colon] != L':') ++colon;
  const bool scheme = colon < n && t[colon + 1] == L'/';
  if (sp.hasScheme != scheme) Fail("url scheme decision");
  if (scheme && sp.schemeLen != colon) Fail("url scheme length");
  if (!scheme && sp.schemeLen != 0) Fail("url scheme length without scheme");
  const size_t hostStart = scheme ? (colon + 3 < n ? colon + 3 : n) : 0;
  if (sp.hostStart != hostStart) Fail("url host start");

  // Host, then ':' and the port text, then the path: no gaps, no overlaps.
  if (Has(t, sp.hostStart, sp.hostLen, L'/') || Has(t, sp.hostStart, sp.hostLen, L':'))
    Fail("url host holds '/' or ':'");
  size_t hostEnd = sp.hostStart + sp.hostLen;
  if (sp.hasPort) {
    if (sp.portStart != hostEnd + 1 || t[hostEnd] != L':') Fail("url port start");
    if (Has(t, sp.portStart, sp.portLen, L'/')) Fail("url port holds '/'");
    hostEnd = sp.portStart + sp.portLen;
  } else if (sp.portStart != 0 || sp.portLen != 0) {
    Fail("url port span without port");
  }
  if (sp.pathStart != hostEnd) Fail("url path does not follow the host part");
  if (sp.pathLen != 0 && (t[sp.pathStart] != L'/' || sp.pathStart + sp.pathLen != n))
    Fail("url path is not the rest from '/'");
  if (sp.pathLen == 0 && sp.pathStart != n) Fail("url text left after the host part");

  // The checks before a request: a URL that passes holds no control
  // character and no '@' before the end of its authority.
  using namespace TCommon::internal;
  const UrlProblem problem = CheckUrl(t, 1024);
  bool control = false;
  for (size_t i = 0; i < n; ++i) control = control || IsControl(t[i]);
  if (control != (problem == kUrlControl)) Fail("url control check");
  if (problem == kUrlOk) {
    for (size_t i = sp.hostStart; i < sp.pathStart && t[i] != L'?' && t[i] != L'#'; ++i)
      if (t[i] == L'@') Fail("url '@' in an authority that passed");
  }
  // A scheme name lies inside the text and ends at a ':'.
  const size_t k = SchemeLength(t);
  if (k > n || (k && t[k] != L':')) Fail("url scheme name");
  return 0;
}

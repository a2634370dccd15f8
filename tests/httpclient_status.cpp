// The status line of a raw response header (GetStatusCode) and the target
// of a redirect's Location (Request's own following of redirects): tables
// of shapes, well formed and not. Internal, so against the static build.
#include <gtest/gtest.h>

#include <string>

#include "internal/http_status.h"
#include "internal/url_split.h"

using TCommon::internal::ResolveLocation;
using TCommon::internal::StatusCodeOf;

namespace {

TEST(HttpStatusLine, TableOfHeaders) {
  const struct {
    const wchar_t* header;
    int status;
  } rows[] = {
      // Status lines as servers send them, and as WinINet passes them on.
      {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200},
      {L"HTTP/1.0 404 Not Found\r\n", 404},
      {L"HTTP/1.0 503\r\n", 503},          // no reason phrase
      {L"HTTP/1.0 204", 204},              // the text ends after the code
      {L"HTTP/1.0 302\nLocation: /", 302}, // a bare LF
      {L"HTTP/2 100 Continue\r\n", 100},
      {L"HTTP/1.1   201 Created\r\n", 201},  // several blanks
      {L"HTTP/1.1 000 Zero\r\n", 0},
      {L"HTTP/1.1 999 High\r\n", 999},
      // No status line: 0.
      {L"", 0},
      {L"http/1.1 200 OK\r\n", 0},  // the name is case-sensitive
      {L"HTTP/1.1 20 Short\r\n", 0},
      {L"HTTP/1.1 2000 Long\r\n", 0},
      {L"HTTP/1.1 20x Bad\r\n", 0},
      {L"HTTP/1.1200 OK\r\n", 0},  // no blank after the version
      {L"HTTP/1.1\r\n200 OK\r\n", 0},
      {L"HTTP/", 0},
      {L"HTTP/1.1 ", 0},
      {L"HTTP/1.1 -20 Minus\r\n", 0},
      {L" HTTP/1.1 200 OK\r\n", 0},
      {L"Content-Length: 200\r\n", 0},
      {L"HTTP/1.1\t200 OK\r\n", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.header)));
    EXPECT_EQ(StatusCodeOf(r.header), r.status);
  }
  EXPECT_EQ(StatusCodeOf(nullptr), 0);
}

// Where a Location leads from the URL of the redirected request.
TEST(HttpRedirectTarget, TableOfLocations) {
  const wchar_t* base = L"http://h:8/a/b?q=1";
  const struct {
    const wchar_t* base;
    const wchar_t* location;
    const wchar_t* target;  // "" when nothing is followed
  } rows[] = {
      {base, L"https://x/y?z", L"https://x/y?z"},
      {base, L"HTTP://x:9", L"HTTP://x:9/"},
      {base, L"http://x?z", L"http://x/?z"},
      {base, L"//x:9/p", L"http://x:9/p"},
      {L"https://h/a", L"//x/p", L"https://x/p"},
      {base, L"/c", L"http://h:8/c"},
      {base, L"c", L"http://h:8/a/c"},
      {base, L"c/", L"http://h:8/a/c/"},
      {base, L"../c", L"http://h:8/c"},
      {base, L"../../../c", L"http://h:8/c"},
      {base, L"./c/./d/..", L"http://h:8/a/c/"},
      {base, L"/x/../y/.", L"http://h:8/y/"},
      {base, L"..", L"http://h:8/"},
      {base, L"?z", L"http://h:8/a/b?z"},
      {base, L"/c#frag", L"http://h:8/c"},
      {base, L"/c?x=../y", L"http://h:8/c?x=../y"},  // the query is left alone
      {L"http://h", L"c", L"http://h/c"},
      {L"http://h", L"?z", L"http://h/?z"},
      {L"http://h/a#f", L"?z", L"http://h/a?z"},
      {L"srv/x", L"/y", L"srv/y"},  // a URL without scheme
      {L"srv/x", L"//o/y", L"http://o/y"},
      {base, L"", L""},
      {base, L"#only", L""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.base) + L" + " + r.location));
    wchar_t out[64];
    const size_t n = ResolveLocation(r.base, r.location, out, 64);
    EXPECT_EQ(std::wstring(r.target), std::wstring(out));
    EXPECT_EQ(wcslen(r.target), n);
  }
}

// A target that does not fit its buffer is refused whole, and nothing is
// written past the capacity given.
TEST(HttpRedirectTarget, TooLongForItsBuffer) {
  for (size_t cap : {1u, 5u, 12u, 13u}) {
    SCOPED_TRACE(cap);
    wchar_t out[16];
    wmemset(out, L'#', 16);
    const size_t n = ResolveLocation(L"http://h/a", L"/longer", out, cap);  // 15 units
    EXPECT_EQ(0u, n);
    EXPECT_EQ(L'\0', out[0]);
    EXPECT_EQ(std::wstring(16 - cap, L'#'), std::wstring(out + cap, 16 - cap));
  }
  wchar_t out[16];
  EXPECT_EQ(15u, ResolveLocation(L"http://h/a", L"/longer", out, 16));
  EXPECT_EQ(std::wstring(L"http://h/longer"), out);
}

}  // namespace

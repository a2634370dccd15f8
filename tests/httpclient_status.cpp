// The status line of a raw response header (GetStatusCode) and the target
// of a redirect's Location (Request's own following of redirects): tables
// of shapes, well formed and not. Internal, so against the static build.
#include <gtest/gtest.h>

#include <stdint.h>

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

// ---- Content-Length, URL checks, schemes ------------------------------------

namespace {

using TCommon::internal::CheckUrl;
using TCommon::internal::ContentLengthLine;
using TCommon::internal::ContentLengthOf;
using TCommon::internal::HeaderLinesWellFormed;
using TCommon::internal::SchemeIs;
using TCommon::internal::SchemeLength;
namespace in = TCommon::internal;

TEST(HttpContentLength, TableOfHeaders) {
  const struct {
    const wchar_t* header;
    in::LengthField field;
    uint64_t length;
  } rows[] = {
      {L"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", in::kLengthValid, 10},
      {L"HTTP/1.0 200 OK\r\ncontent-LENGTH:10\r\n\r\n", in::kLengthValid, 10},
      {L"HTTP/1.0 200 OK\r\nContent-Length: \t 7 \t\r\n", in::kLengthValid, 7},
      {L"HTTP/1.0 200 OK\nContent-Length: 7\n", in::kLengthValid, 7},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n", in::kLengthValid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 4294967306\r\n", in::kLengthValid, 4294967306ull},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551615\r\n", in::kLengthValid,
       18446744073709551615ull},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX: y\r\nContent-Length: 5\r\n", in::kLengthValid,
       5},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551616\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 100\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 5abc\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: +1\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length:\r\n", in::kLengthInvalid, 0},
      {L"HTTP/1.0 200 OK\r\nContent-Length: 1 2\r\n", in::kLengthInvalid, 0},
      // Not the field: other names, the status line itself.
      {L"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\nContent-Lengths: 6\r\n", in::kLengthNone, 0},
      {L"Content-Length: 5\r\n", in::kLengthNone, 0},
      {L"", in::kLengthNone, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.header)));
    uint64_t length = 99;
    EXPECT_EQ(r.field, ContentLengthOf(r.header, &length));
    if (r.field == in::kLengthValid) {
      EXPECT_EQ(r.length, length);
    }
  }
  uint64_t length = 99;
  EXPECT_EQ(in::kLengthNone, ContentLengthOf(nullptr, &length));
  EXPECT_EQ(0u, length);
}

TEST(HttpContentLength, LineHoldsEveryUnsignedValue) {
  const struct {
    uint64_t n;
    const wchar_t* line;
  } rows[] = {
      {0, L"Content-Length: 0\r\n"},
      {121, L"Content-Length: 121\r\n"},
      {0x7FFFFFFFu, L"Content-Length: 2147483647\r\n"},
      {0x80000000u, L"Content-Length: 2147483648\r\n"},  // past the signed 32-bit range
      {0xFFFFFFFFu, L"Content-Length: 4294967295\r\n"},
  };
  for (const auto& r : rows) {
    wchar_t out[64];
    EXPECT_EQ(wcslen(r.line), ContentLengthLine(r.n, out, 64));
    EXPECT_EQ(std::wstring(r.line), std::wstring(out));
  }
  wchar_t small[8] = L"x";
  EXPECT_EQ(0u, ContentLengthLine(5, small, 8));
  EXPECT_EQ(0, small[0]);
}

TEST(HttpHeaderLines, CutLinesAreSeen) {
  EXPECT_TRUE(HeaderLinesWellFormed(L"HTTP/1.1 200 OK\r\nA: b\r\n\r\n"));
  EXPECT_TRUE(HeaderLinesWellFormed(L"HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_TRUE(HeaderLinesWellFormed(L"HTTP/1.1 200 OK\r\nA:\r\n"));
  EXPECT_FALSE(HeaderLinesWellFormed(L"HTTP/1.1 200 OK\r\nContent-Le\r\n\r\n"));
  EXPECT_FALSE(HeaderLinesWellFormed(L"HTTP/1.1 200 OK\r\n: b\r\n"));
  EXPECT_FALSE(HeaderLinesWellFormed(nullptr));
}

TEST(HttpUrlCheck, TableOfUrls) {
  const struct {
    const wchar_t* url;
    in::UrlProblem problem;
  } rows[] = {
      {L"http://h:1/p?q=1#f", in::kUrlOk},
      {L"http://h/p?mail=a@b", in::kUrlOk},   // '@' in the query
      {L"http://h/a@b", in::kUrlOk},          // and in the path
      {L"http://h?x=a@b", in::kUrlOk},        // the authority ends at '?'
      {L"h/\u00e9", in::kUrlOk},              // non-ASCII is the caller's to encode
      {L"http://h/a\r\nX: y", in::kUrlControl},
      {L"http://h/a\tb", in::kUrlControl},
      {L"http://h/\x7f", in::kUrlControl},
      {L"http://h\n/", in::kUrlControl},
      {L"http://u:p@h/", in::kUrlAuthorityAt},
      {L"http://h:1@g:2/", in::kUrlAuthorityAt},
      {L"@h/", in::kUrlAuthorityAt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.url)));
    EXPECT_EQ(r.problem, CheckUrl(r.url, 1024));
  }
  std::wstring longHost = L"http://" + std::wstring(1024, L'h') + L"/";
  EXPECT_EQ(in::kUrlTooLong, CheckUrl(longHost.c_str(), 1024));
  longHost.erase(7, 1);
  EXPECT_EQ(in::kUrlOk, CheckUrl(longHost.c_str(), 1024));
}

TEST(HttpScheme, NamesAfterTheStandardGrammar) {
  EXPECT_EQ(4u, SchemeLength(L"http://h/"));
  EXPECT_EQ(5u, SchemeLength(L"HTTPS://h/"));
  EXPECT_EQ(10u, SchemeLength(L"javascript:alert(1)"));
  EXPECT_EQ(9u, SchemeLength(L"a+b-c.d.e:x"));
  EXPECT_EQ(0u, SchemeLength(L"/r/x:y"));
  EXPECT_EQ(0u, SchemeLength(L"1http://h/"));  // a letter first
  EXPECT_EQ(0u, SchemeLength(L"ht tp://h/"));
  EXPECT_EQ(0u, SchemeLength(L"http"));
  EXPECT_EQ(0u, SchemeLength(L""));
  EXPECT_TRUE(SchemeIs(L"HtTpS", 5, "https"));
  EXPECT_FALSE(SchemeIs(L"https", 4, "https"));
  EXPECT_FALSE(SchemeIs(L"httpsx", 6, "https"));
}

}  // namespace

// The status line of a raw response header (GetStatusCode): a table of
// header shapes, well formed and not. Internal, so against the static build.
#include <gtest/gtest.h>

#include "internal/http_status.h"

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

}  // namespace

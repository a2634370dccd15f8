// GenericHTTPClient against callers and servers that try to cross a line:
// a URL, an agent or a Location that would forge a request line or header,
// an authority read two ways, a redirect from https to plain http, answers
// whose framing lies, and connections that break after a request was sent.
// Each row checks the verdict (result, error code) and what the server
// actually received (the loopback server logs every request, /__seen).
//
// The server's hostile answers take their bytes percent-encoded in the
// path (/x/raw/BYTES, /x/loc/CODE/BYTES; see tests/http/server.py).
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include "http/error_text.h"
#include "http/server_ports.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;
using kora_test::Encoded;
using kora_test::ServerPorts;

namespace {

std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w += static_cast<wchar_t>(c);
  return w;
}

std::wstring PlainUrl(const std::string& path) {
  return L"http://127.0.0.1:" + std::to_wstring(ServerPorts().plain) + Widen(path);
}
// Wine's WinINet matches certificates by DNS name: https goes to localhost.
std::wstring TlsUrl(const std::string& path) {
  return L"https://localhost:" + std::to_wstring(ServerPorts().tls) + Widen(path);
}

std::string Body(GenericHTTPClient& c) {
  unsigned long n = 0;
  unsigned char* p = c.QueryHTTPResponse(&n);
  return p ? std::string(reinterpret_cast<char*>(p), n) : std::string();
}

std::string Fetch(const std::string& path) {
  GenericHTTPClient c;
  if (!c.Request(PlainUrl(path).c_str(), 1, L"kora-test")) {
    ADD_FAILURE() << "GET " << path << " failed: " << c.GetLastError();
    return std::string();
  }
  return Body(c);
}

// How many requests the server has received that hold token.
int Seen(const std::string& token) { return atoi(Fetch("/__seen/" + Encoded(token)).c_str()); }

// A client whose last response is a known one ("/body/7" gives 7 pattern
// bytes) and whose last error is a refused connection, so that a refusal
// shows whether it kept the response and which error it recorded.
void Prime(GenericHTTPClient& c) {
  ASSERT_EQ(1, c.Request(PlainUrl("/r/primed").c_str(), 1, nullptr));
  ASSERT_EQ(0, c.Request((L"http://127.0.0.1:" + std::to_wstring(ServerPorts().closed) + L"/x")
                             .c_str(),
                         1, nullptr));
}

void ExpectPrimed(GenericHTTPClient& c) {
  EXPECT_EQ("ok primed", Body(c));
  EXPECT_EQ(200, c.GetStatusCode());
}

class HttpHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, ServerPorts().plain)
        << "no test server: run through ctest (KORA_HTTP_STATE names its state folder)";
  }
};

// Request on a thread of its own, so that a test can bound how long it
// waits and run slow rows side by side.
struct Timed {
  GenericHTTPClient client;
  std::wstring url;
  int method = 1;
  int result = -1;
  DWORD ms = 0;
  HANDLE thread = nullptr;
};
DWORD WINAPI RunTimed(void* p) {
  Timed* t = static_cast<Timed*>(p);
  const DWORD start = GetTickCount();
  t->result = t->client.Request(t->url.c_str(), t->method, nullptr);
  t->ms = GetTickCount() - start;
  return 0;
}

// ---- What a caller cannot do ------------------------------------------------

// A URL or agent that would put its own bytes into the request line or a
// header is refused before anything is opened: 0, the error recorded, the
// previous response kept, nothing sent. So is a URL whose authority holds
// "@" (a user name or password, which the client never sends): standard
// parsers read the host after the "@", WinINet would connect to the one
// before it.
TEST_F(HttpHostile, CallerBytesNeverReachTheRequestLineOrHeaders) {
  const std::wstring port = std::to_wstring(ServerPorts().plain);
  const std::wstring here = L"http://127.0.0.1:" + port;
  const struct {
    const char* what;
    std::wstring url;
    const wchar_t* agent;
    unsigned long error;
    const char* token;
  } rows[] = {
      {"CR LF in the path", here + L"/r/tok-a1\r\nCookie:\tadmin=1\r\nX-A:\tb", L"probe/1.0",
       ERROR_INTERNET_INVALID_URL, "tok-a1"},
      {"LF in the query", here + L"/r/tok-a2?a=1\nX-B: c", nullptr, ERROR_INTERNET_INVALID_URL,
       "tok-a2"},
      {"CR alone", here + L"/r/tok-a3\rX: y", nullptr, ERROR_INTERNET_INVALID_URL, "tok-a3"},
      {"tab", here + L"/r/tok-a4\tx", nullptr, ERROR_INTERNET_INVALID_URL, "tok-a4"},
      {"DEL", here + L"/r/tok-a5\x7f", nullptr, ERROR_INTERNET_INVALID_URL, "tok-a5"},
      {"control 0x01", here + L"/r/tok-a6\x01", nullptr, ERROR_INTERNET_INVALID_URL,
       "tok-a6"},
      {"CR LF in the host", L"http://127.0.0.1\r\nX: y:" + port + L"/r/tok-a7", nullptr,
       ERROR_INTERNET_INVALID_URL, "tok-a7"},
      {"agent with CR LF", here + L"/r/tok-a8", L"probe/1.0\r\nX-Forged: agent",
       ERROR_INVALID_PARAMETER, "tok-a8"},
      {"agent with LF", here + L"/r/tok-a9", L"probe/1.0\nX-Forged: agent",
       ERROR_INVALID_PARAMETER, "tok-a9"},
      {"agent with CR", here + L"/r/tok-a10", L"probe/1.0\rX-Forged: agent",
       ERROR_INVALID_PARAMETER, "tok-a10"},
      {"host after @", here + L"@localhost:" + port + L"/r/tok-a11", nullptr,
       ERROR_INTERNET_INVALID_URL, "tok-a11"},
      {"user and password", L"http://user:pw@127.0.0.1:" + port + L"/r/tok-a12", nullptr,
       ERROR_INTERNET_INVALID_URL, "tok-a12"},
      {"@ alone", L"http://@127.0.0.1:" + port + L"/r/tok-a13", nullptr,
       ERROR_INTERNET_INVALID_URL, "tok-a13"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (int method : {1, 2, 3}) {
      SCOPED_TRACE(method);
      GenericHTTPClient c;
      Prime(c);
      c.AddPostArguments(L"a", L"1");
      EXPECT_EQ(0, c.Request(row.url.c_str(), method, row.agent));
      EXPECT_EQ(row.error, c.GetLastError());
      EXPECT_EQ(kora_test::ExpectedErrorText(row.error), std::wstring(c.GetLastErrorInfo()));
      ExpectPrimed(c);
    }
    EXPECT_EQ(0, Seen(row.token));
  }

  // What stays allowed: "@" in the path or query, a tab in the agent,
  // non-control text anywhere.
  GenericHTTPClient c;
  ASSERT_EQ(1, c.Request((here + L"/r/tok-ok1?mail=a@b").c_str(), 1, L"probe\t1.0"))
      << c.GetLastError();
  EXPECT_EQ("ok tok-ok1", Body(c));
  EXPECT_EQ(1, Seen("GET /r/tok-ok1?mail=a@b HTTP/1.0"));
  EXPECT_EQ(1, Seen("User-Agent: probe\t1.0\r\n"));
}

// ---- What a server cannot do ------------------------------------------------

// One redirect row: the Location a server sends (from the plain or the TLS
// port), the method, and what must happen.
struct LocationRow {
  const char* what;
  bool fromTls;
  int code;
  std::string location;  // {plain} and {tls} become the server's ports
  int method;
  int result;
  unsigned long error;  // 0: the error recorded before stays
  const char* body;     // "moved": the redirect is the answer
  const char* token;    // must never reach the server, or (followed) once
  int seen;
};

void CheckLocationRows(const std::vector<LocationRow>& rows) {
  for (const LocationRow& row : rows) {
    SCOPED_TRACE(row.what);
    GenericHTTPClient c;
    Prime(c);
    c.AddPostArguments(L"password", L"hunter2");
    const std::string path =
        "/x/loc/" + std::to_string(row.code) + "/" + Encoded(row.location);
    const std::wstring url = row.fromTls ? TlsUrl(path) : PlainUrl(path);
    EXPECT_EQ(row.result, c.Request(url.c_str(), row.method, nullptr));
    EXPECT_EQ(row.error ? row.error : static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT),
              c.GetLastError());
    EXPECT_EQ(row.body, Body(c));
    if (std::string(row.body) == "moved") {
      EXPECT_EQ(row.code, c.GetStatusCode());
    }
    EXPECT_EQ(row.seen, Seen(row.token));
  }
}

// A Location holding a control character, a byte outside ASCII or an
// authority with "@" is not followed: 0 with ERROR_INTERNET_INVALID_URL,
// the redirect's header and body stored, nothing sent to where it points.
// A Location with another scheme than http or https (any letter case) is
// the answer, as before: 1 with the redirect's body.
TEST_F(HttpHostile, LocationsThatAreNotFollowed) {
  const unsigned long bad = ERROR_INTERNET_INVALID_URL;
  CheckLocationRows({
      {"CR in the path", false, 302, "/r/tok-l1\rX-Evil:1", 1, 0, bad, "moved", "tok-l1", 0},
      {"DEL", false, 302, "/r/tok-l3\x7f", 1, 0, bad, "moved", "tok-l3", 0},
      {"byte 0xFF", false, 302, "/r/tok-l4\xff", 1, 0, bad, "moved", "tok-l4", 0},
      {"tab, POST 307", false, 307, "/r/tok-l5\tx", 2, 0, bad, "moved", "tok-l5", 0},
      {"host after @", false, 302, "http://127.0.0.1:{plain}@localhost:{plain}/r/tok-l6", 1, 0,
       bad, "moved", "tok-l6", 0},
      {"user and password", false, 308, "http://u:p@127.0.0.1:{plain}/r/tok-l7", 3, 0, bad,
       "moved", "tok-l7", 0},
      {"javascript", false, 302, "javascript:alert('tok-l8')", 1, 1, 0, "moved", "tok-l8", 0},
      {"mailto", false, 302, "mailto:tok-l9@127.0.0.1", 1, 1, 0, "moved", "tok-l9", 0},
      {"ftp", false, 302, "ftp://127.0.0.1:{plain}/r/tok-l10", 1, 1, 0, "moved", "tok-l10", 0},
      {"FTP", false, 302, "FTP://127.0.0.1:{plain}/r/tok-l11", 1, 1, 0, "moved", "tok-l11", 0},
      {"data", false, 302, "data:text/plain,tok-l12", 1, 1, 0, "moved", "tok-l12", 0},
      // Followed: an upper-case scheme is still http; "@" in a query is no
      // authority.
      {"HTTP", false, 302, "HTTP://127.0.0.1:{plain}/r/tok-l13", 1, 1, 0, "ok tok-l13",
       "tok-l13", 1},
      {"@ in the query", false, 302, "/r/tok-l14?to=a@b", 1, 1, 0, "ok tok-l14", "tok-l14", 1},
  });
}

// A redirect from https never leads to plain http: 0 with
// ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR (12040), the redirect's header and
// body stored, nothing sent to the http URL (a 307 or 308 would send the
// POST's body in clear). https to https and http to https are followed.
TEST_F(HttpHostile, HttpsNeverRedirectsToPlainHttp) {
  ASSERT_NE(0, ServerPorts().tls) << "the test server found no certificates";
  const unsigned long down = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
  CheckLocationRows({
      {"307 form POST", true, 307, "http://127.0.0.1:{plain}/r/tok-d1", 2, 0, down, "moved",
       "tok-d1", 0},
      {"308 multipart", true, 308, "http://127.0.0.1:{plain}/r/tok-d2", 3, 0, down, "moved",
       "tok-d2", 0},
      {"301 GET", true, 301, "http://127.0.0.1:{plain}/r/tok-d3", 1, 0, down, "moved", "tok-d3",
       0},
      {"302 GET, upper case", true, 302, "HTTP://127.0.0.1:{plain}/r/tok-d4", 1, 0, down, "moved",
       "tok-d4", 0},
      {"303 form POST", true, 303, "http://127.0.0.1:{plain}/r/tok-d5", 2, 0, down, "moved",
       "tok-d5", 0},
      {"scheme-relative keeps https", true, 302, "//localhost:{tls}/r/tok-d6", 1, 1, 0,
       "ok tok-d6", "tok-d6", 1},
      {"https to https", true, 307, "https://localhost:{tls}/r/tok-d7", 2, 1, 0, "ok tok-d7",
       "tok-d7", 1},
      {"http to https", false, 302, "https://localhost:{tls}/r/tok-d8", 1, 1, 0, "ok tok-d8",
       "tok-d8", 1},
  });
}

// Answers whose framing lies: the Content-Length is read from the raw
// header as an unsigned 64-bit decimal. A value that is not all digits, or
// two different values, is an invalid response (0, 12152); fewer bytes
// than a length of any size is a cut body (0, 12030); a header that ends
// without its blank line is an invalid response. The bytes that came and
// the header are kept. Both architectures alike.
TEST_F(HttpHostile, GarbledFramingIsReported) {
  const unsigned long invalid = ERROR_HTTP_INVALID_SERVER_RESPONSE;
  const unsigned long cut = ERROR_INTERNET_CONNECTION_ABORTED;
  const unsigned long kCutHeader = 1;  // 12152, or nothing recorded (see below)
  const std::string ten = "0123456789";
  const std::string ok = "HTTP/1.0 200 OK\r\n";
  const struct {
    const char* what;
    std::string response;
    int result;
    unsigned long error;  // 0: none recorded (the primed one stays)
    std::string body;
  } rows[] = {
      {"whole", ok + "Content-Length: 10\r\n\r\n" + ten, 1, 0, ten},
      {"2^32 + 10", ok + "Content-Length: 4294967306\r\n\r\n" + ten, 0, cut, ten},
      {"2^63", ok + "Content-Length: 9223372036854775808\r\n\r\n" + ten, 0, cut, ten},
      {"2^32 - 1", ok + "Content-Length: 4294967295\r\n\r\n" + ten, 0, cut, ten},
      {"past 64 bits", ok + "Content-Length: 18446744073709551626\r\n\r\n" + ten, 0, invalid,
       ten},
      {"two values", ok + "Content-Length: 5\r\nContent-Length: 100\r\n\r\n" + ten, 0, invalid,
       ten},
      {"the same value twice", ok + "Content-Length: 10\r\ncontent-length: 10\r\n\r\n" + ten, 1, 0,
       ten},
      {"digits then letters", ok + "Content-Length: 5abc\r\n\r\n" + ten, 0, invalid, ten},
      {"minus one", ok + "Content-Length: -1\r\n\r\n" + ten, 0, invalid, ten},
      {"plus sign", ok + "Content-Length: +10\r\n\r\n" + ten, 0, invalid, ten},
      {"empty value", ok + "Content-Length:\r\n\r\n" + ten, 0, invalid, ten},
      // A header cut short: never a 1. Wine's WinINet drops an unended
      // last line and hands over the rest as a whole header with an empty
      // body (0, nothing recorded); a line without ':' that reaches the
      // client is an invalid response.
      {"header cut in a name", "HTTP/1.1 200 OK\r\nContent-Le", 0, kCutHeader, ""},
      {"header cut after a line", "HTTP/1.1 200 OK\r\nX-A: b\r\n", 0, kCutHeader, ""},
      {"header cut in a value", "HTTP/1.1 200 OK\r\nContent-Length: 1", 0, kCutHeader, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GenericHTTPClient c;
    Prime(c);
    EXPECT_EQ(row.result, c.Request(PlainUrl("/x/raw/" + Encoded(row.response)).c_str(), 1, nullptr));
    const unsigned long code = c.GetLastError();
    if (row.error == kCutHeader) {
      EXPECT_TRUE(code == invalid || code == ERROR_INTERNET_CANNOT_CONNECT) << code;
    } else {
      EXPECT_EQ(row.error ? row.error : static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT),
                code);
    }
    EXPECT_EQ(row.body, Body(c));
    EXPECT_EQ(200, c.GetStatusCode());
    const std::wstring h = c.QueryHTTPResponseHeader();
    EXPECT_EQ(0u, h.find(L"HTTP/1.")) << std::string(h.begin(), h.end());
  }
}

// A POST goes out at most once. A kept-alive connection that the server
// closes when the next request arrives on it makes WinINet's
// HttpSendRequestW send that request again over a fresh connection; a POST
// (form and multipart, and the POST hop after a 307) is never sent that
// way. Under Wine the POST takes the kept connection, so it reaches the
// server once and fails (0, no status line); where WinINet opens a fresh
// connection it succeeds. Either way it arrives once.
TEST_F(HttpHostile, PostIsSentAtMostOnce) {
  for (int method : {2, 3}) {
    for (bool redirected : {false, true}) {
      const std::string token = "tok-once-" + std::to_string(method) + (redirected ? "r" : "");
      SCOPED_TRACE(token);
      ASSERT_EQ("kept", Fetch("/x/keep"));
      GenericHTTPClient c;
      c.AddPostArguments(L"a", Widen(token).c_str());
      const std::string first = redirected ? "/to/307/" + token : "/r/" + token;
      const int result = c.Request(PlainUrl(first).c_str(), method, nullptr);
      EXPECT_EQ(1, Seen("POST " + first + " HTTP/1.0"));
      if (result == 1) {
        EXPECT_EQ("ok " + token, Body(c));
        EXPECT_EQ(1, Seen("POST /r/" + token + " HTTP/1.0"));
      } else {
        EXPECT_EQ(static_cast<unsigned long>(ERROR_HTTP_INVALID_SERVER_RESPONSE), c.GetLastError());
        if (redirected) {
          EXPECT_EQ(0, Seen("POST /r/" + token + " HTTP/1.0"));
        }
      }
    }
  }
  // The connection left kept alive by the last row is closed by the
  // server when a GET arrives on it; a GET may be sent again.
  EXPECT_EQ("ok tok-once-get", Fetch("/r/tok-once-get"));
}

// A request to a server that reads it and then says nothing ends after the
// receive timeout (30 s), with no second wait for a body, for every method:
// 0 and the error recorded. A GET's HttpSendRequestW fails itself (Wine:
// ERROR_INTERNET_CONNECTION_ABORTED); a POST's HttpEndRequestW reports
// success under Wine when its read timed out, and the client then records
// ERROR_HTTP_INVALID_SERVER_RESPONSE: no status line came. The rows run
// side by side.
TEST_F(HttpHostile, SilentServerEndsEveryMethodAlike) {
  std::vector<std::unique_ptr<Timed>> rows;
  for (int method : {1, 2, 3}) {
    std::unique_ptr<Timed> t(new Timed);
    t->method = method;
    t->client.AddPostArguments(L"a", L"1");
    t->url = PlainUrl("/hang/45000");
    t->thread = CreateThread(nullptr, 0, RunTimed, t.get(), 0, nullptr);
    ASSERT_NE(nullptr, t->thread);
    rows.push_back(std::move(t));
  }
  for (auto& t : rows) {
    SCOPED_TRACE(t->method);
    const bool ended = WaitForSingleObject(t->thread, 44000) == WAIT_OBJECT_0;
    CloseHandle(t->thread);
    if (!ended) {
      ADD_FAILURE() << "still waiting after 44 s";
      t.release();  // the thread still uses it; the process ends it
      continue;
    }
    EXPECT_EQ(0, t->result);
    EXPECT_GE(t->ms, 25000u);
    EXPECT_LE(t->ms, 40000u);
    const unsigned long code = t->client.GetLastError();
    EXPECT_NE(0u, code);
    if (t->method != 1) {
      EXPECT_EQ(static_cast<unsigned long>(ERROR_HTTP_INVALID_SERVER_RESPONSE), code);
    }
    EXPECT_EQ("", Body(t->client));
  }
}

}  // namespace

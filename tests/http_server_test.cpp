// GenericHTTPClient end to end against the loopback test server
// (tests/http/server.py, started by the CTest fixture in
// tests/http_server.cmake). The server records every raw request, so these
// tests compare the bytes the client sent, and it reads multipart bodies with
// Python's email package, so they show that a standard parser reads them as
// intended. Responses cover the shapes a server may send, broken ones
// included.
//
// Wine and Windows differ in a few places; each test that meets one holds on
// both and says so where it happens.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include "http/error_text.h"
#include "http/import_patch.h"
#include "http/recorded.h"
#include "http/scratch_dir.h"
#include "http/server_ports.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;

namespace {

const char kBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

// ---- The server -----------------------------------------------------------

using kora_test::Body;
using kora_test::Fetch;
using kora_test::Hex;
using kora_test::ImportPatch;
using kora_test::ParsedBody;
using kora_test::ParsedPart;
using kora_test::Parsed;
using kora_test::Ports;
using kora_test::RawRequest;
using kora_test::Recorded;
using kora_test::ServerPorts;
using kora_test::Url;
using kora_test::Widen;

// Wine's WinINet matches a certificate's DNS names only, not its IP address
// entry, so HTTPS goes to "localhost" (the certificate names both).
std::wstring TlsUrl(int port, const std::string& path, const wchar_t* scheme = L"https") {
  return Url(port, path, scheme, L"localhost");
}

// Pattern byte i of the server's generated bodies.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

using kora_test::ExpectedErrorText;

// Reaches the protected request steps, to show which flags the object's
// secure flag puts on a request: one GET on the connection it opens itself.
class FlagProbe : public GenericHTTPClient {
 public:
  int GetWithCurrentFlags(const wchar_t* host, unsigned short port, const wchar_t* path) {
    int ok = Connect(host, L"kora-test", port, nullptr, nullptr) && RequestGet(path);
    if (ok) {
      std::vector<unsigned char> header(100000);
      unsigned long length = 0;
      ok = Response(header.data(), 100000, length);
    }
    Close();
    return ok;
  }
  // The byte counts of ResponseOfBytes calls of the given sizes, one GET of
  // path read piece by piece into out (each piece's buffer starts as 0xAA
  // bytes, so what the call zero-fills or leaves alone shows).
  std::vector<unsigned long> ReadInPieces(unsigned short port, const wchar_t* path,
                                          const std::vector<unsigned long>& sizes,
                                          std::vector<std::vector<unsigned char>>& out) {
    std::vector<unsigned long> counts;
    if (Connect(L"127.0.0.1", L"kora-test", port, nullptr, nullptr) && RequestGet(path)) {
      for (unsigned long size : sizes) {
        out.emplace_back(size + 8, 0xAA);
        counts.push_back(ResponseOfBytes(out.back().data(), size));
      }
    }
    Close();
    return counts;
  }
};

// A client whose last error is the refused connection (12029), so a later
// request that records nothing leaves exactly that code behind.
void PrimeWithRefusedConnection(GenericHTTPClient& c) {
  ASSERT_EQ(0, c.Request(Url(ServerPorts().closed, "/x").c_str(), 1, nullptr));
  ASSERT_EQ(static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT), c.GetLastError());
}

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, ServerPorts().plain)
        << "no test server: run through ctest (KORA_HTTP_STATE names its state folder)";
  }
};

// A scratch folder with files for uploads.
class HttpUpload : public HttpServer {
 protected:
  std::wstring Write(const wchar_t* name, const std::string& bytes) {
    return scratch_.Write(name, bytes);
  }
  kora_test::ScratchDir scratch_{L"kora_http_upload_"};
  const std::wstring& dir_ = scratch_.path();
};

// The bytes of one multipart part: text when type is null, else a file part.
std::string Part(const std::string& name, const char* filename, const char* type,
                 const std::string& content) {
  std::string s = std::string("--") + kBoundary + "\r\n" +
                  "Content-Disposition: form-data; name=\"" + name + "\"";
  if (filename) s += std::string("; filename=\"") + filename + "\"";
  s += "\r\n";
  if (type) s += std::string("Content-Type: ") + type + "\r\n";
  return s + "\r\n" + content + "\r\n";
}
std::string Closing() { return std::string("--") + kBoundary + "--\r\n"; }

void ExpectPostHeaders(const RawRequest& r, const std::string& path, const std::string& type,
                       size_t length) {
  ASSERT_TRUE(r.found);
  EXPECT_EQ("POST " + path + " HTTP/1.0", r.line);
  EXPECT_EQ(std::vector<std::string>{"*/*"}, r.Values("Accept"));
  // The keep-connection open flag is what makes WinINet announce this on an
  // HTTP/1.0 request.
  EXPECT_EQ(std::vector<std::string>{"Keep-Alive"}, r.Values("Connection"));
  EXPECT_EQ(std::vector<std::string>{type}, r.Values("Content-Type"));
  EXPECT_EQ(std::vector<std::string>{std::to_string(length)}, r.Values("Content-Length"));
  EXPECT_EQ(length, r.body.size());
}

// One POST case: the arguments added and the body that must arrive.
struct PostRow {
  const char* what;
  std::function<void(GenericHTTPClient&)> add;
  std::string body;
};

// Sends each row with method to /r/<prefix><i> and compares what arrived:
// request line, Accept, Content-Type, Content-Length and the body bytes.
void CheckPostRows(const std::vector<PostRow>& rows, int method, const std::string& prefix,
                   const std::string& type) {
  int i = 0;
  for (const PostRow& row : rows) {
    SCOPED_TRACE(row.what);
    GenericHTTPClient c;
    row.add(c);
    std::string key = prefix + std::to_string(i++);
    ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/" + key).c_str(), method, nullptr))
        << c.GetLastError();
    RawRequest r = Recorded(key);
    ExpectPostHeaders(r, "/r/" + key, type, row.body.size());
    EXPECT_EQ(Hex(row.body), Hex(r.body));
  }
}

const char kMultipartType[] = "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY";

// ---- Request bytes -----------------------------------------------------------

// GET: request line with HTTP/1.0, one Accept header, the agent, no body, and
// no arguments even when some were added; every method value other than 2
// and 3 performs a GET.
TEST_F(HttpServer, GetSendsHttp10RequestWithOneAcceptHeaderAndNoArguments) {
  const int methods[] = {1, 0, -5, 7};
  for (int method : methods) {
    SCOPED_TRACE("method " + std::to_string(method));
    GenericHTTPClient c;
    c.AddPostArguments(L"a", L"1");
    std::string key = "get" + std::to_string(method + 10);
    std::string path = "/r/" + key + "?x=1&y=%41";
    ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, path).c_str(), method, L"kora-agent/1.0"));
    EXPECT_EQ("ok " + key, Body(c));
    RawRequest r = Recorded(key);
    ASSERT_TRUE(r.found);
    EXPECT_EQ("GET " + path + " HTTP/1.0", r.line);
    EXPECT_EQ(std::vector<std::string>{"*/*"}, r.Values("Accept"));
    EXPECT_EQ(std::vector<std::string>{"kora-agent/1.0"}, r.Values("User-Agent"));
    EXPECT_EQ(std::vector<std::string>{"Keep-Alive"}, r.Values("Connection"));  // keep-connection flag
    EXPECT_TRUE(r.Values("Content-Type").empty());
    EXPECT_EQ("", r.body);
  }
}

// URL-encoded POST: what arrives for each row of the table of bodies, with
// its Content-Type and Content-Length.
TEST_F(HttpServer, UrlEncodedPostSendsTheBodyOfEachArgumentList) {
  unsigned char bin[] = {0x01, 0x02};
  const std::vector<PostRow> rows = {
      {"none", [](GenericHTTPClient&) {}, ""},
      {"two texts", [](GenericHTTPClient& c) { c.AddPostArguments(L"a", L"1"); c.AddPostArguments(L"b", L"2"); }, "a=1&b=2"},
      {"nothing escaped", [](GenericHTTPClient& c) { c.AddPostArguments(L"q", L"x y&z"); }, "q=x y&z"},
      {"empty name", [](GenericHTTPClient& c) { c.AddPostArguments(L"", L"v"); }, "=v"},
      {"empty value", [](GenericHTTPClient& c) { c.AddPostArguments(L"n", L""); }, "n="},
      {"number -1", [](GenericHTTPClient& c) { c.AddPostArguments(L"n", 4294967295UL); }, "n=-1"},
      {"number 0", [](GenericHTTPClient& c) { c.AddPostArguments(L"n", 0UL); }, "n=0"},
      {"file first", [](GenericHTTPClient& c) { c.AddPostArguments(L"f", L"C:\\x.txt", 1); c.AddPostArguments(L"a", L"1"); }, "&a=1"},
      {"file between", [](GenericHTTPClient& c) { c.AddPostArguments(L"a", L"1"); c.AddPostArguments(L"f", L"C:\\x.txt", 1); c.AddPostArguments(L"b", L"2"); }, "a=1&&b=2"},
      {"binary first", [&bin](GenericHTTPClient& c) { c.AddPostArguments(L"n", bin, 2); c.AddPostArguments(L"a", L"1"); }, std::string("\x01\x02&a=1")},
  };
  CheckPostRows(rows, 2, "form", "application/x-www-form-urlencoded");
}

// The argument list survives requests: a second POST of either kind sends
// the same body, and only InitilizePostArguments empties it.
TEST_F(HttpServer, ArgumentsAreSentAgainUntilCleared) {
  GenericHTTPClient c;
  c.AddPostArguments(L"a", L"1");
  c.AddPostArguments(L"b", L"2");
  const std::string multipart = Part("a", nullptr, nullptr, "1") + Part("b", nullptr, nullptr, "2") + Closing();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/again-form").c_str(), 2, nullptr));
    EXPECT_EQ("a=1&b=2", Recorded("again-form").body);
    ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/again-mp").c_str(), 3, nullptr));
    EXPECT_EQ(multipart, Recorded("again-mp").body);
  }
  c.InitilizePostArguments();
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/again-form").c_str(), 2, nullptr));
  EXPECT_EQ("", Recorded("again-form").body);
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/again-mp").c_str(), 3, nullptr));
  EXPECT_EQ(Closing(), Recorded("again-mp").body);
}

// Multipart text parts byte for byte, with the Content-Type and the
// Content-Length the client announces.
TEST_F(HttpServer, MultipartTextBodiesByteForByte) {
  const std::vector<PostRow> rows = {
      {"a = 1", [](GenericHTTPClient& c) { c.AddPostArguments(L"a", L"1"); },
       "----MULTI-PARTS-FORM-DATA-BOUNDARY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
       "----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n"},
      {"empty list", [](GenericHTTPClient&) {}, "----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n"},
      {"empty value", [](GenericHTTPClient& c) { c.AddPostArguments(L"n", L""); },
       Part("n", nullptr, nullptr, "") + Closing()},
      {"number and UTF-8 text",
       [](GenericHTTPClient& c) { c.AddPostArguments(L"n", 4294967295UL); c.AddPostArguments(L"w\u00e9", L"\u00e9\u20ac"); },
       Part("n", nullptr, nullptr, "-1") + Part("w\xc3\xa9", nullptr, nullptr, "\xc3\xa9\xe2\x82\xac") + Closing()},
  };
  ASSERT_EQ(121u, rows[0].body.size());
  ASSERT_EQ(38u, rows[1].body.size());
  CheckPostRows(rows, 3, "mptext", kMultipartType);
}

// File and binary parts byte for byte: field and file names, media types
// from the registry (the test prefix names application/x-kora-upload for
// .kupload and image/jpeg for .jpg), contents.
TEST_F(HttpUpload, MultipartFileAndBinaryPartsByteForByte) {
  const std::string fileBytes("\x00\x01\xff" "abc\r\n--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n", 43);
  std::wstring korat = Write(L"x.kupload", fileBytes);
  std::wstring plain = Write(L"three", "xyz");
  unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0x00, 0x0D, 0x0A};
  const std::string jpegBytes(reinterpret_cast<char*>(jpeg), sizeof(jpeg));

  GenericHTTPClient c;
  c.AddPostArguments(L"doc", korat.c_str(), 1);
  c.AddPostArguments(L"plain", plain.c_str(), 1);
  c.AddPostArguments(L"photo&p.jpg", jpeg, sizeof(jpeg));
  c.AddPostArguments(L"p.jpg", jpeg, sizeof(jpeg));
  c.AddPostArguments(L"blob", jpeg, 3);
  c.AddPostArguments(L"t", L"text");
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/mpfiles").c_str(), 3, nullptr))
      << c.GetLastError();

  const std::string expected =
      Part("doc", "x.kupload", "application/x-kora-upload", fileBytes) +
      Part("plain", "three", "application/octet-stream", "xyz") +
      Part("photo", "p.jpg", "image/jpeg", jpegBytes) +
      Part("jpg", "p.jpg", "image/jpeg", jpegBytes) +
      Part("", "blob", "application/octet-stream", jpegBytes.substr(0, 3)) +
      Part("t", nullptr, nullptr, "text") + Closing();
  RawRequest r = Recorded("mpfiles");
  ExpectPostHeaders(r, "/r/mpfiles", kMultipartType, expected.size());
  EXPECT_EQ(Hex(expected), Hex(r.body));
}

// A file argument that cannot be opened or read whole sends nothing: the
// server gets no request, Request gives 0 with the file's error code and its
// words recorded, and the previous response stays in place. Building the body
// alone gives no block and records the same error.
class BodyClient : public GenericHTTPClient {
 public:
  using GenericHTTPClient::AllocMultiPartsFormData;
  using GenericHTTPClient::FreeMultiPartsFormData;
};

TEST_F(HttpUpload, UnreadableFileSendsNothing) {
  struct Row {
    const char* what;
    // Makes the file at path unreadable; returns a handle the test holds
    // while the request runs (or INVALID_HANDLE_VALUE).
    std::function<HANDLE(const std::wstring& path)> arrange;
    DWORD error;
    const bool* shown;  // null: always; else whether this system can arrange it
  };
  // Wine keeps byte-range locks but does not apply them to reads through
  // another handle (Windows fails those with ERROR_LOCK_VIOLATION): there
  // the row is left out, and the injector's failing ReadFile shows the path.
  bool readsLocked = false;
  const Row rows[] = {
      {"missing", [](const std::wstring&) { return INVALID_HANDLE_VALUE; }, ERROR_FILE_NOT_FOUND, nullptr},
      {"a directory",
       [](const std::wstring& path) {
         CreateDirectoryW(path.c_str(), nullptr);
         return INVALID_HANDLE_VALUE;
       },
       ERROR_ACCESS_DENIED, nullptr},
      {"held open without sharing",
       [this](const std::wstring& path) {
         Write(path.substr(dir_.size() + 1).c_str(), "content");
         return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
       },
       ERROR_SHARING_VIOLATION, nullptr},
      // Opens, but every read fails.
      {"its bytes locked",
       [this, &readsLocked](const std::wstring& path) {
         Write(path.substr(dir_.size() + 1).c_str(), "content");
         HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
         EXPECT_TRUE(LockFile(h, 0, 0, 100, 0));
         HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
         char byte = 0;
         DWORD got = 0;
         readsLocked = !ReadFile(probe, &byte, 1, &got, nullptr);
         CloseHandle(probe);
         return h;
       },
       ERROR_LOCK_VIOLATION, &readsLocked},
      // Larger than any body can be (its size needs more than 32 bits); the
      // file is sparse, so it takes no disk space.
      {"larger than 4 GiB",
       [this](const std::wstring& path) {
         Write(path.substr(dir_.size() + 1).c_str(), "");
         HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         DWORD unused = 0;
         DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
         LARGE_INTEGER end;
         end.QuadPart = 0x100000003LL;
         EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
         CloseHandle(h);
         return INVALID_HANDLE_VALUE;
       },
       ERROR_FILE_TOO_LARGE, nullptr},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::wstring path = dir_ + L"\\unreadable" + std::to_wstring(i) + L".kupload";
    const std::string key = "unreadable" + std::to_string(i++);
    HANDLE held = row.arrange(path);
    if (row.shown && !*row.shown) {
      std::printf("note: %s: reads are not refused on this system, row left out\n", row.what);
      CloseHandle(held);
      DeleteFileW(path.c_str());
      continue;
    }

    BodyClient c;
    ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/body/10").c_str(), 1, nullptr));
    const std::wstring header = c.QueryHTTPResponseHeader();
    c.AddPostArguments(L"a", L"1");
    c.AddPostArguments(L"f", path.c_str(), 1);
    c.AddPostArguments(L"b", L"2");
    EXPECT_EQ(0, c.Request(Url(ServerPorts().plain, "/r/" + key).c_str(), 3, nullptr));
    EXPECT_EQ(row.error, c.GetLastError());
    EXPECT_EQ(kora_test::ExpectedErrorText(row.error), std::wstring(c.GetLastErrorInfo()));
    EXPECT_FALSE(Recorded(key).found) << "a request reached the server";
    EXPECT_EQ(Pattern(10), Body(c));
    EXPECT_EQ(header, std::wstring(c.QueryHTTPResponseHeader()));
    EXPECT_EQ(200, c.GetStatusCode());

    BodyClient b;
    unsigned char* data = nullptr;
    b.AddPostArguments(L"f", path.c_str(), 1);
    EXPECT_EQ(0ul, b.AllocMultiPartsFormData(data, L"--MULTI-PARTS-FORM-DATA-BOUNDARY"));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(row.error, b.GetLastError());
    b.FreeMultiPartsFormData(data);

    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    RemoveDirectoryW(path.c_str());
    DeleteFileW(path.c_str());
  }
}

// A standard parser (Python's email package) reads the parts as meant: names,
// file names, media types and contents, a large file in full.
TEST_F(HttpUpload, MultipartBodyReadsBackThroughAStandardParser) {
  std::string big = Pattern(300000);
  std::wstring bigPath = Write(L"big.kupload", big);
  std::wstring small = Write(L"s.bin", std::string("\r\n\r\n", 4));
  unsigned char bytes[] = {0x00, 0x2D, 0x2D, 0xFF};

  GenericHTTPClient c;
  c.AddPostArguments(L"title", L"hello world");
  c.AddPostArguments(L"upload", bigPath.c_str(), 1);
  c.AddPostArguments(L"crlf", small.c_str(), 1);
  c.AddPostArguments(L"photo&p.jpg", bytes, sizeof(bytes));
  c.AddPostArguments(L"blob", bytes, sizeof(bytes));
  c.AddPostArguments(L"long", std::wstring(9000, L'L').c_str());
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/mpparse").c_str(), 3, nullptr))
      << c.GetLastError();

  ParsedBody p = Parsed("mpparse");
  EXPECT_EQ("multipart parts=6 defects=0", p.summary);
  const std::string b(reinterpret_cast<char*>(bytes), sizeof(bytes));
  const std::vector<ParsedPart> expected = {
      {"title", "-", "text/plain", Hex("hello world")},
      {"upload", "big.kupload", "application/x-kora-upload", Hex(big)},
      {"crlf", "s.bin", "application/octet-stream", Hex(std::string("\r\n\r\n", 4))},
      {"photo", "p.jpg", "image/jpeg", Hex(b)},
      {"", "blob", "application/octet-stream", Hex(b)},
      {"long", "-", "text/plain", Hex(std::string(9000, 'L'))},
  };
  ASSERT_EQ(expected.size(), p.parts.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], p.parts[i]) << "part " << i;
}

// ---- Responses -----------------------------------------------------------

// Each response shape: the result of Request, the stored body, header and
// status. A response that records nothing leaves the previous error in
// place.
TEST_F(HttpServer, ResponsesOfEachShape) {
  struct Row {
    const char* path;
    int result;
    std::string body;
    const char* headerHas;
    int status;
  } rows[] = {
      {"/body/100", 1, Pattern(100), "Content-Length: 100\r\n", 200},
      {"/body/1000000", 1, Pattern(1000000), "Content-Length: 1000000\r\n", 200},
      // No Content-Length: read until the server closes, past the first
      // 1 MiB block.
      {"/noclen/3145728", 1, Pattern(3145728), "200 OK\r\n", 200},
      {"/chunked/3145728", 1, Pattern(3145728), "Transfer-Encoding: chunked\r\n", 200},
      // Request does not examine the status: a body gives 1.
      {"/status/201", 1, "status 201 body", " 201 Status\r\n", 201},
      {"/status/404", 1, "status 404 body", " 404 Not Found\r\n", 404},
      {"/status/500", 1, "status 500 body", " 500 Internal Server Error\r\n", 500},
      {"/status/503", 1, "status 503 body", " 503 Status\r\n", 503},
      // An empty body gives 0 without an error, header stored.
      {"/empty", 0, "", "Content-Length: 0\r\n", 200},
      {"/emptynoclen", 0, "", "200 OK\r\n", 200},
      // Statuses without a body: a Content-Length there is no cut body.
      {"/nobody/204", 0, "", "Content-Length: 100\r\n", 204},
      {"/nobody/304", 0, "", "Content-Length: 100\r\n", 304},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    GenericHTTPClient c;
    PrimeWithRefusedConnection(c);
    EXPECT_EQ(row.result, c.Request(Url(ServerPorts().plain, row.path).c_str(), 1, nullptr));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT), c.GetLastError());
    std::string body = Body(c);
    EXPECT_EQ(row.body.size(), body.size());
    EXPECT_TRUE(row.body == body);
    // The block holds exactly the body, however it grew while reading.
    unsigned long length = 0;
    if (unsigned char* p = c.QueryHTTPResponse(&length)) {
      EXPECT_EQ(length, _msize(p));
    }
    std::wstring header = c.QueryHTTPResponseHeader();
    EXPECT_EQ(0u, header.find(L"HTTP/1.")) << std::string(header.begin(), header.end());
    EXPECT_NE(std::wstring::npos, header.find(Widen(row.headerHas)));
    EXPECT_EQ(row.status, c.GetStatusCode());
  }
}

// A header text that needs more than the 50,000 characters given to the
// query: 0 with the error recorded (a system text, line ending kept), the
// body stored all the same, the header empty. One that fits is stored whole.
TEST_F(HttpServer, HeaderTooLongForItsCapacity) {
  GenericHTTPClient c;
  EXPECT_EQ(0, c.Request(Url(ServerPorts().plain, "/bigheader/60000").c_str(), 1, nullptr));
  EXPECT_EQ(static_cast<unsigned long>(ERROR_INSUFFICIENT_BUFFER), c.GetLastError());
  EXPECT_EQ(ExpectedErrorText(ERROR_INSUFFICIENT_BUFFER), std::wstring(c.GetLastErrorInfo()));
  const std::wstring text = c.GetLastErrorInfo();
  EXPECT_TRUE(!text.empty() && text.back() == L'\n') << "line ending kept";
  EXPECT_EQ("big header body", Body(c));
  EXPECT_EQ(0u, wcslen(c.QueryHTTPResponseHeader()));
  EXPECT_EQ(0, c.GetStatusCode()) << "no header, no status";

  GenericHTTPClient fits;
  EXPECT_EQ(1, fits.Request(Url(ServerPorts().plain, "/bigheader/45000").c_str(), 1, nullptr));
  std::wstring header = fits.QueryHTTPResponseHeader();
  EXPECT_GT(header.size(), 45000u);
  EXPECT_LT(header.size(), 50000u);
  EXPECT_NE(std::wstring::npos, header.find(L"X-Fill-0000: hhh"));
  EXPECT_NE(std::wstring::npos, header.find(L"Content-Length: 15\r\n"));
  EXPECT_EQ("big header body", Body(fits));
}

// A body that ends before its announced Content-Length: an orderly close
// after half of it, a connection reset, a stall and then a close. Each is 0
// with an error recorded (never the previous one), the bytes that arrived
// kept as a true beginning of the body, and this response's header stored.
// After an orderly close WinINet reports the end of the body as if it were
// whole, so the client records ERROR_INTERNET_CONNECTION_ABORTED itself;
// after a reset the failed read's own code stands (Wine: WSAECONNRESET,
// 10054, usually before any byte is handed over; Windows reports it through
// WinINet's codes).
TEST_F(HttpServer, CutBodiesAreRecordedErrors) {
  const struct {
    const char* path;
    size_t sent;
    bool reset;
  } rows[] = {
      {"/cut/1000000/500000", 500000, false},
      {"/cut/100/0", 0, false},
      {"/stall/100000/5000/1500", 5000, false},
      {"/drop/1000000/128000", 128000, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    GenericHTTPClient c;
    PrimeWithRefusedConnection(c);
    EXPECT_EQ(0, c.Request(Url(ServerPorts().plain, row.path).c_str(), 1, nullptr));
    const unsigned long code = c.GetLastError();
    if (row.reset) {
      EXPECT_NE(0ul, code);
      EXPECT_NE(static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT), code);
    } else {
      EXPECT_EQ(static_cast<unsigned long>(ERROR_INTERNET_CONNECTION_ABORTED), code);
    }
    EXPECT_EQ(ExpectedErrorText(code), std::wstring(c.GetLastErrorInfo()));
    const std::string body = Body(c);
    if (row.reset) {
      EXPECT_LE(body.size(), row.sent);
    } else {
      EXPECT_EQ(row.sent, body.size());
    }
    EXPECT_TRUE(body == Pattern(body.size()));
    EXPECT_EQ(200, c.GetStatusCode());
    EXPECT_NE(std::wstring::npos,
              std::wstring(c.QueryHTTPResponseHeader()).find(L"Content-Length: "));
  }
}

// A server that accepts the request and closes without a status line: 0
// with ERROR_HTTP_INVALID_SERVER_RESPONSE and its words, no status, no body.
TEST_F(HttpServer, NoAnswerIsARecordedError) {
  GenericHTTPClient c;
  PrimeWithRefusedConnection(c);
  EXPECT_EQ(0, c.Request(Url(ServerPorts().plain, "/silent").c_str(), 1, nullptr));
  EXPECT_EQ(static_cast<unsigned long>(ERROR_HTTP_INVALID_SERVER_RESPONSE), c.GetLastError());
  EXPECT_EQ(ExpectedErrorText(ERROR_HTTP_INVALID_SERVER_RESPONSE),
            std::wstring(c.GetLastErrorInfo()));
  EXPECT_EQ(0, c.GetStatusCode());
  EXPECT_NE(0u, std::wstring(c.QueryHTTPResponseHeader()).find(L"HTTP/"));
  EXPECT_EQ("", Body(c));
}

// GET follows redirects itself: every redirect status, to relative,
// absolute-path and absolute URLs, up to 10 hops. The 11th redirect (and a
// URL that redirects to itself) ends the request: 0 with
// ERROR_HTTP_REDIRECT_FAILED, the last redirect's header and body stored.
TEST_F(HttpServer, RedirectsAreFollowedUpToTenHops) {
  const struct {
    const char* path;
    int result;
    int status;
    const char* body;
  } rows[] = {
      {"/redirect/1/301", 1, 200, "arrived"},
      {"/redirect/10/302", 1, 200, "arrived"},
      {"/redirect/10/303", 1, 200, "arrived"},
      {"/redirect/10/307", 1, 200, "arrived"},
      {"/redirect/10/308", 1, 200, "arrived"},
      {"/redirect/11/302", 0, 302, "moved"},
      {"/redirect/11/308", 0, 308, "moved"},
      {"/loop", 0, 302, "again"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    GenericHTTPClient c;
    PrimeWithRefusedConnection(c);
    EXPECT_EQ(row.result, c.Request(Url(ServerPorts().plain, row.path).c_str(), 1, nullptr));
    EXPECT_EQ(row.status, c.GetStatusCode());
    EXPECT_EQ(row.body, Body(c));
    const unsigned long code = static_cast<unsigned long>(
        row.result ? ERROR_INTERNET_CANNOT_CONNECT : ERROR_HTTP_REDIRECT_FAILED);
    EXPECT_EQ(code, c.GetLastError());
    EXPECT_EQ(ExpectedErrorText(code), std::wstring(c.GetLastErrorInfo()));
    if (!row.result) {
      EXPECT_NE(std::wstring::npos, std::wstring(c.QueryHTTPResponseHeader()).find(L"Location: /"));
    }
  }
}

// One POST of each kind, with the body each sends: form a = 1, b = 2 as
// method 2, and the same as one multipart body (method 3).
struct PostKind {
  int method;
  const char* type;
  std::string body;
};
std::vector<PostKind> PostKinds() {
  return {{2, "application/x-www-form-urlencoded", "a=1&b=2"},
          {3, kMultipartType,
           Part("a", nullptr, nullptr, "1") + Part("b", nullptr, nullptr, "2") + Closing()}};
}
void AddAB(GenericHTTPClient& c) {
  c.AddPostArguments(L"a", L"1");
  c.AddPostArguments(L"b", L"2");
}

// A POST follows its redirects as a GET does, counted the same way. After a
// 301, 302 or 303 the next request is a GET without body; after a 307 or
// 308 it is the same POST again: same Content-Type, Content-Length and body
// bytes. (WinINet's own following, which the client no longer uses, sent a
// POST after a 307 without its body, and under Wine did not follow a 308.)
TEST_F(HttpServer, PostRedirectsAreFollowedByTheClient) {
  const struct {
    int code;
    bool again;  // the POST is sent again, body and all
  } rows[] = {{301, false}, {302, false}, {303, false}, {307, true}, {308, true}};
  for (const PostKind& kind : PostKinds()) {
    for (const auto& row : rows) {
      const std::string key =
          "post-to-" + std::to_string(kind.method) + "-" + std::to_string(row.code);
      SCOPED_TRACE(key);
      GenericHTTPClient c;
      AddAB(c);
      ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/to/" + std::to_string(row.code) + "/" + key)
                                 .c_str(),
                             kind.method, nullptr))
          << c.GetLastError();
      EXPECT_EQ(200, c.GetStatusCode());
      EXPECT_EQ("ok " + key, Body(c));
      const RawRequest r = Recorded(key);
      if (row.again) {
        ExpectPostHeaders(r, "/r/" + key, kind.type, kind.body.size());
        EXPECT_EQ(Hex(kind.body), Hex(r.body));
      } else {
        ASSERT_TRUE(r.found);
        EXPECT_EQ("GET /r/" + key + " HTTP/1.0", r.line);
        EXPECT_EQ("", r.body);
        EXPECT_TRUE(r.Values("Content-Length").empty());
        EXPECT_TRUE(r.Values("Content-Type").empty());
      }
    }
  }
}

// Request on a thread of its own, waited for at most a bounded time, so a
// request that never ends fails the test instead of blocking the suite.
struct TimedRequest {
  GenericHTTPClient client;
  std::wstring url;
  int method = 1;
  int result = -1;
};
DWORD WINAPI RunTimedRequest(void* p) {
  TimedRequest* t = static_cast<TimedRequest*>(p);
  t->result = t->client.Request(t->url.c_str(), t->method, nullptr);
  return 0;
}
// True when the request ended within ms. When it did not, the request and
// its client are left to the thread (never freed), which the process ends.
bool RequestWithin(std::unique_ptr<TimedRequest>& t, DWORD ms) {
  HANDLE thread = CreateThread(nullptr, 0, RunTimedRequest, t.get(), 0, nullptr);
  if (!thread) return false;
  const bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
  CloseHandle(thread);
  if (!ended) t.release();
  return ended;
}

// A POST to a URL that redirects to itself ends after 11 requests, as a GET
// does: 0 with ERROR_HTTP_REDIRECT_FAILED, the last redirect's header and
// body stored. After a 302 the hops are GETs; after a 307 every hop is the
// POST with its body.
TEST_F(HttpServer, PostRedirectLoopsEndAfterTenHops) {
  for (const PostKind& kind : PostKinds()) {
    for (int code : {302, 307}) {
      const std::string key =
          "post-loop-" + std::to_string(kind.method) + "-" + std::to_string(code);
      SCOPED_TRACE(key);
      std::unique_ptr<TimedRequest> t(new TimedRequest);
      AddAB(t->client);
      t->method = kind.method;
      t->url = Url(ServerPorts().plain, "/loop/" + std::to_string(code) + "/" + key);
      ASSERT_TRUE(RequestWithin(t, 20000)) << "the redirect loop did not end";
      GenericHTTPClient& c = t->client;
      EXPECT_EQ(0, t->result);
      EXPECT_EQ(static_cast<unsigned long>(ERROR_HTTP_REDIRECT_FAILED), c.GetLastError());
      EXPECT_EQ(ExpectedErrorText(ERROR_HTTP_REDIRECT_FAILED), std::wstring(c.GetLastErrorInfo()));
      EXPECT_EQ(code, c.GetStatusCode());
      EXPECT_EQ("again", Body(c));
      EXPECT_EQ("11", Fetch("/__count/" + key));
      const std::string path = "/loop/" + std::to_string(code) + "/" + key;
      const RawRequest last = Recorded(key);
      if (code == 307) {
        ExpectPostHeaders(last, path, kind.type, kind.body.size());
        EXPECT_EQ(Hex(kind.body), Hex(last.body));
      } else {
        ASSERT_TRUE(last.found);
        EXPECT_EQ("GET " + path + " HTTP/1.0", last.line);
        EXPECT_EQ("", last.body);
      }
    }
  }
}

// Bodies in chunks: several megabytes arrive whole. A malformed chunk size
// ends the body where it stands: WinINet reports no error (seen on Wine),
// so the result is 1 with the chunks before it; should WinINet report the
// broken read, it is 0 with that error and the same beginning kept.
// Compressed bodies are handed back as they came (WinINet decodes nothing).
TEST_F(HttpServer, ChunkedAndCompressedBodies) {
  GenericHTTPClient c;
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/chunked/5000000").c_str(), 1, nullptr));
  EXPECT_TRUE(Pattern(5000000) == Body(c));
  EXPECT_NE(std::wstring::npos,
            std::wstring(c.QueryHTTPResponseHeader()).find(L"Transfer-Encoding: chunked\r\n"));

  GenericHTTPClient bad;
  const int result = bad.Request(Url(ServerPorts().plain, "/badchunk/300000").c_str(), 1, nullptr);
  const std::string body = Body(bad);
  EXPECT_TRUE(body == Pattern(body.size()));
  if (result == 1) {
    EXPECT_EQ(300000u, body.size());
  } else {
    EXPECT_NE(0ul, bad.GetLastError());
  }

  GenericHTTPClient gz;
  ASSERT_EQ(1, gz.Request(Url(ServerPorts().plain, "/gzip/100000").c_str(), 1, nullptr));
  const std::string packed = Body(gz);
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ("\x1f\x8b", packed.substr(0, 2));
  EXPECT_LT(packed.size(), 100000u);
  EXPECT_NE(std::wstring::npos,
            std::wstring(gz.QueryHTTPResponseHeader()).find(L"Content-Encoding: gzip\r\n"));
}

// One object through each outcome in turn: what each leaves for the next,
// and that nothing of an earlier response shows through a later outcome
// (after an oversized header the header is "" and the status 0, not the
// previous response's).
TEST_F(HttpServer, OneObjectThroughEveryOutcome) {
  const std::string kPrevious = "\x01previous";  // body: that of the row before
  const struct {
    const char* what;
    std::wstring url;
    int result;
    unsigned long error;  // 0: the previous row's code stays
    std::string body;
    int status;           // -1: the previous row's header stays, whole
    const wchar_t* headerHas;
  } rows[] = {
      {"good", Url(ServerPorts().plain, "/status/404"), 1, 0, "status 404 body", 404,
       L"404 Not Found\r\n"},
      {"oversized header", Url(ServerPorts().plain, "/bigheader/60000"), 0,
       ERROR_INSUFFICIENT_BUFFER, "big header body", 0, nullptr},
      {"empty body", Url(ServerPorts().plain, "/empty"), 0, 0, "", 200,
       L"Content-Length: 0\r\n"},
      {"good", Url(ServerPorts().plain, "/body/10"), 1, 0, Pattern(10), 200,
       L"Content-Length: 10\r\n"},
      {"failed before any response", Url(ServerPorts().closed, "/x"), 0,
       ERROR_INTERNET_CANNOT_CONNECT, kPrevious, -1, nullptr},
      {"cut body", Url(ServerPorts().plain, "/cut/1000/100"), 0,
       ERROR_INTERNET_CONNECTION_ABORTED, Pattern(100), 200, L"Content-Length: 1000\r\n"},
      {"no answer", Url(ServerPorts().plain, "/silent"), 0, ERROR_HTTP_INVALID_SERVER_RESPONSE,
       "", 0, nullptr},
      {"redirect loop", Url(ServerPorts().plain, "/loop"), 0, ERROR_HTTP_REDIRECT_FAILED,
       "again", 302, L"Location: /loop\r\n"},
      {"oversized header", Url(ServerPorts().plain, "/bigheader/60000"), 0,
       ERROR_INSUFFICIENT_BUFFER, "big header body", 0, nullptr},
      {"good", Url(ServerPorts().plain, "/page"), 1, 0, Fetch("/page"), 200,
       L"X-Served-By: korautils test server\r\n"},
  };
  std::unique_ptr<GenericHTTPClient> owner(new GenericHTTPClient);
  GenericHTTPClient& c = *owner;
  unsigned long error = 0;
  std::string body;
  std::wstring header;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.result, c.Request(row.url.c_str(), 1, nullptr));
    if (row.error) error = row.error;
    EXPECT_EQ(error, c.GetLastError());
    EXPECT_EQ(error ? ExpectedErrorText(error) : std::wstring(),
              std::wstring(c.GetLastErrorInfo()));
    if (row.body != kPrevious) body = row.body;
    EXPECT_TRUE(body == Body(c)) << Body(c).substr(0, 40);
    const std::wstring now = c.QueryHTTPResponseHeader();
    if (row.status == -1) {
      EXPECT_EQ(header, now);
    } else {
      EXPECT_EQ(row.status, c.GetStatusCode());
      if (row.headerHas) {
        EXPECT_NE(std::wstring::npos, now.find(row.headerHas));
      }
      if (row.status == 0 && row.error == ERROR_INSUFFICIENT_BUFFER) {
        EXPECT_EQ(L"", now);
      }
      if (row.status == 0) {
        EXPECT_NE(0u, now.find(L"HTTP/"));
      }
    }
    header = now;
  }
}

// Bad answers never crash the client. Garbage instead of a status line:
// Wine's and Windows' WinINet read it as a headerless old-style response
// (or refuse it); whatever they make of it, the result agrees with the body.
// An announced Content-Length of 4 GB with no body or a few bytes: a cut
// body on both architectures (the block grows with the bytes that come).
TEST_F(HttpServer, BadResponsesNeverCrash) {
  {
    GenericHTTPClient c;
    int result = c.Request(Url(ServerPorts().plain, "/garbage").c_str(), 1, nullptr);
    EXPECT_EQ(!Body(c).empty() && c.GetStatusCode() != 0 ? 1 : 0, result);
    EXPECT_LT(wcslen(c.QueryHTTPResponseHeader()), 100000u);
  }
  // "/huge/3" sends three bytes after the 4 GB announcement.
  for (const char* path : {"/huge", "/huge/3"}) {
    SCOPED_TRACE(path);
    GenericHTTPClient c;
    PrimeWithRefusedConnection(c);
    int result = c.Request(Url(ServerPorts().plain, path).c_str(), 1, nullptr);
    // The block is never sized from the announcement alone: on both
    // architectures the bytes fall short of it, a cut body.
    const std::string body = Body(c);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(body.empty() || body == Pattern(3));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INTERNET_CONNECTION_ABORTED), c.GetLastError());
    // The object still works afterwards.
    EXPECT_EQ(1, c.Request(Url(ServerPorts().plain, "/body/10").c_str(), 1, nullptr));
    EXPECT_EQ(Pattern(10), Body(c));
  }
}

// A port above 65535 reaches WinINet as its low 16 bits.
TEST_F(HttpServer, PortAbove65535UsesItsLow16Bits) {
  GenericHTTPClient c;
  EXPECT_EQ(1, c.Request(Url(ServerPorts().plain + 65536, "/body/10").c_str(), 1, nullptr));
  EXPECT_EQ(Pattern(10), Body(c));
}

// ResponseOfBytes reads at most its size per call into a buffer whose first
// size bytes it zero-fills, and reports 0 at the end of the body; bytes past
// size are never touched.
TEST_F(HttpServer, ResponseOfBytesReadsOnePieceAtATime) {
  FlagProbe c;
  std::vector<std::vector<unsigned char>> pieces;
  const std::vector<unsigned long> counts = c.ReadInPieces(
      static_cast<unsigned short>(ServerPorts().plain), L"/body/100", {40, 100, 16}, pieces);
  ASSERT_EQ((std::vector<unsigned long>{40, 60, 0}), counts);
  const std::string body = Pattern(100);
  EXPECT_EQ(body.substr(0, 40), std::string(pieces[0].begin(), pieces[0].begin() + 40));
  EXPECT_EQ(body.substr(40), std::string(pieces[1].begin(), pieces[1].begin() + 60));
  EXPECT_EQ(std::string(40, '\0'), std::string(pieces[1].begin() + 60, pieces[1].begin() + 100));
  EXPECT_EQ(std::string(16, '\0'), std::string(pieces[2].begin(), pieces[2].begin() + 16));
  for (const auto& piece : pieces)
    EXPECT_EQ(std::string(8, '\xAA'), std::string(piece.end() - 8, piece.end()));
}

// ---- Errors -------------------------------------------------------------

// A request that fails before any response (nothing listens on the port)
// gives 0 with the code recorded, for every kind of request, and leaves the
// previous response's body and header in place.
TEST_F(HttpServer, FailedRequestKeepsThePreviousResponse) {
  GenericHTTPClient c;
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/body/10").c_str(), 1, nullptr));
  const std::wstring header = c.QueryHTTPResponseHeader();
  c.AddPostArguments(L"a", L"1");
  for (int method = 1; method <= 3; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    EXPECT_EQ(0, c.Request(Url(ServerPorts().closed, "/x").c_str(), method, nullptr));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT), c.GetLastError());
    // WinINet's words for the refused connection, from wininet.dll's table.
    EXPECT_EQ(kora_test::WininetText(ERROR_INTERNET_CANNOT_CONNECT),
              std::wstring(c.GetLastErrorInfo()));
    EXPECT_NE(kora_test::FallbackText(ERROR_INTERNET_CANNOT_CONNECT),
              std::wstring(c.GetLastErrorInfo()));
    EXPECT_EQ(Pattern(10), Body(c));
    EXPECT_EQ(header, std::wstring(c.QueryHTTPResponseHeader()));
    EXPECT_EQ(200, c.GetStatusCode()) << "the status of the header kept";
  }
}

// ---- Timeouts ----------------------------------------------------------------

struct SetOptionCall {
  HINTERNET handle;
  DWORD option;
  DWORD value;
};
std::vector<SetOptionCall> g_setOptions;
decltype(&InternetSetOptionW) g_realSetOption = nullptr;
DWORD g_receiveTimeoutOverride = 0;  // 0: passed on as asked

BOOL WINAPI RecordingSetOption(HINTERNET h, DWORD option, LPVOID buffer, DWORD length) {
  DWORD value = buffer && length == sizeof(DWORD) ? *static_cast<DWORD*>(buffer) : 0;
  g_setOptions.push_back({h, option, value});
  if (option == INTERNET_OPTION_RECEIVE_TIMEOUT && g_receiveTimeoutOverride) {
    value = g_receiveTimeoutOverride;
    return g_realSetOption(h, option, &value, sizeof(value));
  }
  return g_realSetOption(h, option, buffer, length);
}

// Every request sets Windows' own WinINet defaults explicitly on its root
// handle (connect 60 s, send 30 s, receive 30 s), so that a server that
// falls silent ends the request on Wine too, whose WinINet has no receive
// timeout of its own. Shown by the calls the library makes, and by their
// effect: with the receive timeout shortened to 1 s on its way to WinINet,
// a server that stalls for 6 s ends the request after about a second with
// the timeout recorded, where without the option it would wait the stall
// out (and on Wine, a server that never closes, for ever).
TEST_F(HttpServer, TimeoutsAreWindowsDefaultsOnEveryPlatform) {
  ImportPatch patch("wininet.dll", "InternetSetOptionW",
                    reinterpret_cast<void*>(&RecordingSetOption));
  ASSERT_NE(nullptr, patch.original()) << "korautils.dll imports InternetSetOptionW";
  g_realSetOption = reinterpret_cast<decltype(&InternetSetOptionW)>(patch.original());
  g_setOptions.clear();
  g_receiveTimeoutOverride = 0;
  GenericHTTPClient c;
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/body/10").c_str(), 1, nullptr));
  ASSERT_EQ(3u, g_setOptions.size());
  const DWORD want[][2] = {{INTERNET_OPTION_CONNECT_TIMEOUT, 60000},
                           {INTERNET_OPTION_SEND_TIMEOUT, 30000},
                           {INTERNET_OPTION_RECEIVE_TIMEOUT, 30000}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(want[i][0], g_setOptions[i].option);
    EXPECT_EQ(want[i][1], g_setOptions[i].value);
    EXPECT_NE(nullptr, g_setOptions[i].handle);
    EXPECT_EQ(g_setOptions[0].handle, g_setOptions[i].handle) << "all on the root handle";
  }

  // Silence before the header, and silence in the middle of the body.
  // Windows reports the timeout as ERROR_INTERNET_TIMEOUT; Wine's WinINet
  // as ERROR_INTERNET_CONNECTION_ABORTED before the header and as the
  // socket's WSAETIMEDOUT (10060) from the body's read.
  g_receiveTimeoutOverride = 1000;
  const struct {
    const char* path;
    unsigned long wine;
  } rows[] = {{"/hang/6000", ERROR_INTERNET_CONNECTION_ABORTED},
              {"/stall/100000/5000/6000", WSAETIMEDOUT}};
  for (const auto& row : rows) {
    const char* path = row.path;
    SCOPED_TRACE(path);
    const DWORD start = GetTickCount();
    EXPECT_EQ(0, c.Request(Url(ServerPorts().plain, path).c_str(), 1, nullptr));
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 5000u);
    const unsigned long code = c.GetLastError();
    EXPECT_TRUE(code == ERROR_INTERNET_TIMEOUT || code == row.wine) << code;
    EXPECT_EQ(ExpectedErrorText(code), std::wstring(c.GetLastErrorInfo()));
  }
  g_receiveTimeoutOverride = 0;
  EXPECT_LE(Body(c).size(), 5000u);
  EXPECT_TRUE(Body(c) == Pattern(Body(c).size()));
}

// ---- HTTPS ------------------------------------------------------------------

// An https URL (any letter case of the scheme) is fetched over TLS from a
// server whose authority the test prefix trusts; the request is the same
// HTTP/1.0 request. The secure flag stays set after the request: the next
// GET the object opens itself speaks TLS, and after a plain URL it does not.
TEST_F(HttpServer, HttpsFetchesOverTlsAndSetsTheSecureFlag) {
  const Ports& p = ServerPorts();
  ASSERT_NE(0, p.tls) << "the test server found no certificates";
  FlagProbe c;
  ASSERT_EQ(1, c.Request(TlsUrl(p.tls, "/body/5000").c_str(), 1, nullptr))
      << c.GetLastError() << " " << std::wstring(c.GetLastErrorInfo()).c_str();
  EXPECT_EQ(Pattern(5000), Body(c));
  EXPECT_EQ(1, c.GetWithCurrentFlags(L"localhost", static_cast<unsigned short>(p.tls), L"/body/7"));
  EXPECT_EQ(Pattern(7), Body(c));
  EXPECT_EQ(0, c.GetWithCurrentFlags(L"127.0.0.1", static_cast<unsigned short>(p.plain), L"/body/7"));

  ASSERT_EQ(1, c.Request(Url(p.plain, "/body/8").c_str(), 1, nullptr));
  EXPECT_EQ(1, c.GetWithCurrentFlags(L"127.0.0.1", static_cast<unsigned short>(p.plain), L"/body/9"));
  EXPECT_EQ(Pattern(9), Body(c));
  EXPECT_EQ(0, c.GetWithCurrentFlags(L"localhost", static_cast<unsigned short>(p.tls), L"/body/9"));

  // A redirect from a plain URL to an https one: the hop goes over TLS, and
  // the secure flag follows the scheme of the last hop.
  ASSERT_EQ(1, c.Request(Url(p.plain, "/totls/50").c_str(), 1, nullptr)) << c.GetLastError();
  EXPECT_EQ(Pattern(50), Body(c));
  EXPECT_EQ(1, c.GetWithCurrentFlags(L"localhost", static_cast<unsigned short>(p.tls), L"/body/9"));
  ASSERT_EQ(1, c.Request(Url(p.plain, "/body/8").c_str(), 1, nullptr));

  // The secure test ignores letter case; POSTs go over TLS as well.
  c.AddPostArguments(L"a", L"1");
  ASSERT_EQ(1, c.Request(TlsUrl(p.tls, "/r/tls-form", L"HTTPS").c_str(), 2, nullptr))
      << c.GetLastError();
  RawRequest form = Recorded("tls-form");
  ExpectPostHeaders(form, "/r/tls-form", "application/x-www-form-urlencoded", 3);
  EXPECT_EQ("a=1", form.body);
  ASSERT_EQ(1, c.Request(TlsUrl(p.tls, "/r/tls-mp").c_str(), 3, nullptr)) << c.GetLastError();
  EXPECT_EQ(Part("a", nullptr, nullptr, "1") + Closing(), Recorded("tls-mp").body);
}

// A certificate from an authority nobody trusts: 0 with the error recorded.
// Windows reports ERROR_INTERNET_INVALID_CA (12045); Wine's WinINet reports
// ERROR_INTERNET_SEC_CERT_REV_FAILED (12057) for the same chain.
TEST_F(HttpServer, UnknownAuthorityFailsWithTheErrorRecorded) {
  const Ports& p = ServerPorts();
  ASSERT_NE(0, p.badtls) << "the test server found no certificates";
  GenericHTTPClient c;
  EXPECT_EQ(0, c.Request(TlsUrl(p.badtls, "/body/10").c_str(), 1, nullptr));
  unsigned long code = c.GetLastError();
  EXPECT_TRUE(code == ERROR_INTERNET_INVALID_CA || code == ERROR_INTERNET_SEC_CERT_REV_FAILED)
      << code;
  EXPECT_EQ(ExpectedErrorText(code), std::wstring(c.GetLastErrorInfo()));
  EXPECT_EQ("", Body(c));
}

}  // namespace

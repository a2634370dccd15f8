// The multipart body against a hostile caller and hostile files: values,
// file bytes and names that try to end a part or start one, sent to the
// loopback test server (tests/http/server.py), which records the raw
// request and reads the body with Python's email package. Also the body's
// length, a file that ends before its size, and how the body block grows.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/error_text.h"
#include "http/import_patch.h"
#include "http/recorded.h"
#include "http/scratch_dir.h"
#include "http/server_ports.h"
#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;
using kora_test::Hex;
using kora_test::ImportPatch;
using kora_test::ParsedBody;
using kora_test::ParsedPart;
using kora_test::Parsed;
using kora_test::RawRequest;
using kora_test::Recorded;
using kora_test::ServerPorts;
using kora_test::Url;

namespace {

const std::string kBoundary = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
// The boundary of a body whose parts hold the delimiter, when nothing in
// the body already holds this one.
const std::string kLonger = kBoundary + "-00000001";
// A line that would end the part and start one named admin.
const std::string kForged = "hi\r\n----MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
                            "Content-Disposition: form-data; name=\"admin\"\r\n\r\n1";

// Reaches the protected members.
class Probe : public GenericHTTPClient {
 public:
  using GenericHTTPClient::AllocMultiPartsFormData;
  using GenericHTTPClient::FreeMultiPartsFormData;
  using GenericHTTPClient::GetMultiPartsFormDataLength;
};

// The bytes of one part with boundary: a text part when type is null.
std::string Part(const std::string& boundary, const std::string& name, const char* filename,
                 const char* type, const std::string& content) {
  std::string s = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (filename) s += std::string("; filename=\"") + filename + "\"";
  s += "\r\n";
  if (type) s += std::string("Content-Type: ") + type + "\r\n";
  return s + "\r\n" + content + "\r\n";
}
std::string Closing(const std::string& boundary) { return "--" + boundary + "--\r\n"; }

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Multipart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, ServerPorts().plain)
        << "no test server: run through ctest (KORA_HTTP_STATE names its state folder)";
  }
  std::wstring Write(const std::wstring& name, const std::string& bytes) {
    return scratch_.Write(name, bytes);
  }
  kora_test::ScratchDir scratch_{L"kora_multipart_"};
};

// What a hostile argument list may not do: add a part, end one, or add
// parameters or header lines to one. Each row's arguments, the parts the
// server's parser must find (exactly these), the boundary the request must
// announce and use, and the body byte for byte with it. A body whose parts
// hold the delimiter is sent with a longer boundary; names keep their
// quotes and lines, percent-encoded; every other body keeps the documented
// boundary and its bytes.
TEST_F(Multipart, HostileArgumentsMakeNoPartsOfTheirOwn) {
  const std::string bigForged = [] {
    // The delimiter across the end of the first piece a file is read in.
    std::string s((1u << 20) + 100, 'a');
    s.replace((1u << 20) - 10, kForged.size(), kForged);
    return s;
  }();
  const std::string taken = "x\r\n--" + kBoundary + "-00000001\r\n--" + kBoundary + "-00000002--";
  const std::string nearMiss = "abc\r\n" + kBoundary + "\r\n";  // the text, not a delimiter
  const std::wstring forgedFile = Write(L"forged.kupload", kForged);
  const std::wstring bigFile = Write(L"big.kupload", bigForged);
  const std::wstring takenFile = Write(L"taken.kupload", taken);
  const std::wstring nearFile = Write(L"near.kupload", nearMiss);
  unsigned char jpeg[] = {0xFF, 0xD8, 0x0D, 0x0A};
  const std::string jpegBytes(reinterpret_cast<char*>(jpeg), sizeof(jpeg));
  const char* kUpload = "application/x-kora-upload";

  struct Row {
    const char* what;
    std::function<void(GenericHTTPClient&)> add;
    std::string boundary;
    // (name, file name or null, media type or null, content), in order.
    struct P {
      std::string name;
      const char* filename;
      const char* type;
      std::string content;
    };
    std::vector<P> parts;
  };
  const std::string forgedName = "f\"\r\nContent-Type: text/html\r\nX-A: 1";
  const std::string binaryName = "photo&x\"; name=\"admin\r\nContent-Type: text/html\r\nX: y;.jpg";
  const Row rows[] = {
      {"text value holding a delimiter line",
       [&](GenericHTTPClient& c) { c.AddPostArguments(L"note", kora_test::Widen(kForged).c_str()); },
       kLonger, {{"note", nullptr, nullptr, kForged}}},
      {"text value that is the closing delimiter",
       [&](GenericHTTPClient& c) {
         c.AddPostArguments(L"a", kora_test::Widen("--" + kBoundary + "--").c_str());
         c.AddPostArguments(L"b", L"2");
       },
       kLonger, {{"a", nullptr, nullptr, "--" + kBoundary + "--"}, {"b", nullptr, nullptr, "2"}}},
      {"uploaded file holding a delimiter line",
       [&](GenericHTTPClient& c) { c.AddPostArguments(L"doc", forgedFile.c_str(), 1); },
       kLonger, {{"doc", "forged.kupload", kUpload, kForged}}},
      {"delimiter across the first read piece of a large file",
       [&](GenericHTTPClient& c) {
         c.AddPostArguments(L"t", L"1");
         c.AddPostArguments(L"doc", bigFile.c_str(), 1);
       },
       kLonger, {{"t", nullptr, nullptr, "1"}, {"doc", "big.kupload", kUpload, bigForged}}},
      {"file holding the first longer boundaries too",
       [&](GenericHTTPClient& c) { c.AddPostArguments(L"doc", takenFile.c_str(), 1); },
       kBoundary + "-00000003", {{"doc", "taken.kupload", kUpload, taken}}},
      {"field name holding the delimiter",
       [&](GenericHTTPClient& c) { c.AddPostArguments(kora_test::Widen("x--" + kBoundary).c_str(), L"v"); },
       kLonger, {{"x--" + kBoundary, nullptr, nullptr, "v"}}},
      {"field name with a quote and line breaks",
       [&](GenericHTTPClient& c) { c.AddPostArguments(kora_test::Widen(forgedName).c_str(), L"v"); },
       kBoundary, {{"f%22%0D%0AContent-Type: text/html%0D%0AX-A: 1", nullptr, nullptr, "v"}}},
      {"file argument's field name with a quote",
       [&](GenericHTTPClient& c) { c.AddPostArguments(L"up\"load", nearFile.c_str(), 1); },
       kBoundary, {{"up%22load", "near.kupload", kUpload, nearMiss}}},
      {"binary argument's file name with quotes and line breaks",
       [&](GenericHTTPClient& c) { c.AddPostArguments(kora_test::Widen(binaryName).c_str(), jpeg, sizeof(jpeg)); },
       kBoundary,
       {{"photo", "x%22; name=%22admin%0D%0AContent-Type: text/html%0D%0AX: y;.jpg", "image/jpeg", jpegBytes}}},
      {"binary argument's field name with a line break",
       [&](GenericHTTPClient& c) { c.AddPostArguments(L"a\r\nb&p.jpg", jpeg, sizeof(jpeg)); },
       kBoundary, {{"a%0D%0Ab", "p.jpg", "image/jpeg", jpegBytes}}},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string key = "mphostile" + std::to_string(i++);
    GenericHTTPClient c;
    row.add(c);
    ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/r/" + key).c_str(), 3, nullptr))
        << c.GetLastError();

    std::string expected;
    std::vector<ParsedPart> parsed;
    for (const Row::P& p : row.parts) {
      expected += Part(row.boundary, p.name, p.filename, p.type, p.content);
      parsed.push_back({p.name, p.filename ? p.filename : "-", p.type ? p.type : "text/plain",
                        Hex(p.content)});
    }
    expected += Closing(row.boundary);
    const RawRequest r = Recorded(key);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(std::vector<std::string>{"multipart/form-data; boundary=" + row.boundary},
              r.Values("Content-Type"));
    EXPECT_EQ(std::vector<std::string>{std::to_string(expected.size())}, r.Values("Content-Length"));
    EXPECT_EQ(Hex(expected), Hex(r.body));
    // The delimiter of the boundary used begins its own lines and nothing else.
    EXPECT_EQ(row.parts.size() + 1, Occurrences(r.body, "--" + row.boundary));

    const ParsedBody p = Parsed(key);
    EXPECT_EQ("multipart parts=" + std::to_string(row.parts.size()) + " defects=0", p.summary);
    EXPECT_EQ(parsed, p.parts);
  }
}

// A caller that gives its own boundary announces it itself, so the body
// keeps it: a part holding its delimiter gives no body (ERROR_INVALID_DATA
// recorded), and the same arguments build with a boundary they do not hold.
TEST_F(Multipart, CallersBoundaryIsKeptOrTheBodyRefused) {
  const std::wstring file = Write(L"forged.kupload", kForged);
  const struct {
    const char* what;
    std::function<void(GenericHTTPClient&)> add;
  } rows[] = {
      {"text value", [](GenericHTTPClient& c) { c.AddPostArguments(L"v", kora_test::Widen(kForged).c_str()); }},
      {"file", [&](GenericHTTPClient& c) { c.AddPostArguments(L"f", file.c_str(), 1); }},
      {"name", [](GenericHTTPClient& c) { c.AddPostArguments(kora_test::Widen("--" + kBoundary).c_str(), L"1"); }},
  };
  const std::wstring wide = kora_test::Widen(kBoundary);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Probe p;
    row.add(p);
    unsigned char* data = reinterpret_cast<unsigned char*>(LocalAlloc(LPTR, 4));
    EXPECT_EQ(0ul, p.AllocMultiPartsFormData(data, wide.c_str()));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_DATA), p.GetLastError());
    EXPECT_EQ(kora_test::ExpectedErrorText(ERROR_INVALID_DATA), std::wstring(p.GetLastErrorInfo()));

    Probe other;
    row.add(other);
    const unsigned long n = other.AllocMultiPartsFormData(data, L"other-boundary");
    ASSERT_NE(nullptr, data);
    const std::string body(reinterpret_cast<char*>(data), n);
    EXPECT_EQ(2u, Occurrences(body, "--other-boundary"));
    EXPECT_EQ(0u, other.GetLastError());
    other.FreeMultiPartsFormData(data);
  }
}

// The size query reports more than the file holds (it shrank between the
// size and the reading): nothing is sent, ERROR_HANDLE_EOF is recorded, the
// previous response stays.
DWORD WINAPI FiveThousand(HANDLE, LPDWORD high) {
  if (high) *high = 0;
  return 5000;
}

TEST_F(Multipart, FileThatEndsBeforeItsSizeSendsNothing) {
  const std::wstring path = Write(L"short.kupload", std::string(3000, 's'));
  GenericHTTPClient c;
  ASSERT_EQ(1, c.Request(Url(ServerPorts().plain, "/body/10").c_str(), 1, nullptr));
  c.AddPostArguments(L"f", path.c_str(), 1);
  ImportPatch patch("KERNEL32.dll", "GetFileSize", reinterpret_cast<void*>(&FiveThousand));
  ASSERT_NE(nullptr, patch.original());
  EXPECT_EQ(0, c.Request(Url(ServerPorts().plain, "/r/mpshort").c_str(), 3, nullptr));
  EXPECT_EQ(static_cast<unsigned long>(ERROR_HANDLE_EOF), c.GetLastError());
  EXPECT_EQ(kora_test::ExpectedErrorText(ERROR_HANDLE_EOF), std::wstring(c.GetLastErrorInfo()));
  EXPECT_EQ(10u, kora_test::Body(c).size());
  EXPECT_FALSE(Recorded("mpshort").found) << "a request reached the server";
}

// The body block's allocations, counted at the DLL's imports: one block of
// the measured size, and when parts come out longer than measured (files
// that grew: the size query answers 0 for files of 1024 bytes) a growth
// that doubles, so a body of many such parts grows a few times, not once
// per part.
long g_localAllocs = 0;
long g_localReAllocs = 0;
void* g_realLocalAlloc = nullptr;
void* g_realLocalReAlloc = nullptr;
HLOCAL WINAPI CountLocalAlloc(UINT flags, SIZE_T n) {
  ++g_localAllocs;
  return reinterpret_cast<HLOCAL(WINAPI*)(UINT, SIZE_T)>(g_realLocalAlloc)(flags, n);
}
HLOCAL WINAPI CountLocalReAlloc(HLOCAL h, SIZE_T n, UINT flags) {
  ++g_localReAllocs;
  return reinterpret_cast<HLOCAL(WINAPI*)(HLOCAL, SIZE_T, UINT)>(g_realLocalReAlloc)(h, n, flags);
}
DWORD WINAPI Zero(HANDLE, LPDWORD high) {
  if (high) *high = 0;
  return 0;
}

TEST_F(Multipart, BodyBlockIsSizedOnceAndGrowsGeometrically) {
  const int kFiles = 200;
  std::vector<std::wstring> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back(Write(L"grow" + std::to_wstring(i) + L".kupload", std::string(1024, '\x01')));
  const struct {
    const char* what;
    std::function<void(Probe&)> add;
    bool grown;  // whether parts come out longer than measured
    size_t parts;
    long mostReAllocs;
  } rows[] = {
      {"2000 text parts, measured exactly",
       [](Probe& p) { for (int i = 0; i < 2000; ++i) p.AddPostArguments(L"t", L"value"); },
       false, 2000, 0},
      {"200 files each 1024 bytes longer than measured",
       [&](Probe& p) { for (const std::wstring& f : paths) p.AddPostArguments(L"f", f.c_str(), 1); },
       true, kFiles, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Probe p;
    row.add(p);
    std::unique_ptr<ImportPatch> size;
    if (row.grown) size.reset(new ImportPatch("KERNEL32.dll", "GetFileSize", reinterpret_cast<void*>(&Zero)));
    unsigned char* data = nullptr;
    unsigned long n = 0;
    {
      ImportPatch alloc("KERNEL32.dll", "LocalAlloc", reinterpret_cast<void*>(&CountLocalAlloc));
      ImportPatch realloc("KERNEL32.dll", "LocalReAlloc", reinterpret_cast<void*>(&CountLocalReAlloc));
      ASSERT_NE(nullptr, alloc.original());
      ASSERT_NE(nullptr, realloc.original());
      g_realLocalAlloc = alloc.original();
      g_realLocalReAlloc = realloc.original();
      g_localAllocs = g_localReAllocs = 0;
      n = p.AllocMultiPartsFormData(data, kora_test::Widen(kBoundary).c_str());
    }
    ASSERT_NE(nullptr, data);
    const std::string body(reinterpret_cast<char*>(data), n);
    p.FreeMultiPartsFormData(data);
    EXPECT_EQ(1, g_localAllocs);
    EXPECT_LE(g_localReAllocs, row.mostReAllocs);
    EXPECT_EQ(row.parts + 1, Occurrences(body, "--" + kBoundary));
    if (row.grown) {
      EXPECT_EQ(static_cast<size_t>(kFiles) * 1024, Occurrences(body, "\x01"));
    }
  }
}

}  // namespace

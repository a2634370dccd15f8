// GenericHTTPClient without a server: URL splitting, argument lists and
// their URL-encoded bodies, multipart bodies byte for byte, media types from
// the registry, error texts, connection failures, copies.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "http/error_text.h"
#include "http/import_patch.h"
#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;
using TCommon::TBuffer;

namespace {

// Reaches the protected members.
class Probe : public GenericHTTPClient {
 public:
  using GenericHTTPClient::AllocMultiPartsFormData;
  using GenericHTTPClient::FreeMultiPartsFormData;
  using GenericHTTPClient::GetContentType;
  using GenericHTTPClient::GetMultiPartsFormDataLength;
  using GenericHTTPClient::GetPostArguments;
  using GenericHTTPClient::Response;
  using GenericHTTPClient::ResponseOfBytes;
  using GenericHTTPClient::_ParseURL;

  std::string UrlEncoded() {
    TBuffer body;
    unsigned long n = GetPostArguments(body);
    EXPECT_EQ(n, body.GetLength());
    return std::string(reinterpret_cast<const char*>(body.GetData()), body.GetLength());
  }

  std::string Multipart() {
    unsigned char* data = nullptr;
    unsigned long n = AllocMultiPartsFormData(data, kBoundary);
    EXPECT_NE(data, nullptr);
    std::string s(reinterpret_cast<const char*>(data), n);
    FreeMultiPartsFormData(data);
    EXPECT_EQ(data, nullptr);
    return s;
  }

  // Records the thread's current last-error value through the one path that
  // takes it as it stands: reading without a request handle.
  void RecordError(DWORD code) {
    unsigned char buf[4];
    ::SetLastError(code);
    EXPECT_EQ(ResponseOfBytes(buf, sizeof(buf)), 0u);
  }

  static constexpr const wchar_t* kBoundary = L"--MULTI-PARTS-FORM-DATA-BOUNDARY";
};

std::string Narrow(UINT codePage, const std::wstring& w) {
  int n = WideCharToMultiByte(codePage, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(codePage, 0, w.c_str(), static_cast<int>(w.size()), &s[0], n, nullptr,
                      nullptr);
  return s;
}
std::string Utf8(const std::wstring& w) { return Narrow(CP_UTF8, w); }
std::string Ansi(const std::wstring& w) { return Narrow(CP_ACP, w); }

// Runs each case on a fresh client: its arguments added, then check.
template <typename Cases, typename Check>
void EachCase(const Cases& cases, Check check) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Probe p;
    c.add(p);
    check(p, c);
  }
}

const std::string kDelim = "----MULTI-PARTS-FORM-DATA-BOUNDARY\r\n";
const std::string kClosing = "----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n";

std::string TextPart(const std::string& name, const std::string& value) {
  return kDelim + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

std::string FilePart(const std::string& field, const std::string& file, const std::string& type,
                     const std::string& content) {
  return kDelim + "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
}

using kora_test::ExpectedErrorText;
using kora_test::FallbackText;
using kora_test::NetmsgText;
using kora_test::SystemText;
using kora_test::WininetText;

// A directory of the test's own under the temporary directory, removed with
// its files afterwards.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"korautils_http_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempDir() {
    for (const std::wstring& f : files_) DeleteFileW(f.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring Write(const std::wstring& name, const std::string& bytes) {
    std::wstring p = path_ + L"\\" + name;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
    files_.push_back(p);
    return p;
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// Registry keys of this suite alone under HKEY_CLASSES_ROOT of the test
// prefix (other suites keep extensions of their own), removed afterwards.
const wchar_t kOwnType[] = L"application/x-kuoff-test";

std::string OwnTypeUtf8() { return "application/x-kuoff-test"; }

class RegistryTypes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetType(L".kuoff", kOwnType, -1);
    CreateKey(L".kuoffnovalue");
    SetType(L".kuofflong", std::wstring(600, L'l').c_str(), -1);   // 1202 bytes
    SetType(L".kuoff511", std::wstring(511, L'm').c_str(), -1);    // 1024 bytes
    // No terminator, and a type that no reader completes with one (the type
    // is not examined).
    SetType(L".kuoffbare", L"ab", 2 * sizeof(wchar_t), REG_BINARY);
  }
  static void TearDownTestSuite() {
    for (const wchar_t* k :
         {L".kuoff", L".kuoffnovalue", L".kuofflong", L".kuoff511", L".kuoffbare"})
      RegDeleteKeyW(HKEY_CLASSES_ROOT, k);
  }
  static void CreateKey(const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // bytes -1: the text with its terminator.
  static void SetType(const wchar_t* name, const wchar_t* value, int bytes, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    DWORD size = bytes < 0 ? static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))
                           : static_cast<DWORD>(bytes);
    EXPECT_EQ(RegSetValueExW(key, L"Content Type", 0, type,
                             reinterpret_cast<const BYTE*>(value), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

// --- A new object ------------------------------------------------------------

TEST(HttpClientObject, NewObjectHoldsNothing) {
  Probe c;
  EXPECT_EQ(c.GetLastError(), 0u);
  ASSERT_NE(c.GetLastErrorInfo(), nullptr);
  EXPECT_STREQ(c.GetLastErrorInfo(), L"");
  EXPECT_STREQ(c.QueryHTTPResponseHeader(), L"");
  EXPECT_EQ(c.GetStatusCode(), 0);
  unsigned long len = 77;
  EXPECT_EQ(c.QueryHTTPResponse(&len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(c.Close(), 1);
  EXPECT_EQ(c.Close(), 1);
}

// --- URL splitting ------------------------------------------------------------

struct UrlCase {
  const wchar_t* url;
  const wchar_t* scheme;
  const wchar_t* host;
  unsigned long port;
  const wchar_t* path;
};

TEST(HttpClientUrl, SplitsEveryShape) {
  const UrlCase cases[] = {
      {L"srv/a/b?x=1", L"http", L"srv", 80, L"/a/b?x=1"},
      {L"srv:8080/x", L"http", L"srv", 8080, L"/x"},
      {L"http://srv/x", L"http", L"srv", 80, L"/x"},
      {L"https://srv:8443/x", L"https", L"srv", 8443, L"/x"},
      {L"https://srv", L"https", L"srv", 443, L""},
      {L"HTTPS://srv/x", L"HTTPS", L"srv", 443, L"/x"},  // schemes compare without case
      {L"Https://srv", L"Https", L"srv", 443, L""},
      {L"HTTP://srv/x", L"HTTP", L"srv", 80, L"/x"},
      {L"ftp://srv/x", L"ftp", L"srv", 80, L"/x"},
      {L"https://srv:/x", L"https", L"srv", 0, L"/x"},
      {L"http://srv/p?q=1&r=a:b#frag", L"http", L"srv", 80, L"/p?q=1&r=a:b#frag"},
      {L"http://srv:70000/x", L"http", L"srv", 70000, L"/x"},
      {L"http://srv: +42/x", L"http", L"srv", 42, L"/x"},       // _wtol rules
      {L"http://srv:12ab/x", L"http", L"srv", 12, L"/x"},
      {L"http://srv:-1/x", L"http", L"srv", 0xFFFFFFFFul, L"/x"},
      {L"http://user:pw@srv/x", L"http", L"user", 0, L"/x"},    // no user names
      {L"http://user:8pw@srv/x", L"http", L"user", 8, L"/x"},
      // The first ':' of the whole text decides, even inside a query.
      {L"srv/p?u=http://x/y", L"srv/p?u=http", L"x", 80, L"/y"},
      {L"srv/p?u=a:b/c", L"http", L"srv", 80, L"/p?u=a:b/c"},
      // Texts that stop early: nothing is read past their end.
      {L"", L"http", L"", 80, L""},
      {L"http:", L"http", L"http", 0, L""},
      {L":", L"http", L"", 0, L""},
      {L":/", L"", L"", 80, L""},
      {L"x:/", L"x", L"", 80, L""},
      {L"x:/a", L"x", L"", 80, L""},
      {L"http://", L"http", L"", 80, L""},
      {L"https://", L"https", L"", 443, L""},
      {L"https:///x", L"https", L"", 443, L"/x"},
      {L"http:x", L"http", L"http", 0, L""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "url " << testing::PrintToString(std::wstring(c.url)));
    Probe p;
    wchar_t scheme[1024], host[1024], path[1024];
    std::fill_n(scheme, 1024, L'#');
    std::fill_n(host, 1024, L'#');
    std::fill_n(path, 1024, L'#');
    unsigned long port = 12345;
    p._ParseURL(c.url, scheme, host, port, path);
    EXPECT_STREQ(scheme, c.scheme);
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_STREQ(path, c.path);
  }
}

// Each part lives in a buffer of 1024 units: 1023 characters fit, a longer
// part is cut and never written past the buffer.
TEST(HttpClientUrl, LongPartsStayInTheirBuffers) {
  const std::wstring n1023(1023, L'a'), n1024(1024, L'a'), n3000(3000, L'a');
  struct Case {
    std::wstring url;
    size_t scheme, host, path;
  } cases[] = {
      {n1023 + L"://h/p", 1023, 1, 2},
      {L"http://" + n1023 + L"/p", 4, 1023, 2},
      {L"http://h/" + std::wstring(1022, L'p'), 4, 1, 1023},
      {n1024 + L"://h/p", 1023, 1, 2},
      {L"http://" + n3000 + L"/p", 4, 1023, 2},
      {L"http://h/" + n3000, 4, 1, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.size());
    Probe p;
    std::vector<wchar_t> scheme(1030, L'#'), host(1030, L'#'), path(1030, L'#');
    unsigned long port = 0;
    p._ParseURL(c.url.c_str(), scheme.data(), host.data(), port, path.data());
    EXPECT_EQ(wcslen(scheme.data()), c.scheme);
    EXPECT_EQ(wcslen(host.data()), c.host);
    EXPECT_EQ(wcslen(path.data()), c.path);
    for (size_t i = 1024; i < 1030; ++i) {
      EXPECT_EQ(scheme[i], L'#');
      EXPECT_EQ(host[i], L'#');
      EXPECT_EQ(path[i], L'#');
    }
  }
}

// Request refuses a part of 1024 characters or more before connecting, and
// takes one of 1023 (which then fails only at the missing server).
TEST(HttpClientUrl, RequestRefusesPartsOf1024Characters) {
  const std::wstring a1023(1023, L'a'), a1024(1024, L'a');
  const std::wstring p1023 = L"/" + std::wstring(1022, L'p');
  const std::wstring p1024 = L"/" + std::wstring(1023, L'p');
  const std::wstring port1023 = std::wstring(1022, L'0') + L"1";
  const std::wstring port1024 = std::wstring(1023, L'0') + L"1";
  struct Case {
    std::wstring url;
    bool refused;
  } cases[] = {
      {a1024 + L"://127.0.0.1:1/", true},
      {L"http://" + a1024 + L"/", true},
      {L"http://127.0.0.1:" + port1024 + L"/", true},
      {L"http://127.0.0.1:1" + p1024, true},
      {a1023 + L"://127.0.0.1:1/", false},
      {L"http://127.0.0.1:" + port1023 + L"/", false},
      {L"http://127.0.0.1:1" + p1023, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.url.substr(0, 40)));
    Probe p;
    EXPECT_EQ(p.Request(c.url.c_str(), GenericHTTPClient::RequestMethodGet, L"korautils-test"), 0);
    if (c.refused) {
      EXPECT_EQ(p.GetLastError(), static_cast<unsigned long>(ERROR_INTERNET_INVALID_URL));
    } else {
      EXPECT_NE(p.GetLastError(), static_cast<unsigned long>(ERROR_INTERNET_INVALID_URL));
      EXPECT_NE(p.GetLastError(), 0u);
    }
    EXPECT_STRNE(p.GetLastErrorInfo(), L"");
  }
}

TEST(HttpClientUrl, MethodAndArgumentTypeFromIntegers) {
  const struct {
    int n;
    int expected;
  } cases[] = {{INT_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 7}, {INT_MAX, INT_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(static_cast<int>(GenericHTTPClient::GetMethod(c.n)), c.expected);
    EXPECT_EQ(static_cast<int>(GenericHTTPClient::GetPostArgumentType(c.n)), c.expected);
  }
}

// --- URL-encoded bodies ---------------------------------------------------------

TEST(HttpClientArguments, UrlEncodedBodies) {
  unsigned char bytes[] = {0x01, 0x02};
  const std::wstring longName(200, L'N');
  const struct {
    const char* what;
    std::function<void(Probe&)> add;
    std::string body;
  } cases[] = {
      {"none", [](Probe&) {}, ""},
      {"two texts", [](Probe& p) { p.AddPostArguments(L"a", L"1"); p.AddPostArguments(L"b", L"2"); },
       "a=1&b=2"},
      {"nothing escaped", [](Probe& p) { p.AddPostArguments(L"q", L"x y&z"); }, "q=x y&z"},
      {"more unescaped", [](Probe& p) { p.AddPostArguments(L"k+%", L"a=b\r\n%20"); },
       "k+%=a=b\r\n%20"},
      {"empty name", [](Probe& p) { p.AddPostArguments(L"", L"v"); }, "=v"},
      {"null name", [](Probe& p) { p.AddPostArguments(nullptr, L"v"); }, "=v"},
      {"empty value", [](Probe& p) { p.AddPostArguments(L"n", L""); }, "n="},
      {"null value", [](Probe& p) { p.AddPostArguments(L"n", static_cast<const wchar_t*>(nullptr)); },
       "n="},
      {"number all ones", [](Probe& p) { p.AddPostArguments(L"n", 4294967295ul); }, "n=-1"},
      {"number 0", [](Probe& p) { p.AddPostArguments(L"n", 0ul); }, "n=0"},
      {"number 2^31", [](Probe& p) { p.AddPostArguments(L"n", 2147483648ul); }, "n=-2147483648"},
      {"file first", [](Probe& p) { p.AddPostArguments(L"f", L"C:\\x.txt", 1); p.AddPostArguments(L"a", L"1"); },
       "&a=1"},
      {"file between",
       [](Probe& p) {
         p.AddPostArguments(L"a", L"1");
         p.AddPostArguments(L"f", L"C:\\x.txt", 1);
         p.AddPostArguments(L"b", L"2");
       },
       "a=1&&b=2"},
      {"file last", [](Probe& p) { p.AddPostArguments(L"a", L"1"); p.AddPostArguments(L"f", L"C:\\x", 1); },
       "a=1&"},
      {"binary then text",
       [&](Probe& p) { p.AddPostArguments(L"n", bytes, 2); p.AddPostArguments(L"a", L"1"); },
       std::string("\x01\x02&a=1")},
      {"empty binary",
       [](Probe& p) {
         p.AddPostArguments(L"n", static_cast<unsigned char*>(nullptr), 5);
         p.AddPostArguments(L"a", L"1");
       },
       "&a=1"},
      {"same name twice", [](Probe& p) { p.AddPostArguments(L"a", L"1"); p.AddPostArguments(L"a", L"2"); },
       "a=1&a=2"},
      {"200-character name", [&](Probe& p) { p.AddPostArguments(longName.c_str(), L"v"); },
       std::string(200, 'N') + "=v"},
      // Whatever the system code page: the body holds the code page's bytes,
      // counted as bytes.
      {"outside ASCII",
       [](Probe& p) { p.AddPostArguments(L"\u540d", L"\u4e2d\u6587 \u00e9"); },
       Ansi(L"\u540d") + "=" + Ansi(L"\u4e2d\u6587 \u00e9")},
  };
  EachCase(cases, [](Probe& p, const auto& c) { EXPECT_EQ(p.UrlEncoded(), c.body); });
}

TEST(HttpClientArguments, BodyReplacesBufferAndListSurvives) {
  Probe p;
  p.AddPostArguments(L"a", L"1");
  unsigned char old[] = {'z', 'z', 'z'};
  TBuffer body(old, 3);
  EXPECT_EQ(p.GetPostArguments(body), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body.GetData()), body.GetLength()), "a=1");
  EXPECT_EQ(p.UrlEncoded(), "a=1");  // reading does not consume the list
  p.InitilizePostArguments();
  EXPECT_EQ(p.UrlEncoded(), "");
  p.AddPostArguments(L"b", L"2");
  EXPECT_EQ(p.UrlEncoded(), "b=2");
}

TEST(HttpClientArguments, CallerDataMayGoRightAfterAdding) {
  Probe p;
  std::vector<unsigned char> bytes = {'x', 'y'};
  std::wstring name = L"n", value = L"v";
  p.AddPostArguments(name.c_str(), value.c_str());
  p.AddPostArguments(L"b", bytes.data(), 2);
  name.assign(L"changed");
  value.assign(L"changed");
  bytes.assign({'Q', 'Q'});
  EXPECT_EQ(p.UrlEncoded(), "n=v&xy");
}

// --- Copies ------------------------------------------------------------------------

TEST(HttpClientCopies, CopiesOwnTheirArguments) {
  Probe a;
  a.AddPostArguments(L"a", L"1");
  a.AddPostArguments(L"b", 2ul);
  a.RecordError(0x000ABCDE);

  {
    Probe b(a);
    EXPECT_EQ(b.UrlEncoded(), "a=1&b=2");
    EXPECT_EQ(b.GetLastError(), a.GetLastError());
    EXPECT_STREQ(b.GetLastErrorInfo(), a.GetLastErrorInfo());
    EXPECT_NE(b.GetLastErrorInfo(), a.GetLastErrorInfo());
    b.InitilizePostArguments();
    b.AddPostArguments(L"c", L"3");
    EXPECT_EQ(b.UrlEncoded(), "c=3");
    EXPECT_EQ(a.UrlEncoded(), "a=1&b=2");
  }  // b's list goes; a's stays
  EXPECT_EQ(a.UrlEncoded(), "a=1&b=2");

  Probe c;
  c.AddPostArguments(L"x", L"9");
  c.AddPostArguments(L"y", L"8");
  c.AddPostArguments(L"z", L"7");
  c = a;
  EXPECT_EQ(c.UrlEncoded(), "a=1&b=2");
  EXPECT_EQ(c.GetLastError(), 0x000ABCDEu);
  c.AddPostArguments(L"d", L"4");
  a.InitilizePostArguments();
  EXPECT_EQ(c.UrlEncoded(), "a=1&b=2&d=4");
  EXPECT_EQ(a.UrlEncoded(), "");

  Probe empty;
  c = empty;
  EXPECT_EQ(c.UrlEncoded(), "");
  EXPECT_EQ(c.GetLastError(), 0u);
  EXPECT_STREQ(c.GetLastErrorInfo(), L"");
}

TEST(HttpClientCopies, SelfAssignmentChangesNothing) {
  Probe a;
  a.AddPostArguments(L"a", L"1");
  unsigned char bytes[] = {'b', 'y'};
  a.AddPostArguments(L"b", bytes, 2);
  a.RecordError(ERROR_FILE_NOT_FOUND);
  const std::wstring text = a.GetLastErrorInfo();
  GenericHTTPClient& self = a;
  static_cast<GenericHTTPClient&>(a) = self;
  EXPECT_EQ(a.UrlEncoded(), "a=1&by");
  EXPECT_EQ(a.GetLastError(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(std::wstring(a.GetLastErrorInfo()), text);
}

// --- Multipart bodies ---------------------------------------------------------------

TEST(HttpClientMultipart, TextPartsByteForByte) {
  {
    Probe p;
    p.AddPostArguments(L"a", L"1");
    std::string body = p.Multipart();
    EXPECT_EQ(body.size(), 121u);
    EXPECT_EQ(body,
              "----MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
              "Content-Disposition: form-data; name=\"a\"\r\n"
              "\r\n"
              "1\r\n"
              "----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n");
  }
  const struct {
    const char* what;
    std::function<void(Probe&)> add;
    std::string body;
  } cases[] = {
      {"empty list", [](Probe&) {}, kClosing},
      {"empty value", [](Probe& p) { p.AddPostArguments(L"n", L""); }, TextPart("n", "") + kClosing},
      {"empty name", [](Probe& p) { p.AddPostArguments(nullptr, L"v"); }, TextPart("", "v") + kClosing},
      {"number", [](Probe& p) { p.AddPostArguments(L"n", 4294967295ul); }, TextPart("n", "-1") + kClosing},
      {"UTF-8 texts", [](Probe& p) { p.AddPostArguments(L"\u540d", L"\u4e2d \u00e9\r\n"); },
       TextPart(Utf8(L"\u540d"), Utf8(L"\u4e2d \u00e9\r\n")) + kClosing},
      {"two in order", [](Probe& p) { p.AddPostArguments(L"a", L"1"); p.AddPostArguments(L"a", L"2"); },
       TextPart("a", "1") + TextPart("a", "2") + kClosing},
  };
  EachCase(cases, [](Probe& p, const auto& c) { EXPECT_EQ(p.Multipart(), c.body); });
  Probe p;
  unsigned char* data = nullptr;
  EXPECT_EQ(p.AllocMultiPartsFormData(data, Probe::kBoundary), 38u);
  ASSERT_NE(data, nullptr);
  // A block handed in again is released and replaced.
  p.AddPostArguments(L"a", L"1");
  EXPECT_EQ(p.AllocMultiPartsFormData(data, Probe::kBoundary), 121u);
  p.FreeMultiPartsFormData(data);
  EXPECT_EQ(data, nullptr);
  p.FreeMultiPartsFormData(data);  // null: nothing to do
}

// A text part of 8191 bytes fits the usual part buffer; longer values are
// sent whole all the same.
TEST(HttpClientMultipart, LongTextPartsAreSentWhole) {
  const size_t framing = TextPart("t", "").size();  // 82 bytes around the value
  for (size_t partSize : {size_t(8191), size_t(8192), size_t(8193), size_t(20000),
                          size_t(300000)}) {
    SCOPED_TRACE(partSize);
    const std::string value(partSize - framing, 'v');
    Probe p;
    p.AddPostArguments(L"t", std::wstring(value.begin(), value.end()).c_str());
    p.AddPostArguments(L"u", L"after");
    const std::string expected = TextPart("t", value) + TextPart("u", "after") + kClosing;
    EXPECT_EQ(TextPart("t", value).size(), partSize);
    EXPECT_EQ(p.Multipart(), expected);
  }
  // A long name in the part header too.
  Probe p;
  const std::string name(10000, 'n');
  p.AddPostArguments(std::wstring(name.begin(), name.end()).c_str(), L"1");
  EXPECT_EQ(p.Multipart(), TextPart(name, "1") + kClosing);
}

TEST_F(RegistryTypes, FileAndBinaryParts) {
  TempDir dir;
  const std::wstring three = dir.Write(L"x.kuoff", "abc");
  const std::wstring empty = dir.Write(L"empty.kuoff", "");
  const std::wstring missing = dir.path() + L"\\missing.kuoff";
  unsigned char bytes[] = {0x00, 0xFF, '\r', '\n', 'z'};
  const std::string raw(reinterpret_cast<char*>(bytes), sizeof(bytes));
  Probe types;
  const std::string jpg = Utf8(types.GetContentType(L"p.jpg"));
  const std::string dflt = "application/octet-stream";

  const struct {
    const char* what;
    std::function<void(Probe&)> add;
    std::string body;
  } cases[] = {
      {"3-byte file", [&](Probe& p) { p.AddPostArguments(L"f", three.c_str(), 1); },
       FilePart("f", "x.kuoff", OwnTypeUtf8(), "abc") + kClosing},
      {"empty file", [&](Probe& p) { p.AddPostArguments(L"f", empty.c_str(), 1); },
       FilePart("f", "empty.kuoff", OwnTypeUtf8(), "") + kClosing},
      {"binary photo&p.jpg", [&](Probe& p) { p.AddPostArguments(L"photo&p.jpg", bytes, sizeof(bytes)); },
       FilePart("photo", "p.jpg", jpg, raw) + kClosing},
      {"binary p.jpg", [&](Probe& p) { p.AddPostArguments(L"p.jpg", bytes, sizeof(bytes)); },
       FilePart("jpg", "p.jpg", jpg, raw) + kClosing},
      {"binary blob", [&](Probe& p) { p.AddPostArguments(L"blob", bytes, sizeof(bytes)); },
       FilePart("", "blob", dflt, raw) + kClosing},
      {"binary a&b&c.kuoff", [&](Probe& p) { p.AddPostArguments(L"a&b&c.kuoff", bytes, 1); },
       FilePart("a", "b&c.kuoff", OwnTypeUtf8(), std::string(1, '\0')) + kClosing},
      {"empty binary", [&](Probe& p) { p.AddPostArguments(L"e&e.kuoff", static_cast<unsigned char*>(nullptr), 0); },
       FilePart("e", "e.kuoff", OwnTypeUtf8(), "") + kClosing},
      {"mixed order",
       [&](Probe& p) {
         p.AddPostArguments(L"a", L"1");
         p.AddPostArguments(L"f", three.c_str(), 1);
         p.AddPostArguments(L"blob", bytes, 2);
       },
       TextPart("a", "1") + FilePart("f", "x.kuoff", OwnTypeUtf8(), "abc") +
           FilePart("", "blob", dflt, raw.substr(0, 2)) + kClosing},
  };
  EachCase(cases, [](Probe& p, const auto& c) { EXPECT_EQ(p.Multipart(), c.body); });

  // A file that cannot be opened gives no body, with its error recorded.
  Probe p;
  p.AddPostArguments(L"f", missing.c_str(), 1);
  p.AddPostArguments(L"a", L"1");
  unsigned char* data = nullptr;
  EXPECT_EQ(p.AllocMultiPartsFormData(data, Probe::kBoundary), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(p.GetLastError(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
}

// Header lines longer than the usual slack of a part buffer (a long field
// or file name) are sent whole with the content behind them.
TEST_F(RegistryTypes, LongHeaderLinesAreSentWhole) {
  TempDir dir;
  const std::wstring file = dir.Write(L"x.kuoff", "abc");
  const std::string field(9000, 'f');
  const std::wstring wfield(field.begin(), field.end());
  Probe p;
  p.AddPostArguments(wfield.c_str(), file.c_str(), 1);
  unsigned char bytes[] = {'1', '2'};
  p.AddPostArguments((wfield + L"&n.kuoff").c_str(), bytes, 2);
  EXPECT_EQ(p.Multipart(), FilePart(field, "x.kuoff", OwnTypeUtf8(), "abc") +
                               FilePart(field, "n.kuoff", OwnTypeUtf8(), "12") + kClosing);
}

// The file holds more bytes than its size said when it was read (3000
// against 10, the size query answering for a file that grows between its
// size and its reading): at most one more piece of 1024 bytes is sent, and
// the body stays within its block even behind a long header.
DWORD WINAPI TenBytes(HANDLE, LPDWORD high) {
  if (high) *high = 0;
  return 10;
}

TEST_F(RegistryTypes, FileLargerThanItsSizeStaysWithinTheBody) {
  TempDir dir;
  std::string head(3000, '\0');
  for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<char>('A' + i % 26);
  const std::wstring path = dir.Write(L"big.kuoff", head);
  kora_test::ImportPatch patch("KERNEL32.dll", "GetFileSize", reinterpret_cast<void*>(&TenBytes));
  ASSERT_NE(patch.original(), nullptr);

  for (size_t nameLength : {size_t(1), size_t(7000)}) {
    SCOPED_TRACE(nameLength);
    const std::string field(nameLength, 'f');
    Probe p;
    p.AddPostArguments(std::wstring(field.begin(), field.end()).c_str(), path.c_str(), 1);
    // The length says the body of the size read; the body then holds what
    // the file gave.
    EXPECT_EQ(p.GetMultiPartsFormDataLength(),
              (FilePart(field, "big.kuoff", OwnTypeUtf8(), head.substr(0, 10)) + kClosing).size());
    EXPECT_EQ(p.Multipart(),
              FilePart(field, "big.kuoff", OwnTypeUtf8(), head.substr(0, 1024)) + kClosing);
  }
}

// GetMultiPartsFormDataLength says the length of the body that
// AllocMultiPartsFormData then builds, and 0 when none can be built.
TEST_F(RegistryTypes, BodyLengthIsTheBodysOwn) {
  TempDir dir;
  const std::wstring file = dir.Write(L"x.kuoff", std::string(100, 'x'));
  unsigned char bytes[50] = {};
  const struct {
    const char* what;
    std::function<void(Probe&)> add;
  } cases[] = {
      {"empty", [](Probe&) {}},
      {"text", [](Probe& p) { p.AddPostArguments(L"a", L"1"); }},
      {"long UTF-8 text", [](Probe& p) { p.AddPostArguments(L"\u00e9", std::wstring(9000, L'\u20ac').c_str()); }},
      {"escaped name", [](Probe& p) { p.AddPostArguments(L"a\"\r\nb", L"1"); }},
      {"binary", [&](Probe& p) { p.AddPostArguments(L"b&c\".kuoff", bytes, 50); }},
      {"file", [&](Probe& p) { p.AddPostArguments(L"f", file.c_str(), 1); }},
      {"all",
       [&](Probe& p) {
         p.AddPostArguments(L"a", L"1");
         p.AddPostArguments(L"b", bytes, 50);
         p.AddPostArguments(L"f", file.c_str(), 1);
       }},
  };
  EachCase(cases, [](Probe& p, const auto&) {
    EXPECT_EQ(p.GetMultiPartsFormDataLength(), p.Multipart().size());
  });

  // No body: a file that cannot be opened (this used to count 0xFFFFFFFF +
  // 6144, wrapped to 6143).
  Probe missing;
  missing.AddPostArguments(L"a", L"1");
  missing.AddPostArguments(L"f", L"C:\\no\\such.file", 1);
  EXPECT_EQ(missing.GetMultiPartsFormDataLength(), 0u);
}

// A file of 4 GiB or more has no body (its size used to count its low 32
// bits only): the size query answers 4 GiB + 10 for a 3-byte file.
DWORD WINAPI FourGiBAndTen(HANDLE, LPDWORD high) {
  if (high) *high = 1;
  return 10;
}

TEST_F(RegistryTypes, FileOf4GiBHasNoBodyLength) {
  TempDir dir;
  const std::wstring path = dir.Write(L"x.kuoff", "abc");
  kora_test::ImportPatch patch("KERNEL32.dll", "GetFileSize", reinterpret_cast<void*>(&FourGiBAndTen));
  ASSERT_NE(patch.original(), nullptr);
  Probe p;
  p.AddPostArguments(L"f", path.c_str(), 1);
  EXPECT_EQ(p.GetMultiPartsFormDataLength(), 0u);
  unsigned char* data = nullptr;
  EXPECT_EQ(p.AllocMultiPartsFormData(data, Probe::kBoundary), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(p.GetLastError(), static_cast<unsigned long>(ERROR_FILE_TOO_LARGE));
}

// --- Media types -----------------------------------------------------------------

TEST_F(RegistryTypes, ContentTypeFromTheRegistry) {
  const std::wstring dflt = L"application/octet-stream";
  const struct {
    const wchar_t* path;
    std::wstring type;
  } cases[] = {
      {L"C:\\t\\x.kuoff", kOwnType},
      {L"x.KUOFF", kOwnType},             // key names ignore case
      {L"a.b.kuoff", kOwnType},           // the last '.'
      {L".kuoff", kOwnType},              // no '.' after index 0: the whole text
      {L"C:\\a.kuoff\\file", dflt},         // key ".kuoff\file"
      {L"blob", dflt},
      {L"", dflt},
      {nullptr, dflt},
      {L"x.kuoffnovalue", dflt},            // key without the value
      {L"x.kuofflong", dflt},               // value over 1024 bytes
      {L"x.kuoff511", std::wstring(511, L'm')},  // exactly 1024 bytes with terminator
      {L"x.kuoff", kOwnType},
      {L"x.kuoffbare", L"ab"},              // stored without terminator, after a longer one
  };
  Probe p;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path ? c.path : L"(null)")));
    EXPECT_EQ(std::wstring(p.GetContentType(c.path)), c.type);
  }
}

// Each thread has a buffer of its own: another thread's lookup does not
// overwrite a result this thread still holds.
TEST_F(RegistryTypes, ContentTypeBufferPerThread) {
  struct Shared {
    HANDLE first, second;
    const wchar_t* other;
  } s = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr),
         nullptr};
  Probe p;
  const wchar_t* mine = p.GetContentType(L"x.kuoff");
  struct Other {
    static DWORD WINAPI Run(void* arg) {
      Shared* s = static_cast<Shared*>(arg);
      Probe q;
      s->other = q.GetContentType(L"blob");
      SetEvent(s->first);
      WaitForSingleObject(s->second, INFINITE);  // keep the thread (and its buffer) alive
      return 0;
    }
  };
  HANDLE t = CreateThread(nullptr, 0, &Other::Run, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  WaitForSingleObject(s.first, INFINITE);
  EXPECT_STREQ(mine, kOwnType);
  EXPECT_STREQ(s.other, L"application/octet-stream");
  EXPECT_NE(mine, s.other);
  SetEvent(s.second);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(s.first);
  CloseHandle(s.second);
  // Valid until this thread's next call, which reuses the buffer.
  EXPECT_EQ(p.GetContentType(L"blob"), mine);
}

// --- Errors ---------------------------------------------------------------------------

TEST(HttpClientErrors, UnknownCodesGiveTheFallbackWords) {
  for (DWORD code : {0x000ABCDEu, 0x20001234u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(SystemText(code) + NetmsgText(code) + WininetText(code), L"")
        << "a table knows this code";
    Probe p;
    p.RecordError(code);
    EXPECT_EQ(p.GetLastError(), code);
    EXPECT_EQ(std::wstring(p.GetLastErrorInfo()), FallbackText(code));
  }
}

TEST(HttpClientErrors, SystemTextKeepsItsLineEnding) {
  for (DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED)}) {
    SCOPED_TRACE(code);
    const std::wstring expected = SystemText(code);
    ASSERT_FALSE(expected.empty());
    Probe p;
    p.RecordError(code);
    EXPECT_EQ(p.GetLastError(), code);
    EXPECT_EQ(std::wstring(p.GetLastErrorInfo()), expected);
    EXPECT_EQ(expected.back(), L'\n');
  }
}

// Debugger output arrives as an exception that a vectored handler sees
// first: the wide text, or (on systems without the wide form) its ANSI copy.
std::wstring g_debugText;
LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->ExceptionCode == 0x4001000A && r->NumberParameters >= 2) {  // wide
    g_debugText.assign(reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]));
  } else if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2 &&
             g_debugText.empty()) {
    const char* a = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
    g_debugText.assign(a, a + strlen(a));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(HttpClientErrors, ErrorTextGoesToTheDebuggerOutput) {
  void* handler = AddVectoredExceptionHandler(1, CatchDebugOutput);
  ASSERT_NE(handler, nullptr);
  g_debugText.clear();
  Probe p;
  p.RecordError(0x000ABCDE);
  RemoveVectoredExceptionHandler(handler);
  // The ANSI copy may have lost the fixed words; the code is always there.
  EXPECT_NE(g_debugText.find(L"ErrorCode: 000abcde"), std::wstring::npos)
      << testing::PrintToString(g_debugText);
}

TEST(HttpClientErrors, ReadingWithoutARequestHandle) {
  Probe p;
  std::vector<unsigned char> header(64, 'h');
  unsigned long bodyLength = 99;
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(p.Response(header.data(), static_cast<unsigned long>(header.size()), bodyLength), 0);
  EXPECT_EQ(p.GetLastError(), static_cast<unsigned long>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(std::wstring(p.GetLastErrorInfo()), SystemText(ERROR_INVALID_HANDLE));
  EXPECT_EQ(bodyLength, 99u);                                  // nothing else changed
  EXPECT_EQ(header, std::vector<unsigned char>(64, 'h'));
  unsigned long len = 5;
  EXPECT_EQ(p.QueryHTTPResponse(&len), nullptr);
  EXPECT_EQ(len, 0u);

  unsigned char buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(p.ResponseOfBytes(buf, sizeof(buf)), 0u);
  EXPECT_EQ(p.GetLastError(), static_cast<unsigned long>(ERROR_INVALID_HANDLE));
}

// Nothing listens on port 1 of the loopback address. WinINet connects only
// when the request is sent, so Connect itself succeeds and Request fails.
TEST(HttpClientErrors, NothingListening) {
  Probe p;
  ASSERT_EQ(p.Connect(L"127.0.0.1", L"korautils-test", 1, nullptr, nullptr), 1);
  EXPECT_EQ(p.Close(), 1);
  EXPECT_EQ(p.Close(), 1);

  for (int method : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(method);
    Probe q;
    q.AddPostArguments(L"a", L"1");
    EXPECT_EQ(q.Request(L"http://127.0.0.1:1/x", method, nullptr), 0);
    EXPECT_EQ(q.GetLastError(), static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(std::wstring(q.GetLastErrorInfo()), ExpectedErrorText(ERROR_INTERNET_CANNOT_CONNECT));
    unsigned long len = 5;
    EXPECT_EQ(q.QueryHTTPResponse(&len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(q.Close(), 1);  // Request closed everything already
  }
}

// WinINet's own codes are in neither the system's table nor netmsg.dll's,
// but in wininet.dll's: a refused connection (12029) and the other common
// failures read as WinINet's words there, never as the fallback words.
TEST(HttpClientErrors, WinINetCodesReadWinINetsWords) {
  Probe q;
  EXPECT_EQ(q.Request(L"http://127.0.0.1:1/x", GenericHTTPClient::RequestMethodGet, nullptr), 0);
  ASSERT_EQ(q.GetLastError(), static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT));
  const std::wstring refused = q.GetLastErrorInfo();
  EXPECT_EQ(refused, WininetText(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_NE(refused, FallbackText(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_FALSE(refused.empty());

  // (Wine's wininet.dll lacks a few texts that Windows has, 12157 among
  // them; these three both have.)
  for (DWORD code : {ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_NAME_NOT_RESOLVED,
                     ERROR_INTERNET_INVALID_URL}) {
    SCOPED_TRACE(code);
    ASSERT_NE(WininetText(code), L"") << "wininet.dll has no text for this code";
    Probe p;
    p.RecordError(code);
    EXPECT_EQ(std::wstring(p.GetLastErrorInfo()), ExpectedErrorText(code));
    EXPECT_NE(std::wstring(p.GetLastErrorInfo()), FallbackText(code));
  }
}

// InternetConnectW refusing its arguments (no server name; Wine reports
// ERROR_INVALID_PARAMETER): 0 with that code and its words, and the root
// handle already closed, so nothing is left for Close.
TEST(HttpClientErrors, ConnectionRefusedByWinINet) {
  Probe p;
  EXPECT_EQ(p.Connect(nullptr, L"korautils-test", 80, nullptr, nullptr), 0);
  const DWORD code = p.GetLastError();
  EXPECT_NE(code, 0u);
  EXPECT_EQ(std::wstring(p.GetLastErrorInfo()), ExpectedErrorText(code));
  EXPECT_EQ(p.Close(), 1);
  // The object connects normally afterwards.
  EXPECT_EQ(p.Connect(L"127.0.0.1", L"korautils-test", 1, nullptr, nullptr), 1);
  EXPECT_EQ(p.Close(), 1);
}

// URLs of odd shapes reach no server and never crash.
TEST(HttpClientErrors, OddUrlsFailCleanly) {
  for (const wchar_t* url : {L"", L":", L":/", L"http:", L"http://", L"https://:1/",
                             L"http://127.0.0.1:65537/", L"http://127.0.0.1:-65535/"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(url)));
    Probe p;
    EXPECT_EQ(p.Request(url, GenericHTTPClient::RequestMethodGet, nullptr), 0);
    EXPECT_NE(p.GetLastError(), 0u);
    EXPECT_STRNE(p.GetLastErrorInfo(), L"");
  }
  Probe p;
  EXPECT_EQ(p.Request(nullptr, GenericHTTPClient::RequestMethodGet, nullptr), 0);
}

}  // namespace

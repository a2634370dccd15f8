// Faults injected under the value types (the allocation torture's scenarios,
// here through the shipped DLL's own imports): TString conversions,
// formatting and case mapping, TBuffer codecs, TArray and TStringPtrMap
// growth, the POST argument list and the multipart body with a file.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

#include <memory>
#include <string>

#include "injector/inject.h"
#include "injector/runner.h"
#include "korautils/httpclient.h"
#include "korautils/tarray.h"
#include "korautils/tbuffer.h"
#include "korautils/tstring.h"
#include "korautils/tstringptrmap.h"

using TCommon::GenericHTTPClient;
using TCommon::TArray;
using TCommon::TBuffer;
using TCommon::TString;
using TCommon::TStringPtrMap;

namespace {

const wchar_t kText[] =
    L"a wide text long enough to leave the inline buffer: 0123456789 \u00c4\u00d6\u00dc \u20ac";

std::string Or(const char* p) { return p ? std::string(p) : std::string("(null)"); }

std::string g_refUtf8, g_refAnsi, g_refUpper, g_refLower, g_refHex, g_refBase64;

void Strings(inject::Ctx& c) {
  TString s(kText);
  INJECT_CHECK(c, wcscmp(s.GetData(), kText) == 0 || s.IsEmpty());  // whole or nothing
  if (s.IsEmpty()) return;

  // A rendering is the whole text or null.
  const std::string utf8 = Or(s.GetUTF8());
  const std::string ansi = Or(s.GetAnsi());
  if (c.counting) {
    g_refUtf8 = utf8;
    g_refAnsi = ansi;
  }
  INJECT_CHECK(c, utf8 == g_refUtf8 || utf8 == "(null)");
  INJECT_CHECK(c, ansi == g_refAnsi || ansi == "(null)");

  // From UTF-8: true and the text, or false and the string unchanged.
  TString back(L"old");
  const bool put = back.UTF8Put(g_refUtf8.c_str());
  INJECT_CHECK(c, put ? wcscmp(back.GetData(), kText) == 0 : wcscmp(back.GetData(), L"old") == 0);

  // Format: the text and its length; -1 with the string unchanged or empty.
  TString f(L"before");
  const int n = f.Format(L"%s-%d-%s", L"x", 42, kText);
  const std::wstring formatted = std::wstring(L"x-42-") + kText;
  INJECT_CHECK(c, n >= 0 ? n == static_cast<int>(formatted.size()) && f.GetData() == formatted
                         : (wcscmp(f.GetData(), L"before") == 0 || f.IsEmpty()));

  // Case mapping: the mapped text, or the text as it was.
  TString u(s);
  u.MakeUpper();
  const std::string upper = Or(u.GetUTF8());
  if (c.counting) g_refUpper = upper;
  INJECT_CHECK(c, upper == g_refUpper || upper == g_refUtf8 || upper == "(null)");
  u.MakeLower();
  const std::string lower = Or(u.GetUTF8());
  INJECT_CHECK(c, lower == g_refLower || lower == upper || lower == "(null)" || c.counting);
  if (c.counting) g_refLower = lower;
  c.Note(utf8 + "|" + ansi + "|" + std::to_string(put) + "|" + std::to_string(n) + "|" + upper +
         "|" + lower);
}

void Buffers(inject::Ctx& c) {
  unsigned char bytes[300];
  for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  TBuffer b(bytes, sizeof bytes);
  if (b.GetLength() != sizeof bytes) {
    INJECT_CHECK(c, b.GetLength() == 0);  // its one block was refused
    return;
  }
  const std::string hex = Or(b.HexEncodeA());
  const std::string base64 = Or(b.Base64EncodeA());
  if (c.counting) {
    g_refHex = hex;
    g_refBase64 = base64;
  }
  INJECT_CHECK(c, hex == g_refHex || hex == "(null)");
  INJECT_CHECK(c, base64 == g_refBase64 || base64 == "(null)");
  // Each decoder: 1 and the bytes, or 0 and the old bytes.
  const unsigned char old[] = {1, 2, 3};
  for (int k = 0; k < 2; ++k) {
    TBuffer t(old, 3);
    if (t.GetLength() != 3) continue;
    const int ok = k == 0 ? t.HexDecode(g_refHex.c_str()) : t.Base64Decode(g_refBase64.c_str());
    INJECT_CHECK(c, ok ? t.GetLength() == sizeof bytes && memcmp(t.GetData(), bytes, sizeof bytes) == 0
                       : t.GetLength() == 3 && memcmp(t.GetData(), old, 3) == 0);
  }
  c.Note(hex.substr(0, 16) + "|" + base64.substr(0, 16));
}

char g_items[200];

void Collections(inject::Ctx& c) {
  TArray a;
  for (int i = 0; i < 100; ++i) {
    const int before = a.GetSize();
    const bool ok = a.Add(&g_items[i]);
    INJECT_CHECK(c, ok ? a.GetSize() == before + 1 && a.GetAt(before) == &g_items[i]
                       : a.GetSize() == before);
  }
  TStringPtrMap m(16);
  int stored = 0;
  for (int i = 0; i < 40; ++i) {
    const std::wstring key = L"key-" + std::to_wstring(i) +
                             (i % 3 ? L"" : L"-long-enough-to-leave-the-inline-buffer-0123456789");
    const bool ok = m.Insert(key.c_str(), &g_items[i]);
    stored += ok;
    INJECT_CHECK(c, ok ? m.Find(key.c_str(), false) == &g_items[i] : m.Find(key.c_str(), false) == nullptr);
  }
  INJECT_CHECK(c, m.GetSize() == stored);
  c.Note(std::to_string(a.GetSize()) + "|" + std::to_string(m.GetSize()));
}

class BodyClient : public GenericHTTPClient {
 public:
  using GenericHTTPClient::AllocMultiPartsFormData;
  using GenericHTTPClient::FreeMultiPartsFormData;
  using GenericHTTPClient::GetPostArguments;
};

std::wstring g_upload;
std::string g_refForm, g_refBody;

void Bodies(inject::Ctx& c) {
  std::unique_ptr<BodyClient> client(new BodyClient);
  unsigned char blob[] = {'b', 'i', 'n', 0};
  client->AddPostArguments(L"text", L"a value long enough for the heap: 0123456789012345678901234567890");
  client->AddPostArguments(L"number", 12345ul);
  client->AddPostArguments(L"upload", g_upload.c_str(), 1);
  client->AddPostArguments(L"photo&p.jpg", blob, sizeof blob);

  // The URL-encoded body: whole, or none at all (0).
  TBuffer form;
  const unsigned long n = client->GetPostArguments(form);
  const std::string formText(reinterpret_cast<const char*>(form.GetData()), form.GetLength());
  if (c.counting) g_refForm = formText;
  // An argument refused while it was added is missing from the list: the
  // body is then built from the others (each argument whole or not at all).
  INJECT_CHECK(c, n == formText.size());

  // The multipart body: the whole body or no body; a media type that cannot
  // be read from the registry is documented to give
  // "application/octet-stream". A file that could not be opened or read
  // whole gives no body, with its error recorded.
  unsigned char* data = nullptr;
  const unsigned long length = client->AllocMultiPartsFormData(data, L"--MULTI-PARTS-FORM-DATA-BOUNDARY");
  const std::string body = data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
  if (c.counting) g_refBody = body;
  const std::string fault = inject::FaultName();
  const bool mediaFault = fault == "RegOpenKeyExW" || fault == "RegQueryValueExW";
  const bool fileFault = fault == "CreateFileW" || fault == "ReadFile" || fault == "GetFileSize";
  if (data) {
    INJECT_CHECK(c, body == g_refBody || mediaFault || n != g_refForm.size());
  } else {
    INJECT_CHECK(c, length == 0);
    if (fileFault) {
      const wchar_t* text = client->GetLastErrorInfo();
      INJECT_CHECK(c, client->GetLastError() != 0 && text != nullptr && text[0] != 0);
    }
  }
  client->FreeMultiPartsFormData(data);
  INJECT_CHECK(c, data == nullptr);
  c.Note(std::to_string(n) + "|" + std::to_string(length));
}

TEST(Injector, Values) {
  inject::RunScenario("TString conversions, formatting, case", Strings);
  inject::RunScenario("TBuffer codecs", Buffers);
  inject::RunScenario("TArray and TStringPtrMap growth", Collections);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  g_upload = std::wstring(temp) + L"kora-inject-body" + std::to_wstring(inject::ThisShard().index) + L".txt";
  HANDLE h = CreateFileW(g_upload.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string content(3000, 'q');
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  // The file is read until its end and the body's block grown with a
  // smaller second try: both also meet faults that last.
  inject::RunScenario("POST arguments, URL-encoded and multipart bodies with a file", Bodies,
                      faults::kAlsoPersistent);
  EXPECT_NE(g_refBody.find(content), std::string::npos);
  DeleteFileW(g_upload.c_str());
}

}  // namespace

// Faults injected under the HTTP client against the loopback test server
// (tests/http/server.py, started by the CTest fixture): a GET, a form POST,
// a multipart upload with a file, and a request to a refused port.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

#include <memory>
#include <string>

#include "http/server_ports.h"
#include "injector/inject.h"
#include "injector/runner.h"
#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;

namespace {

std::wstring g_base;      // http://127.0.0.1:PORT
std::wstring g_refused;   // a URL whose port refuses connections
std::wstring g_upload;    // the file of the multipart upload

std::string Body(GenericHTTPClient& c) {
  unsigned long n = 0;
  const unsigned char* p = c.QueryHTTPResponse(&n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// The raw bytes of the last request the server recorded under key,
// fetched with the hooks paused (not part of the scenario's calls).
std::string Recorded(const wchar_t* key) {
  inject::Pause pause;
  std::unique_ptr<GenericHTTPClient> c(new GenericHTTPClient);
  if (!c->Request((g_base + L"/__raw/" + key).c_str(), GenericHTTPClient::RequestMethodGet,
                  L"kora-inject"))
    return "(not fetched)";
  return Body(*c);
}

// A failed request names its error: a code and a text in words.
void CheckFailure(inject::Ctx& c, GenericHTTPClient& client) {
  INJECT_CHECK(c, client.GetLastError() != 0);
  const wchar_t* text = client.GetLastErrorInfo();
  INJECT_CHECK(c, text != nullptr && text[0] != 0);
}

struct Exchange {
  const char* what;
  const wchar_t* path;
  int method;
  const wchar_t* key;  // the server records the request under it (or null)
};

std::string g_ref[4];
std::string g_refRaw[4];

void Http(inject::Ctx& c) {
  const Exchange exchanges[] = {
      {"GET", L"/body/3000", GenericHTTPClient::RequestMethodGet, nullptr},
      {"form POST", L"/r/injform", GenericHTTPClient::RequestMethodPost, L"injform"},
      {"multipart upload", L"/r/injmp", GenericHTTPClient::RequestMethodPostMultiPartsFormData,
       L"injmp"},
  };
  for (int i = 0; i < 3; ++i) {
    const Exchange& x = exchanges[i];
    std::unique_ptr<GenericHTTPClient> client(new GenericHTTPClient);
    // The argument lists are the allocation torture's (each argument is
    // stored whole or not at all, and nothing tells the caller): here they
    // are built unhooked, so that a request that succeeds sends them all.
    inject::Pause* pause = new inject::Pause;
    if (x.method == GenericHTTPClient::RequestMethodPost) {
      client->AddPostArguments(L"name", L"a value & more");
      client->AddPostArguments(L"n", 42ul);
    } else if (x.method == GenericHTTPClient::RequestMethodPostMultiPartsFormData) {
      unsigned char blob[] = {0, 1, 2, 0xFF};
      client->AddPostArguments(L"text", L"value");
      client->AddPostArguments(L"upload", g_upload.c_str(), 1);
      client->AddPostArguments(L"blob.bin", blob, sizeof blob);
    }
    delete pause;
    const int r = client->Request((g_base + x.path).c_str(), x.method, L"kora-inject");
    const std::string body = Body(*client);
    const int status = client->GetStatusCode();
    const std::string raw = x.key && r ? Recorded(x.key) : std::string();
    if (c.counting) {
      g_ref[i] = body;
      g_refRaw[i] = raw;
    }
    if (r == 1) {
      // Success: the whole response, and the server got the whole request.
      INJECT_CHECK(c, status == 200);
      INJECT_CHECK(c, body == g_ref[i]);
      // Except, as documented, an upload whose media type could not be read
      // from the registry ("application/octet-stream"). An upload whose file
      // could not be opened or read whole is a failure, never sent.
      const std::string fault = inject::FaultName();
      const bool mediaFault = x.method == GenericHTTPClient::RequestMethodPostMultiPartsFormData &&
                              (fault == "RegOpenKeyExW" || fault == "RegQueryValueExW");
      if (x.key) INJECT_CHECK(c, raw == g_refRaw[i] || mediaFault);
    } else {
      CheckFailure(c, *client);
    }
    c.Note(std::string(x.what) + " " + std::to_string(r) + " status " + std::to_string(status) +
           " body " + std::to_string(body.size()));
  }

  // A request the server refuses: 0 and an error, whatever else fails.
  std::unique_ptr<GenericHTTPClient> client(new GenericHTTPClient);
  const int r = client->Request(g_refused.c_str(), GenericHTTPClient::RequestMethodGet, L"kora-inject");
  INJECT_CHECK(c, r == 0);
  CheckFailure(c, *client);
  c.Note("refused " + std::to_string(r));
}

TEST(Injector, HttpClient) {
  const kora_test::Ports& ports = kora_test::ServerPorts();
  if (!ports.plain) GTEST_SKIP() << "no test server (KORA_HTTP_STATE)";
  g_base = L"http://127.0.0.1:" + std::to_wstring(ports.plain);
  g_refused = L"http://127.0.0.1:" + std::to_wstring(ports.closed) + L"/";
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  g_upload = std::wstring(temp) + L"kora-inject-upload.txt";
  HANDLE h = CreateFileW(g_upload.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
  DWORD n = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
  CloseHandle(h);
  // The response is read piece by piece and the multipart body written
  // until all of it is taken: both loops also meet faults that last.
  inject::RunScenario("HTTP client: GET, form POST, multipart upload, refused port", Http,
                      faults::kAlsoPersistent);
  EXPECT_EQ(g_ref[0].size(), 3000u);
  EXPECT_NE(g_refRaw[2].find(content), std::string::npos) << "the upload did not reach the server";
  DeleteFileW(g_upload.c_str());
}

}  // namespace

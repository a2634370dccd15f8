// Demo part: http. Talks to the loopback test server that scripts/demo.sh
// starts (its port in KORA_DEMO_HTTP_PORT): a GET of a page, a form POST and
// a multipart file upload, each followed by what the server received.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "demo.h"
#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;

namespace {

std::wstring g_base;

std::string BodyOf(GenericHTTPClient& c) {
  unsigned long n = 0;
  unsigned char* p = c.QueryHTTPResponse(&n);
  return p ? std::string(reinterpret_cast<char*>(p), n) : std::string();
}

// GET of path; prints the body (or the error) under a caption.
void Show(const char* caption, const std::wstring& path) {
  GenericHTTPClient c;
  printf("-- %s\n", caption);
  if (c.Request((g_base + path).c_str(), GenericHTTPClient::RequestMethodGet, L"korautils-demo")) {
    printf("%s", BodyOf(c).c_str());
  } else {
    printf("request failed: %lu %ls\n", c.GetLastError(), c.GetLastErrorInfo());
  }
  printf("\n");
}

}  // namespace

void DemoHttp() {
  DemoHeading("http");
  char port[16] = {0};
  DWORD n = GetEnvironmentVariableA("KORA_DEMO_HTTP_PORT", port, sizeof(port));
  if (n == 0 || n >= sizeof(port)) {
    printf("no HTTP test server (KORA_DEMO_HTTP_PORT is not set; scripts/demo.sh starts "
           "one): HTTP part skipped\n");
    return;
  }
  g_base = L"http://127.0.0.1:" + std::to_wstring(atoi(port));

  // 1. GET a page: status line and headers, then the body.
  {
    GenericHTTPClient c;
    int ok = c.Request((g_base + L"/page").c_str(), GenericHTTPClient::RequestMethodGet,
                       L"korautils-demo");
    printf("GET /page -> %d\n%ls%s\n", ok, c.QueryHTTPResponseHeader(), BodyOf(c).c_str());
  }

  // 2. A URL-encoded form POST (nothing is escaped: pass encoded text).
  {
    GenericHTTPClient c;
    c.AddPostArguments(L"user", L"kora");
    c.AddPostArguments(L"count", 42UL);
    int ok = c.Request((g_base + L"/r/demo-form").c_str(), GenericHTTPClient::RequestMethodPost,
                       L"korautils-demo");
    printf("POST form -> %d (%s)\n", ok, BodyOf(c).c_str());
    Show("what the server received", L"/__raw/demo-form");
  }

  // 3. A multipart upload of a small file and a text field.
  {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring file = std::wstring(dir) + L"korautils-demo.txt";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(h, "hello from a file\r\n", 19, &written, nullptr);
      CloseHandle(h);
    }
    GenericHTTPClient c;
    c.AddPostArguments(L"note", L"an upload");
    c.AddPostArguments(L"file", file.c_str(), 1);
    int ok = c.Request((g_base + L"/r/demo-upload").c_str(),
                       GenericHTTPClient::RequestMethodPostMultiPartsFormData, L"korautils-demo");
    printf("POST multipart -> %d (%s)\n", ok, BodyOf(c).c_str());
    DeleteFileW(file.c_str());
    Show("what the server received", L"/__raw/demo-upload");
    Show("the parts as the server's email parser read them (name, file name, type, hex)",
         L"/__mp/demo-upload");
  }
}

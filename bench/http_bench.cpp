// GenericHTTPClient against bare WinINet, side by side, on the loopback test
// server (tests/http/server.py; scripts/bench.sh starts it and names its
// state folder in KORA_HTTP_STATE):
//   - one GET of a 64 MiB body with Content-Length, and GETs of 4 KiB to
//     16 MiB;
//   - 500 small GETs, each a whole exchange of its own;
//   - multipart uploads of a file of 4 KiB to 64 MiB;
//   - bodies of 16, 64 and 200 MB without Content-Length (read until the
//     server closes) and in chunks, beside the same bodies with one.
// Each figure of the first three is the throughput of Request divided by
// that of the bare loop doing the same exchange (1.0 = as fast); the last
// ones are the time of Request without Content-Length divided by its time
// with it.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench.h"
#include "korautils/httpclient.h"

using TCommon::GenericHTTPClient;

namespace {

int PlainPort() {
  char state[1024] = {0};
  DWORD n = GetEnvironmentVariableA("KORA_HTTP_STATE", state, sizeof(state));
  if (n == 0 || n >= sizeof(state)) return 0;
  std::string path = state;
  if (path[0] == '/') path = "Z:" + path;
  std::ifstream in(path + "/ports");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "plain=") == 0) return atoi(line.c_str() + 6);
  return 0;
}

const wchar_t* kAccept[] = {L"*/*", nullptr};
const DWORD kPiece = 102400;

// One bare exchange with the same request settings as the client; the body
// goes into a fresh block sized from Content-Length when there is one (as
// the client's must), read in pieces of the client's largest piece size
// straight into place; the body length is returned.
size_t BareGet(int port, const wchar_t* path) {
  HINTERNET root = InternetOpenW(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0);
  HINTERNET conn = InternetConnectW(root, L"127.0.0.1", static_cast<INTERNET_PORT>(port),
                                    nullptr, nullptr, INTERNET_SERVICE_HTTP, 0x04400000, 0);
  HINTERNET req = HttpOpenRequestW(conn, L"GET", path, L"HTTP/1.0", L"", kAccept, 0x04400000, 0);
  size_t used = 0;
  if (req && HttpSendRequestW(req, nullptr, 0, nullptr, 0)) {
    DWORD length = 0, size = sizeof(length);
    if (!HttpQueryInfoW(req, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length,
                        &size, nullptr))
      length = 0x100000;
    size_t capacity = length ? length : 1;
    char* block = static_cast<char*>(malloc(capacity));
    for (;;) {
      DWORD count = 0;
      if (used < capacity) {
        DWORD want = static_cast<DWORD>(capacity - used < kPiece ? capacity - used : kPiece);
        if (!InternetReadFile(req, block + used, want, &count) || count == 0) break;
        used += count;
        continue;
      }
      // The block is full: only a body longer than announced grows it.
      char spill[4096];
      if (!InternetReadFile(req, spill, sizeof(spill), &count) || count == 0) break;
      capacity = used + count + 0x100000;
      block = static_cast<char*>(realloc(block, capacity));
      memcpy(block + used, spill, count);
      used += count;
    }
    bench::Keep(block);
    free(block);
  }
  if (req) InternetCloseHandle(req);
  if (conn) InternetCloseHandle(conn);
  if (root) InternetCloseHandle(root);
  return used;
}

// A bare multipart upload of body: HttpSendRequestExW, one InternetWriteFile,
// HttpEndRequestW, then the (small) response read.
bool BarePost(int port, const std::string& body) {
  HINTERNET root = InternetOpenW(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0);
  HINTERNET conn = InternetConnectW(root, L"127.0.0.1", static_cast<INTERNET_PORT>(port),
                                    nullptr, nullptr, INTERNET_SERVICE_HTTP, 0x04400000, 0);
  HINTERNET req =
      HttpOpenRequestW(conn, L"POST", L"/sink", L"HTTP/1.0", L"", kAccept, 0x04400040, 0);
  bool ok = req != nullptr;
  if (ok) {
    std::wstring headers =
        L"Content-Type: multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
        L"Content-Length: " + std::to_wstring(body.size()) + L"\r\n";
    HttpAddRequestHeadersW(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                           HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    INTERNET_BUFFERSW buffers = {};
    buffers.dwStructSize = sizeof(buffers);
    DWORD written = 0;
    ok = HttpSendRequestExW(req, &buffers, nullptr, HSR_INITIATE, 0) &&
         InternetWriteFile(req, body.data(), static_cast<DWORD>(body.size()), &written) &&
         HttpEndRequestW(req, nullptr, HSR_INITIATE, 0);
    char piece[4096];
    DWORD count = 0;
    while (ok && InternetReadFile(req, piece, sizeof(piece), &count) && count) {
    }
  }
  if (req) InternetCloseHandle(req);
  if (conn) InternetCloseHandle(conn);
  if (root) InternetCloseHandle(root);
  return ok;
}

std::string ReadWhole(const wchar_t* path) {
  std::string out;
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  out.resize(GetFileSize(h, nullptr));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, &out[0], static_cast<DWORD>(out.size()), &got, nullptr);
  out.resize(got);
  CloseHandle(h);
  return out;
}

}  // namespace

// With an argument (get, small, upload or unknown), only that part runs.
int main(int argc, char** argv) {
  const auto runs = [&](const char* part) { return argc < 2 || std::strcmp(argv[1], part) == 0; };
  const int port = PlainPort();
  if (port == 0) {
    std::printf("http bench skipped: no test server (KORA_HTTP_STATE not set; "
                "scripts/bench.sh starts one)\n");
    return 0;
  }
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(port);

  if (runs("get")) {  // 64 MiB GET
    const unsigned long size = 64UL << 20;
    const std::wstring path = L"/body/" + std::to_wstring(size);
    const std::wstring url = base + path;
    size_t bare = 0;
    bench::Result r = bench::Compare(
        [&] { bare = BareGet(port, path.c_str()); },
        [&] {
          GenericHTTPClient c;
          if (!c.Request(url.c_str(), GenericHTTPClient::RequestMethodGet, L"bench"))
            std::printf("Request failed: %lu\n", c.GetLastError());
          unsigned long n = 0;
          bench::Keep(c.QueryHTTPResponse(&n));
        },
        9);
    if (bare != size) std::printf("bare loop read %zu bytes\n", bare);
    bench::Print("http GET 64 MiB: Request vs bare WinINet", r.ratio,
                 "throughput ratio (goal >= 0.95)");
  }

  // GETs at the sizes between: 4 KiB to 16 MiB, each a whole exchange.
  for (unsigned long size : {4UL << 10, 64UL << 10, 1UL << 20, 16UL << 20}) {
    if (!runs("get")) break;
    const std::wstring path = L"/body/" + std::to_wstring(size);
    const std::wstring url = base + path;
    const int times = size < (1UL << 20) ? 50 : 5;
    bench::Result r = bench::Compare(
        [&] {
          for (int i = 0; i < times; ++i) bench::Keep(BareGet(port, path.c_str()));
        },
        [&] {
          for (int i = 0; i < times; ++i) {
            GenericHTTPClient c;
            c.Request(url.c_str(), GenericHTTPClient::RequestMethodGet, L"bench");
            unsigned long n = 0;
            bench::Keep(c.QueryHTTPResponse(&n));
          }
        },
        5);
    char name[96];
    std::snprintf(name, sizeof(name), "http GET %lu KiB: Request vs bare WinINet", size >> 10);
    bench::Print(name, r.ratio, "throughput ratio");
  }

  if (runs("small")) {  // 500 small GETs
    const std::wstring path = L"/body/100";
    const std::wstring url = base + path;
    bench::Result r = bench::Compare(
        [&] {
          for (int i = 0; i < 500; ++i) bench::Keep(BareGet(port, path.c_str()));
        },
        [&] {
          for (int i = 0; i < 500; ++i) {
            GenericHTTPClient c;
            c.Request(url.c_str(), GenericHTTPClient::RequestMethodGet, L"bench");
          }
        },
        5);
    bench::Print("http 500 small GETs: Request vs bare WinINet", r.ratio,
                 "requests/s ratio (goal >= 0.95)");
  }

  // Multipart uploads of one file, from 4 KiB to 64 MiB; the small ones
  // several times a round, so that each round sends about 8 MiB or more.
  const struct {
    unsigned long bytes;
    const char* name;
  } uploads[] = {{4UL << 10, "4 KiB"},  {64UL << 10, "64 KiB"}, {1UL << 20, "1 MiB"},
                 {8UL << 20, "8 MiB"},  {32UL << 20, "32 MiB"}, {64UL << 20, "64 MiB"}};
  for (const auto& upload : uploads) {
    if (!runs("upload")) break;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring file = std::wstring(tmp) + L"kora_http_bench_upload.bin";
    {
      std::string bytes(upload.bytes, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 17);
      HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD written = 0;
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      CloseHandle(h);
    }
    const std::string head =
        "----MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"kora_http_bench_upload.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n";
    const std::wstring url = base + L"/sink";
    const unsigned long perRound = 8UL << 20;
    const int times = upload.bytes >= perRound ? 1 : static_cast<int>(perRound / upload.bytes > 64 ? 64 : perRound / upload.bytes);
    bench::Result r = bench::Compare(
        [&] {
          for (int i = 0; i < times; ++i) {
            // The same bytes: the file read whole, framed once, written once.
            std::string body = head + ReadWhole(file.c_str()) + tail;
            BarePost(port, body);
          }
        },
        [&] {
          for (int i = 0; i < times; ++i) {
            GenericHTTPClient c;
            c.AddPostArguments(L"file", file.c_str(), 1);
            if (!c.Request(url.c_str(), GenericHTTPClient::RequestMethodPostMultiPartsFormData,
                           L"bench"))
              std::printf("Request failed: %lu\n", c.GetLastError());
          }
        },
        upload.bytes >= (32UL << 20) ? 5 : 7);
    DeleteFileW(file.c_str());
    char name[96];
    std::snprintf(name, sizeof(name), "http multipart upload %s: Request vs bare WinINet",
                  upload.name);
    bench::Print(name, r.ratio, "throughput ratio (goal >= 0.9)");
  }

  // Bodies of unknown length: the body block grows as the pieces arrive.
  // The rounds shrink with the size, to keep the whole run short.
  const struct {
    unsigned long mb;
    int rounds;
  } sizes[] = {{16, 5}, {64, 3}, {200, 3}};
  for (const auto& size : sizes) {
    if (!runs("unknown")) break;
    const unsigned long bytes = size.mb * 1000000UL;
    const std::wstring with = base + L"/body/" + std::to_wstring(bytes);
    const auto get = [&](const std::wstring& url) {
      GenericHTTPClient c;
      if (!c.Request(url.c_str(), GenericHTTPClient::RequestMethodGet, L"bench"))
        std::printf("Request failed: %lu\n", c.GetLastError());
      unsigned long n = 0;
      bench::Keep(c.QueryHTTPResponse(&n));
      if (n != bytes) std::printf("Request read %lu bytes of %lu\n", n, bytes);
    };
    for (const wchar_t* kind : {L"/noclen/", L"/chunked/"}) {
      const std::wstring without = base + kind + std::to_wstring(bytes);
      bench::Result r = bench::Compare([&] { get(without); }, [&] { get(with); }, size.rounds);
      char name[96];
      std::snprintf(name, sizeof(name), "http GET %lu MB %s vs Content-Length", size.mb,
                    kind[1] == 'n' ? "without length" : "chunked");
      char meaning[96];
      std::snprintf(meaning, sizeof(meaning), "time ratio (goal <= 2; %.2f s vs %.2f s)",
                    r.secondsA, r.secondsB);
      bench::Print(name, r.ratio, meaning);
    }
  }
  return 0;
}

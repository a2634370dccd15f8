// download.exe URL FILE
//
// Downloads URL with GenericHTTPClient::Request (GET) and writes the response
// body to FILE, then prints the status line, the size and the time taken:
//
//   status: HTTP/1.0 200 OK
//   size: 100000 bytes
//   time: 0.012 s
//
// Exit status: 0 when the response was read and the file written (whatever
// the HTTP status: a 404 page is written too), 1 when the request failed,
// 2 when FILE cannot be written, 3 on a wrong command line.
#include <windows.h>
#include <shellapi.h>

#include <korautils.h>
#include <stdio.h>

#include <memory>

using TCommon::GenericHTTPClient;
using TCommon::TString;

namespace {

// The first line of the raw response header (the status line).
TString StatusLine(const wchar_t* header) {
  TString line;
  for (const wchar_t* p = header; *p && *p != L'\r' && *p != L'\n'; ++p) line += *p;
  return line;
}

// Writes length bytes to path (replacing the file). True when all went out.
bool WriteWholeFile(const wchar_t* path, const unsigned char* data, unsigned long length) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = length == 0 || (WriteFile(h, data, length, &written, nullptr) && written == length);
  ok = CloseHandle(h) && ok;
  return ok;
}

int Run(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: download.exe URL FILE\n");
    return 3;
  }
  const wchar_t* url = argv[1];
  const wchar_t* file = argv[2];

  // The client keeps the raw header inline (about 200 KB): keep it off the
  // stack.
  std::unique_ptr<GenericHTTPClient> http(new GenericHTTPClient);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  int ok = http->Request(url, GenericHTTPClient::RequestMethodGet, L"korautils-download/1.0");
  QueryPerformanceCounter(&end);
  double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);

  const wchar_t* header = http->QueryHTTPResponseHeader();
  // Request answers 0 for an empty body too, without recording an error: that
  // is a successful download of nothing.
  bool emptyBody = !ok && http->GetLastError() == 0 && header[0] != L'\0';
  if (!ok && !emptyBody) {
    TString words(http->GetLastErrorInfo());
    int n = words.GetLength();  // the message table's words end with a line end
    while (n > 0 && (words[n - 1] == L'\r' || words[n - 1] == L'\n' || words[n - 1] == L' ')) --n;
    words = words.Left(n);
    fprintf(stderr, "download failed: error %lu: %s\n", http->GetLastError(),
            words.GetUTF8() ? words.GetUTF8() : "");
    return 1;
  }

  unsigned long length = 0;
  const unsigned char* body = http->QueryHTTPResponse(&length);
  if (!WriteWholeFile(file, body, length)) {
    TString name(file);
    fprintf(stderr, "cannot write %s (error %lu)\n", name.GetUTF8() ? name.GetUTF8() : "",
            GetLastError());
    return 2;
  }
  TString status = StatusLine(header);
  printf("status: %s\n", status.GetUTF8() ? status.GetUTF8() : "");
  printf("size: %lu bytes\n", length);
  printf("time: %.3f s\n", seconds);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    fprintf(stderr, "cannot read the command line\n");
    return 3;
  }
  int status = Run(argc, argv);
  LocalFree(argv);
  return status;
}

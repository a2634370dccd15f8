// download.exe URL FILE
//
// Downloads URL with GenericHTTPClient::Request (GET) and writes the response
// body to FILE, then prints the status line, the size and the time taken:
//
//   status: HTTP/1.0 200 OK
//   size: 100000 bytes
//   time: 0.012 s
//
// Exit status: 0 when the response was read whole and the file written
// (whatever the HTTP status: a 404 page is written too), 1 when the request
// failed (a body cut short of its Content-Length, a server that answered
// nothing and a redirect chain past 10 hops included: nothing is written),
// 2 when FILE cannot be written, 3 on a wrong command line.
#include <windows.h>

#include <korautils.h>
#include <stdio.h>

#include <memory>

#include "example_common.h"

using TCommon::GenericHTTPClient;
using TCommon::TString;
using example::Utf8;

namespace {

// Writes length bytes to path (replacing the file). 0 when all went out,
// else the Windows error code of the step that failed.
DWORD WriteWholeFile(const wchar_t* path, const unsigned char* data, unsigned long length) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = 0;
  DWORD written = 0;
  if (length != 0 && !WriteFile(h, data, length, &written, nullptr)) error = GetLastError();
  else if (written != length) error = ERROR_WRITE_FAULT;
  if (!CloseHandle(h) && error == 0) error = GetLastError();
  return error;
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
  // is a successful download of nothing. Every other 0 records its error (a
  // cut body, no answer, too many redirects, a refused connection ...).
  bool emptyBody = !ok && http->GetLastError() == 0 && header[0] != L'\0';
  if (!ok && !emptyBody) {
    TString words = example::ErrorWords(*http);
    fprintf(stderr, "download failed: error %lu: %s\n", http->GetLastError(), Utf8(words));
    return 1;
  }

  unsigned long length = 0;
  const unsigned char* body = http->QueryHTTPResponse(&length);
  if (DWORD error = WriteWholeFile(file, body, length)) {
    TString name(file);
    fprintf(stderr, "cannot write %s (error %lu)\n", Utf8(name), error);
    return 2;
  }
  TString status = example::StatusLine(header);
  printf("status: %s\n", Utf8(status));
  printf("size: %lu bytes\n", length);
  printf("time: %.3f s\n", seconds);
  return 0;
}

}  // namespace

int main() { return example::RunWithWideArguments(Run); }

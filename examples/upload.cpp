// upload.exe [--log-dir DIR] URL FILE...
//
// Uploads the files given on the command line in one multipart form-data POST
// (GenericHTTPClient, RequestMethodPostMultiPartsFormData): the field "count"
// holds the number of files, the fields "file1", "file2", ... hold the files.
// What it does goes to the log through CTinyLog: one file per day named
// upload_<year>-<mm>-<dd>.log in DIR, or in the folder of upload.exe without
// --log-dir. It prints the status line of the answer and the log file's path.
//
// Exit status: 0 when the server answered with a body, 1 when the request
// failed, 2 when a file cannot be opened (nothing is sent then), 3 on a wrong
// command line.
#include <windows.h>

#include <korautils.h>
#include <stdio.h>
#include <wchar.h>

#include <memory>

#include "example_common.h"

using TCommon::CTinyLog;
using TCommon::GenericHTTPClient;
using TCommon::TString;
using example::Utf8;

namespace {

// The folder of this program, with a trailing backslash.
TString ProgramFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  TString folder(path, n < MAX_PATH ? int(n) : 0);
  int slash = folder.ReverseFind(L'\\');
  return slash >= 0 ? folder.Left(slash + 1) : TString(L".\\");
}

// The size of the file at path, or -1 when it cannot be opened for reading.
long long ReadableSize(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  long long result = GetFileSizeEx(h, &size) ? size.QuadPart : -1;
  CloseHandle(h);
  return result;
}

int Run(int argc, wchar_t** argv) {
  int i = 1;
  TString logDir;
  if (i + 1 < argc && wcscmp(argv[i], L"--log-dir") == 0) {
    logDir = argv[i + 1];
    i += 2;
  }
  if (argc - i < 2) {
    fprintf(stderr, "usage: upload.exe [--log-dir DIR] URL FILE...\n");
    return 3;
  }
  const wchar_t* url = argv[i++];
  const int fileCount = argc - i;

  // A path that ends in a separator names the log directory (daily files).
  if (logDir.IsEmpty()) logDir = ProgramFolder();
  wchar_t last = logDir[logDir.GetLength() - 1];
  if (last != L'\\' && last != L'/') logDir += L'\\';
  CTinyLog::SetLogFilePath(logDir);
  // This program's records from DEBUG up.
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);

  CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"upload of %d file(s) to %s", fileCount, url);
  std::unique_ptr<GenericHTTPClient> http(new GenericHTTPClient);
  http->AddPostArguments(L"count", static_cast<unsigned long>(fileCount));
  for (int k = 0; k < fileCount; ++k) {
    const wchar_t* path = argv[i + k];
    long long size = ReadableSize(path);
    if (size < 0) {
      // The client would send an empty part for it: refuse instead.
      DWORD error = GetLastError();
      CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"cannot open %s (error %lu): nothing sent",
                         path, error);
      TString name(path);
      fprintf(stderr, "cannot open %s (error %lu): nothing sent\n", Utf8(name), error);
      CTinyLog::UnintLog();
      return 2;
    }
    TString field;
    field.Format(L"file%d", k + 1);
    http->AddPostArguments(field, path, 1);
    CTinyLog::WriteLog(CTinyLog::TLOG_DEBUG, L"%s = %s (%I64d bytes)", field.GetData(), path,
                       size);
  }

  int ok = http->Request(url, GenericHTTPClient::RequestMethodPostMultiPartsFormData,
                         L"korautils-upload/1.0");
  int status = 0;
  TString line = example::StatusLine(http->QueryHTTPResponseHeader());
  if (ok) {
    unsigned long length = 0;
    http->QueryHTTPResponse(&length);
    CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"sent; answer: %s, %lu bytes", line.GetData(),
                       length);
    printf("status: %s\n", Utf8(line));
  } else {
    TString words = example::ErrorWords(*http);
    CTinyLog::WriteLog(CTinyLog::TLOG_ERROR, L"upload failed: error %lu: %s [%s]",
                       http->GetLastError(), words.GetData(), line.GetData());
    fprintf(stderr, "upload failed: error %lu: %s\n", http->GetLastError(), Utf8(words));
    status = 1;
  }
  TString logFile(CTinyLog::GetLogFilePath());
  printf("log: %s\n", Utf8(logFile));
  CTinyLog::UnintLog();
  return status;
}

}  // namespace

int main() { return example::RunWithWideArguments(Run); }

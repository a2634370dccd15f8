// Small pieces shared by the example programs download.exe and upload.exe.
#ifndef KORAUTILS_EXAMPLE_COMMON_H
#define KORAUTILS_EXAMPLE_COMMON_H

#include <windows.h>
#include <shellapi.h>

#include <korautils.h>
#include <stdio.h>

namespace example {

// Calls run with the program's command line as wide arguments (argv[0] is
// the program) and returns its exit status; 3 when the command line cannot
// be split.
inline int RunWithWideArguments(int (*run)(int argc, wchar_t** argv)) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    fprintf(stderr, "cannot read the command line\n");
    return 3;
  }
  int status = run(argc, argv);
  LocalFree(argv);
  return status;
}

// The first line of a raw response header: the status line.
inline TCommon::TString StatusLine(const wchar_t* header) {
  TCommon::TString line;
  for (const wchar_t* p = header; *p && *p != L'\r' && *p != L'\n'; ++p) line += *p;
  return line;
}

// The client's words for its last error, without the line end the system's
// message table puts after them.
inline TCommon::TString ErrorWords(TCommon::GenericHTTPClient& http) {
  TCommon::TString words(http.GetLastErrorInfo());
  int n = words.GetLength();
  while (n > 0 && (words[n - 1] == L'\r' || words[n - 1] == L'\n' || words[n - 1] == L' ')) --n;
  return words.Left(n);
}

// s in UTF-8 for printf; "" when it is empty or cannot be converted. Valid
// until s changes.
inline const char* Utf8(TCommon::TString& s) {
  const char* p = s.GetUTF8();
  return p ? p : "";
}

}  // namespace example

#endif  // KORAUTILS_EXAMPLE_COMMON_H

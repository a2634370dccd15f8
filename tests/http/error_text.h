// The words GenericHTTPClient should record for an error code, read here
// on their own from the message tables: the system's, "netmsg.dll"'s and
// wininet.dll's (the file in the system folder), in that order, else the
// fallback words. Shared by the suites that check error texts.
#ifndef KORAUTILS_TESTS_HTTP_ERROR_TEXT_H
#define KORAUTILS_TESTS_HTTP_ERROR_TEXT_H

#include <windows.h>

#include <cwchar>
#include <string>

namespace kora_test {

// The fallback words, followed by the code in eight hexadecimal digits.
const wchar_t kUnknownWords[] = L"\u672A\u77E5\u9519\u8BEF\u4FE1\u606F\uFF01 ErrorCode: ";

// The text of code in the system table (module null) or in module's table,
// line ending kept; "" when the table has none.
inline std::wstring TableText(HMODULE module, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags = module ? 0x0B00 : 0x1300;
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  return s;
}

inline std::wstring SystemText(DWORD code) { return TableText(nullptr, code); }

// The table of a DLL loaded as a data file (flags as given).
inline std::wstring LibraryText(const wchar_t* name, DWORD flags, DWORD code) {
  HMODULE m = LoadLibraryExW(name, nullptr, flags);
  if (!m) return std::wstring();
  std::wstring s = TableText(m, code);
  FreeLibrary(m);
  return s;
}

inline std::wstring NetmsgText(DWORD code) {
  return LibraryText(L"netmsg.dll", DONT_RESOLVE_DLL_REFERENCES, code);
}

inline std::wstring WininetText(DWORD code) {
  return LibraryText(L"wininet.dll", LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32,
                     code);
}

inline std::wstring FallbackText(DWORD code) {
  wchar_t hex[16];
  swprintf(hex, 16, L"%08x", static_cast<unsigned>(code));
  return std::wstring(kUnknownWords) + hex;
}

inline std::wstring ExpectedErrorText(DWORD code) {
  std::wstring s = SystemText(code);
  if (s.empty()) s = NetmsgText(code);
  if (s.empty()) s = WininetText(code);
  if (s.empty()) s = FallbackText(code);
  return s;
}

}  // namespace kora_test

#endif  // KORAUTILS_TESTS_HTTP_ERROR_TEXT_H

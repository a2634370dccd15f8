// Operating-system queries and the device-path translation. Device paths are
// built from what QueryDosDeviceW answers for this system's drives, so the
// cases hold on Windows and under Wine alike.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "korautils/syshelpers.h"

using namespace TCommon;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(OsInfo, Is64BitOSOnA64BitSystem) {
  // This machine runs 64-bit Wine (or x64 Windows): the native architecture
  // is x64 for the 64-bit and the 32-bit build of this program alike.
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  if (sizeof(void*) == 8 || wow64) {
    EXPECT_EQ(1, Is64BitOS());
  } else {
    EXPECT_EQ(0, Is64BitOS());  // a 32-bit system
  }
}

TEST(OsInfo, VersionTextAgreesWithMajorVersion) {
  unsigned long major = GetOSVersion();
  EXPECT_GE(major, 5ul);  // every NT system this library runs on
  std::wstring text = GetOSVerInfo().GetData();
  SCOPED_TRACE(Narrow(text));
  // major.minor.build, decimal
  unsigned long a = 0, b = 0, c = 0;
  wchar_t extra = 0;
  ASSERT_EQ(3, swscanf(text.c_str(), L"%lu.%lu.%lu%lc", &a, &b, &c, &extra));
  EXPECT_EQ(major, a);
  EXPECT_EQ(std::to_wstring(a) + L"." + std::to_wstring(b) + L"." + std::to_wstring(c), text);
  EXPECT_GT(c, 0ul);
}

// The first drive of the list and its device target: the first drive wins
// whenever its target prefixes a path.
struct FirstDrive {
  std::wstring letter;  // "C:"
  std::wstring target;  // "\Device\HarddiskVolume1"
};

FirstDrive GetFirstDrive() {
  FirstDrive d;
  wchar_t list[1024] = {0};
  DWORD n = GetLogicalDriveStringsW(1023, list);
  if (n == 0 || n > 1023) return d;
  wchar_t name[3] = {list[0], L':', 0};
  wchar_t target[1024] = {0};
  if (!QueryDosDeviceW(name, target, 1024)) return d;
  d.letter = name;
  d.target = target;
  return d;
}

std::wstring Cased(std::wstring s, bool upper) {
  for (wchar_t& c : s) c = upper ? towupper(c) : towlower(c);
  return s;
}

TEST(DriverPath, TranslatesByDevicePrefix) {
  FirstDrive d = GetFirstDrive();
  // No drive at all means a broken Wine prefix (its mount manager missing):
  // delete the prefix so that it is created again.
  ASSERT_FALSE(d.target.empty()) << "no drive answers QueryDosDeviceW";
  SCOPED_TRACE(Narrow(d.letter + L" -> " + d.target));
  const std::wstring& t = d.target;
  const std::wstring& x = d.letter;
  std::wstring fill259 = t + L"\\" + std::wstring(258 - t.size(), L'f');  // 259 characters
  struct Case {
    const char* what;
    std::wstring in, want;
  } cases[] = {
      {"path on the volume", t + L"\\Windows\\System32\\kernel32.dll",
       x + L"\\Windows\\System32\\kernel32.dll"},
      {"the device name alone", t, x},
      {"device name in upper case, rest keeps its case", Cased(t, true) + L"\\MiXed\\Case.Txt",
       x + L"\\MiXed\\Case.Txt"},
      {"device name in lower case", Cased(t, false) + L"\\Dir", x + L"\\Dir"},
      // \Device\HarddiskVolume1 must not claim \Device\HarddiskVolume10\a.
      {"a longer device name that starts with the target", t + L"9\\a", L""},
      {"a target followed by a separator", t + L"\\", x + L"\\"},
      {"259 characters fit", fill259, x + fill259.substr(t.size())},
      {"260 characters do not", fill259 + L"g", L""},
      {"drive-letter form", x + L"\\Windows", L""},
      {"volume without a drive letter", L"\\Device\\KoraNoSuchVolume77\\a", L""},
      {"empty path", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, std::wstring(GetPathFromDriverPath(c.in.c_str()).GetData()));
  }
  EXPECT_TRUE(GetPathFromDriverPath(nullptr).IsEmpty());
}

TEST(DriverPath, EveryDriveTranslatesItsOwnDevicePath) {
  // Drives whose target no earlier drive's target prefixes come back as
  // themselves (Wine may map several letters to one device).
  wchar_t list[1024] = {0};
  DWORD n = GetLogicalDriveStringsW(1023, list);
  ASSERT_GT(n, 0u);
  std::vector<std::wstring> earlier;
  for (const wchar_t* e = list; *e; e += wcslen(e) + 1) {
    wchar_t name[3] = {e[0], L':', 0};
    wchar_t target[1024] = {0};
    if (!QueryDosDeviceW(name, target, 1024)) break;  // the search ends there too
    std::wstring t = target;
    bool shadowed = t.empty();
    for (const std::wstring& p : earlier) {
      if (_wcsnicmp(t.c_str(), p.c_str(), p.size()) == 0 &&
          (t.size() == p.size() || t[p.size()] == L'\\'))
        shadowed = true;
    }
    earlier.push_back(t);
    if (shadowed) continue;
    SCOPED_TRACE(Narrow(std::wstring(name) + L" -> " + t));
    EXPECT_EQ(std::wstring(name) + L"\\kora\\x.dll",
              std::wstring(GetPathFromDriverPath((t + L"\\kora\\x.dll").c_str()).GetData()));
  }
}

}  // namespace

// The version-resource reader, against fixture DLLs built beside this program
// and against korautils.dll itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "versioninfo.h"

using namespace TCommon;

namespace {

// Builds the path from the running program's own location, so the current directory plays no part.
// The cut falls one past the last separator: "C:\t\x.exe" gives "C:\t\" plus the name. With no
// separator, npos + 1 wraps to 0 and the name stands alone.
std::wstring Beside(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring p(self, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// Pairs a member pointer with a label, so that loops can visit the record's strings and name the
// failing one in the trace.
struct Field {
  const char* name;
  TString ModuleVersionInfo::*member;
};
// The order matters: the complete-resource test matches its expected texts to these entries by
// index.
const Field kFields[] = {
    {"Comments", &ModuleVersionInfo::Comments},
    {"ProductVersion", &ModuleVersionInfo::ProductVersion},
    {"ProductName", &ModuleVersionInfo::ProductName},
    {"PrivateBuild", &ModuleVersionInfo::PrivateBuild},
    {"CompanyName", &ModuleVersionInfo::CompanyName},
    {"InternalName", &ModuleVersionInfo::InternalName},
    {"FileVersion", &ModuleVersionInfo::FileVersion},
    {"LegalCopyright", &ModuleVersionInfo::LegalCopyright},
    {"FileDescription", &ModuleVersionInfo::FileDescription},
    {"OriginalFilename", &ModuleVersionInfo::OriginalFilename},
};

// The marker tells a field the reader left alone ("kept") from one it overwrote with an empty
// string.
void PreFill(ModuleVersionInfo& info) {
  for (const Field& f : kFields) info.*f.member = L"kept";
}

std::wstring Text(const TString& s) { return s.GetData(); }

TEST(ModuleVersionInfoTest, CompleteResourceFillsEveryField) {
  ModuleVersionInfo info;
  PreFill(info);
  ASSERT_EQ(1, GetModuleVersionInfo(Beside(L"kora_verfix_full.dll").c_str(), info));
  // Same order as kFields. The two versions differ, so swapping FileVersion and ProductVersion
  // would show.
  const wchar_t* want[] = {
      L"fixture comments", L"5.6.7.8",         L"fixture product",   L"fixture private",
      L"fixture company",  L"fixture internal", L"1.2.3.4",          L"fixture copyright",
      L"fixture description", L"kora_verfix_full.dll",
  };
  for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    SCOPED_TRACE(kFields[i].name);
    // The postfix operators bind tighter than .*, so this reads info.*(kFields[i].member).
    EXPECT_EQ(std::wstring(want[i]), Text(info.*kFields[i].member));
  }
}

TEST(ModuleVersionInfoTest, OnlyTheFirstTranslationIsRead) {
  // The first translation holds an empty Comments only; every other string
  // stands under the second one and must not be taken.
  ModuleVersionInfo info;
  PreFill(info);
  ASSERT_EQ(1, GetModuleVersionInfo(Beside(L"kora_verfix_second.dll").c_str(), info));
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    // An empty string that is present replaces the marker; an absent one leaves it.
    EXPECT_EQ(std::wstring(f.member == &ModuleVersionInfo::Comments ? L"" : L"kept"),
              Text(info.*f.member));
  }
}

TEST(ModuleVersionInfoTest, NoResourceLeavesRecordUntouched) {
  const std::wstring cases[] = {
      Beside(L"kora_verfix_none.dll"),      // a DLL without version resource
      Beside(L"kora_no_such_module.dll"),   // no file at all
  };
  for (const std::wstring& path : cases) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    ModuleVersionInfo info;
    PreFill(info);
    EXPECT_EQ(0, GetModuleVersionInfo(path.c_str(), info));
    for (const Field& f : kFields) EXPECT_EQ(std::wstring(L"kept"), Text(info.*f.member));
  }
  // A null path must yield 0 as well; here only the result is checked.
  ModuleVersionInfo info;
  EXPECT_EQ(0, GetModuleVersionInfo(nullptr, info));
}

TEST(ModuleVersionInfoTest, LibraryReadsItsOwnVersion) {
  ModuleVersionInfo info;
  ASSERT_EQ(1, GetModuleVersionInfo(Beside(L"korautils.dll").c_str(), info));
  // Joining the macro's literal to L"" makes it wide, so the macro must expand to a string
  // literal.
  EXPECT_EQ(std::wstring(L"" KORA_PROJECT_VERSION), Text(info.FileVersion));
  EXPECT_EQ(std::wstring(L"" KORA_PROJECT_VERSION), Text(info.ProductVersion));
  EXPECT_EQ(std::wstring(L"korautils.dll"), Text(info.OriginalFilename));
}

}  // namespace

// The format check on its own (src/format_check.cpp linked alone, no
// library and no runtime formatting behind it): a table of formats it must
// accept and must refuse. TString::Format and CTinyLog::WriteLog are tested
// through the runtime as well; here a rule the runtime happens to share
// (Wine's refuses "hh" too) cannot hide a rule the check lost.
#include <gtest/gtest.h>

#include <string>

#include "internal/format_check.h"

using TCommon::internal::FormatAccepted;

namespace {

struct Row {
  const wchar_t* format;
  bool accepted;
};

const Row kRows[] = {
    // Plain text and "%%".
    {L"", true},
    {L"no conversion at all", true},
    {L"100%%", true},
    {L"%%d is text", true},
    {L"%%%d", true},
    {L"%%%", false},

    // Every type character of the Microsoft wide printf family.
    {L"%c %C %d %i %o %u %x %X", true},
    {L"%e %E %f %g %G %a %A", true},
    {L"%p %s %S %Z", true},
    // Types it does not define: %n writes through its argument.
    {L"%n", false},
    {L"%hn", false},
    {L"ok %d then %n", false},
    {L"%F", false},
    {L"%b", false},
    {L"%y", false},
    {L"%$", false},

    // Flags, width and precision.
    {L"%-+ #0d", true},
    {L"%#x %#o", true},
    {L"%08.3f", true},
    {L"%.d", true},
    {L"%*d", true},
    {L"%.*s", true},
    {L"%-*.*f", true},
    {L"%**d", false},
    {L"%.**d", false},
    {L"%2147483647d", true},  // INT_MAX
    {L"%2147483648d", false},
    {L"%.2147483647s", true},
    {L"%.2147483648s", false},
    {L"%99999999999999999999d", false},
    // Positional arguments belong to the _p functions, not this family.
    {L"%1$d", false},
    {L"%2$s %1$s", false},

    // Size prefixes the runtime reads: h, l, ll, L, w, I, I32, I64.
    {L"%hd %hs %hc %hx", true},
    {L"%ld %ls %lc %lu", true},
    {L"%lld %llu %llx", true},
    {L"%Lf %ws %wc", true},
    {L"%Id %Iu %Ix", true},
    {L"%I32d %I32x", true},
    {L"%I64d %I64u %I64X", true},
    {L"%lll", false},
    {L"%llld", false},
    {L"%I16d", false},
    {L"%I6d", false},
    {L"%I65d", false},
    {L"%I3d", false},
    {L"%I33d", false},
    // C99 sizes msvcrt.dll does not read: their argument would stay unread.
    {L"%hhd", false},
    {L"%hhx", false},
    {L"%zu", false},
    {L"%zd", false},
    {L"%jd", false},
    {L"%td", false},
    {L"%qd", false},

    // Unfinished conversions at the end.
    {L"%", false},
    {L"abc%", false},
    {L"%d%", false},
    {L"%-", false},
    {L"%5", false},
    {L"%5.", false},
    {L"%.*", false},
    {L"%*", false},
    {L"%h", false},
    {L"%hh", false},
    {L"%l", false},
    {L"%ll", false},
    {L"%I", false},
    {L"%I6", false},
    {L"%I64", false},
    {L"%I32", false},
    {L"%L", false},
    {L"%w", false},

    // One bad conversion anywhere refuses the whole format.
    {L"%d %s %hhd", false},
    {L"%zu then %d", false},
    {L"%s %d %f %I64d %ls and 50%%", true},
};

TEST(FormatCheckRules, AcceptedAndRefusedFormats) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message()
                 << "format \"" << std::string(row.format, row.format + wcslen(row.format))
                 << "\"");
    EXPECT_EQ(row.accepted, FormatAccepted(row.format));
  }
}

// The check stops at the terminator: what follows it is never read as part
// of the format.
TEST(FormatCheckRules, StopsAtTheTerminator) {
  const wchar_t text[] = {L'%', L'd', 0, L'%', L'n', 0};
  EXPECT_TRUE(FormatAccepted(text));
  const wchar_t unfinished[] = {L'a', L'%', 0, L'd', 0};
  EXPECT_FALSE(FormatAccepted(unfinished));
}

}  // namespace

// Allocation torture of the library's families: every allocation call of
// each scenario is refused once (see torture.h). The checks state what an
// operation may leave when its memory is refused: the value it had before,
// or the complete new value, never anything in between.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "alloc_hooks.h"
#include "korautils/tbuffer.h"
#include "korautils/tstring.h"
#include "torture.h"

using TCommon::TBuffer;
using TCommon::TString;

namespace {

// 100 characters: always heap-stored.
const wchar_t kLong[] =
    L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    L"-and-the-rest-of-a-hundred-characters.";
static_assert(sizeof kLong / sizeof kLong[0] == 101, "kLong has 100 characters");
const char kLongNarrow[] =
    "narrow text that is long enough to need a heap block of its own, surely";

bool Is(const TString& s, const wchar_t* text) { return wcscmp(s.GetData(), text) == 0; }

// An ASCII text widened into out[128].
void Widen(const char* ascii, wchar_t* out) {
  int i = 0;
  for (; ascii[i] && i < 127; ++i) out[i] = static_cast<unsigned char>(ascii[i]);
  out[i] = 0;
}

// A snapshot of a string's text, kept in a fixed array so that taking it
// allocates nothing.
struct Snap {
  wchar_t text[4096];
  explicit Snap(const TString& s) { wcsncpy(text, s.GetData(), 4095), text[4095] = 0; }
};

// "before" followed by "add", in a fixed array.
struct Joined {
  wchar_t text[8192];
  Joined(const wchar_t* before, const wchar_t* add) {
    wcscpy(text, before);
    wcscat(text, add);
  }
};

void StringConstruction() {
  TString a(kLong);
  TORTURE_CHECK(Is(a, kLong) || Is(a, L""));
  TString b(a);
  TORTURE_CHECK(Is(b, a.GetData()) || Is(b, L""));
  TString c(kLongNarrow);
  wchar_t wide[128];
  Widen(kLongNarrow, wide);
  TORTURE_CHECK(Is(c, wide) || Is(c, L""));
  TString d(L"abc", 100);  // storage follows the length: a heap block
  TORTURE_CHECK(Is(d, L"abc") || Is(d, L""));
  TString e("abc", 80);
  TORTURE_CHECK(Is(e, L"abc") || Is(e, L""));
  // Still usable: a later assignment works or leaves the old text.
  Snap before(a);
  a = kLong + 10;
  TORTURE_CHECK(Is(a, kLong + 10) || Is(a, before.text));
  b = a;
  TORTURE_CHECK(Is(b, a.GetData()) || wcslen(b.GetData()) == 0 || Is(b, kLong));
  c = "short";
  TORTURE_CHECK(Is(c, L"short") || Is(c, wide) || Is(c, L""));
}

void StringAppends() {
  TString s(L"start-");
  for (int i = 0; i < 4; ++i) {
    Snap before(s);
    s += kLong;
    Joined after(before.text, kLong);
    TORTURE_CHECK(Is(s, before.text) || Is(s, after.text));
  }
  {
    Snap before(s);
    s += s;  // doubling, from its own block
    Joined after(before.text, before.text);
    TORTURE_CHECK(Is(s, before.text) || Is(s, after.text));
  }
  {
    Snap before(s);
    s += s.GetData() + 5;  // a source inside the block being grown
    Joined after(before.text, before.text + 5);
    TORTURE_CHECK(Is(s, before.text) || Is(s, after.text));
  }
  {
    Snap before(s);
    s += kLongNarrow;
    wchar_t wide[128];
    Widen(kLongNarrow, wide);
    Joined after(before.text, wide);
    TORTURE_CHECK(Is(s, before.text) || Is(s, after.text));
  }
  {
    TString small(L"0123456789012345678901234567890123456789012345678901234567890");  // 61
    small += L'x';
    small += L'y';  // 63: leaves the inline buffer
    TORTURE_CHECK(Is(small, L"0123456789012345678901234567890123456789012345678901234567890xy") ||
                  Is(small, L"0123456789012345678901234567890123456789012345678901234567890x"));
  }
  TString t = s + kLong;
  Joined tAfter(s.GetData(), kLong);
  TORTURE_CHECK(Is(t, tAfter.text) || Is(t, L""));  // the whole, or nothing
  TString u = s + s;
  Joined uAfter(s.GetData(), s.GetData());
  TORTURE_CHECK(Is(u, uAfter.text) || Is(u, L""));
}

void StringConversions() {
  // Non-ASCII text for UTF-8 (é, €, a surrogate pair) and the ANSI page.
  TString s(L"caf\u00e9 \u20ac \U0001F600 ");
  s += kLong;
  const char* utf8 = s.GetUTF8();
  TORTURE_CHECK(utf8 == nullptr || strncmp(utf8, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 ", 14) == 0);
  const char* ansi = s.GetAnsi();
  // The surrogate pair becomes one or two default characters.
  TORTURE_CHECK(ansi == nullptr ||
                (strncmp(ansi, "caf", 3) == 0 && strlen(ansi) + 2 >= wcslen(s.GetData())));

  TString back;
  const bool ok = back.UTF8Put("\xc3\xa9t\xc3\xa9 longer than the inline buffer: 0123456789012345678901234567890123456789");
  TORTURE_CHECK(ok ? Is(back, L"\u00e9t\u00e9 longer than the inline buffer: 0123456789012345678901234567890123456789")
                   : Is(back, L""));

  TString narrow;
  narrow = kLongNarrow;
  TORTURE_CHECK(wcslen(narrow.GetData()) == strlen(kLongNarrow) || Is(narrow, L""));

  // Detach of a heap-stored text hands over its block; of an inline one a
  // copy (which can be refused).
  TString heap(kLong);
  if (Is(heap, kLong)) {
    const wchar_t* block = heap.Detach();
    TORTURE_CHECK(block != nullptr && wcscmp(block, kLong) == 0 && Is(heap, L""));
    free(const_cast<wchar_t*>(block));
  }
  TString inl(L"inline");
  const wchar_t* copy = inl.Detach();
  TORTURE_CHECK(copy == nullptr || wcscmp(copy, L"inline") == 0);
  TORTURE_CHECK(Is(inl, L"inline"));
  free(const_cast<wchar_t*>(copy));
}

void StringFormat() {
  static wchar_t expected[512];
  _snwprintf(expected, 511, L"%s|%d|%S|%s", kLong, 42, kLongNarrow, kLong);
  TString s(L"old text");
  const int n = s.Format(L"%s|%d|%S|%s", kLong, 42, kLongNarrow, kLong);
  if (n == -1)
    TORTURE_CHECK(Is(s, L"old text"));
  else
    TORTURE_CHECK(n == static_cast<int>(wcslen(expected)) && Is(s, expected));
  // Heap to heap, and a short one back inline.
  const int m = s.Format(L"%s%s", kLong, kLong);
  TORTURE_CHECK(m == -1 || (m == 200 && wcslen(s.GetData()) == 200));
  TORTURE_CHECK(s.SmallFormat(L"%d-%s", 7, L"seven") == 7 && Is(s, L"7-seven"));
}

// Every occurrence of find in text replaced by repl, left to right,
// resuming behind each replacement; *count is their number.
std::wstring AllReplaced(std::wstring text, const std::wstring& find, const std::wstring& repl,
                         int* count) {
  *count = 0;
  for (size_t pos = 0; (pos = text.find(find, pos)) != std::wstring::npos; pos += repl.size()) {
    text.replace(pos, find.size(), repl);
    ++*count;
  }
  return text;
}

// Replace either makes every replacement or, when memory is refused,
// none: never a part of them.
void StringReplace() {
  struct Case {
    const wchar_t* find;
    const wchar_t* repl;  // null: remove
    int pieces;           // copies of the piece, one occurrence each
  };
  const Case cases[] = {
      {L"ab", L"a longer replacement text of some forty characters", 6},
      {L"ab", L"x", 6},
      {L"ab", nullptr, 6},
      {L"b", L"bb", 6},   // the replacement holds the search text
      {L"ab", L"x", 80},  // more occurrences than the list holds in place
      {L"..........", nullptr, 6},  // a long text whose result is inline
  };
  for (const Case& c : cases) {
    TString s;
    for (int i = 0; i < c.pieces; ++i) s += L"..ab..........";
    Snap original(s);
    const int count = s.Replace(c.find, c.repl);
    alloc_hooks::Pause pause;
    // The appends above may have been refused too: the text holds as many
    // occurrences as pieces were appended.
    int all = 0;
    const std::wstring want = AllReplaced(original.text, c.find, c.repl ? c.repl : L"", &all);
    if (count == 0)
      TORTURE_CHECK(Is(s, original.text));
    else
      TORTURE_CHECK(count == all && Is(s, want.c_str()));
  }
}

void StringSubstrings() {
  TString s(kLong);
  s += kLong;  // 200 characters, or 100 (or none) when refused
  const int len = static_cast<int>(wcslen(s.GetData()));
  TString left = s.Left(150);
  TString right = s.Right(120);
  TString mid = s.Mid(30, 100);
  const int leftLen = len < 150 ? len : 150;
  const int rightLen = len < 120 ? len : 120;
  const int midLen = len <= 30 ? 0 : (len - 30 < 100 ? len - 30 : 100);
  TORTURE_CHECK(Is(left, L"") || (wcslen(left.GetData()) == static_cast<size_t>(leftLen) &&
                                  wcsncmp(left.GetData(), s.GetData(), leftLen) == 0));
  TORTURE_CHECK(Is(right, L"") || (wcslen(right.GetData()) == static_cast<size_t>(rightLen) &&
                                   wcscmp(right.GetData(), s.GetData() + len - rightLen) == 0));
  TORTURE_CHECK(Is(mid, L"") || (wcslen(mid.GetData()) == static_cast<size_t>(midLen) &&
                                 wcsncmp(mid.GetData(), s.GetData() + 30, midLen) == 0));
}

TEST(AllocationTorture, TString) {
  torture::Run("TString construction", StringConstruction);
  torture::Run("TString appends", StringAppends);
  torture::Run("TString conversions", StringConversions);
  torture::Run("TString Format", StringFormat);
  torture::Run("TString Replace", StringReplace);
  torture::Run("TString substrings", StringSubstrings);
}

// Replace builds its result once: its allocation calls are one for the
// result and a few for the list of positions it notes (which doubles), not
// one or more per occurrence.
TEST(AllocationCounts, ReplaceAllocatesForItsResultNotPerOccurrence) {
  std::wstring text;
  for (int i = 0; i < 1000; ++i) text += L"<@>" + std::wstring(97, L'a' + i % 26);
  TString s(text.c_str());
  alloc_hooks::Arm(0);
  const int count = s.Replace(L"<@>", L"[##]");
  const long calls = alloc_hooks::Calls();
  alloc_hooks::Disarm();
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(wcslen(s.GetData()), 101000u);
  EXPECT_LE(calls, 8) << "allocation calls of one Replace of 1,000 occurrences";
}

// --- TBuffer ----------------------------------------------------------------

unsigned char g_bytes[4096];

struct ByteSnap {
  unsigned char bytes[16384];
  unsigned long length;
  explicit ByteSnap(const TBuffer& b) : length(b.GetLength()) {
    if (length) memcpy(bytes, b.GetData(), length);
  }
};

bool Holds(const TBuffer& b, const unsigned char* p, unsigned long n) {
  return b.GetLength() == n && (n == 0 || memcmp(b.GetData(), p, n) == 0);
}

bool HoldsJoined(const TBuffer& b, const ByteSnap& before, const unsigned char* p, unsigned long n) {
  return b.GetLength() == before.length + n && memcmp(b.GetData(), before.bytes, before.length) == 0 &&
         memcmp(b.GetData() + before.length, p, n) == 0;
}

void BufferAppends() {
  for (unsigned i = 0; i < sizeof g_bytes; ++i) g_bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  TBuffer b;
  for (int i = 0; i < 3; ++i) {
    ByteSnap before(b);
    const int ok = b.Append(g_bytes, 1000);
    TORTURE_CHECK(ok ? HoldsJoined(b, before, g_bytes, 1000) : Holds(b, before.bytes, before.length));
  }
  {
    ByteSnap before(b);
    const int ok = b.Append(b);  // from itself: the source moves with the block
    TORTURE_CHECK(ok ? HoldsJoined(b, before, before.bytes, before.length)
                     : Holds(b, before.bytes, before.length));
  }
  {
    ByteSnap before(b);
    const int ok = b.Append(b.GetData() + 10, 100);
    TORTURE_CHECK(ok ? HoldsJoined(b, before, before.bytes + 10, 100)
                     : Holds(b, before.bytes, before.length));
    const unsigned char z = 'z';
    ByteSnap before2(b);
    b += z;
    TORTURE_CHECK(HoldsJoined(b, before2, &z, 1) || Holds(b, before2.bytes, before2.length));
  }
  TBuffer copy(b);
  TORTURE_CHECK(Holds(copy, b.GetData(), b.GetLength()) || Holds(copy, nullptr, 0));
  TBuffer reserved(500);
  TORTURE_CHECK(reserved.GetLength() == 0);
  TORTURE_CHECK(reserved.Append(g_bytes, 400) == 1);  // within the reserve, or a fresh block
  TBuffer assigned;
  assigned = b;
  TORTURE_CHECK(Holds(assigned, b.GetData(), b.GetLength()) || Holds(assigned, nullptr, 0));
  TBuffer one;
  one = static_cast<unsigned char>(5);
  TORTURE_CHECK(Holds(one, reinterpret_cast<const unsigned char*>("\x05"), 1) || Holds(one, nullptr, 0));
  TBuffer sum = b + reserved;
  TORTURE_CHECK(sum.GetLength() == 0 || sum.GetLength() == b.GetLength() + reserved.GetLength());
  b.Erase(5, 2000);
  unsigned long n = 0;
  unsigned char* block = b.Detach(&n);
  TBuffer adopted;
  adopted.Attach(block, n);
  TORTURE_CHECK(adopted.GetLength() == n && b.GetLength() == 0);
  TBuffer moved;
  moved.Trans(adopted);
  TORTURE_CHECK(moved.GetLength() == n && adopted.GetData() == nullptr);
}

TEST(AllocationTorture, TBuffer) { torture::Run("TBuffer appends and copies", BufferAppends); }

}  // namespace

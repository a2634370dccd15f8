// TString through the DLL's exported interface: storage rule and exact
// heap sizes, construction, assignment and appending (including from the
// string's own text), conversions and the cache, Detach, comparison,
// search, substrings, Replace, case mapping and formatting.
#include <windows.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <korautils.h>

#include "returns_within.h"

using TCommon::TString;

namespace {

// Gives the tests the protected central steps.
struct Probe : TString {
  using TString::TString;
  using TString::operator=;
  using TString::Append;
  using TString::Assign;
  using TString::ResetCache;
};

// A text of n characters that differ along the way ("abc...zab..."), so a
// shifted or cut copy does not look like the original.
std::wstring Text(int n) {
  // The letters repeat every 26 units, so Text(100) has L'a' at 0, 26, 52 and 78, and L'm' at 90
  // (90 % 26 is 12). Several tests below depend on these positions. A zero or negative n gives an
  // empty text.
  std::wstring s;
  for (int i = 0; i < n; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
  return s;
}
std::string Narrow(int n) {
  // Holds the same letters as Text(n), one byte apiece, so a converted Narrow(n) can be compared
  // directly with Text(n).
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// True when the text lies inside the object itself (the inline buffer).
bool IsInline(const TString& s) {
  // Compares addresses as bytes against the half-open range of the object. The range is TString's
  // size; Probe adds no data members, so the check holds for a Probe as well.
  const char* p = reinterpret_cast<const char*>(s.GetData());
  const char* self = reinterpret_cast<const char*>(&s);
  return p >= self && p < self + sizeof(TString);
}

// Units of the heap block holding the text.
size_t HeapUnits(const TString& s) {
  // _msize accepts only the start of a block on the runtime's heap, so the text must not be
  // inline. Callers either test IsInline first or use a text too long for the inline buffer. The
  // result counts the terminator.
  return _msize(const_cast<wchar_t*>(s.GetData())) / sizeof(wchar_t);
}

// Copies up to the first zero unit, so two texts are compared by content and anything behind a
// terminator goes unseen. GetData must not be null here.
std::wstring W(const TString& s) { return std::wstring(s.GetData()); }

// Bytes in use on the runtime library's heap.
size_t HeapInUse() {
  // A null _pentry makes the walk start at the first heap entry; _heapwalk then moves info forward
  // on each call.
  _HEAPINFO info;
  info._pentry = nullptr;
  size_t total = 0;
  int r;
  // Free entries are skipped, so memory that was released but is still kept by the heap does not
  // count as in use. The loop stops on any result but _HEAPOK, and _HEAPEND is the one that means
  // the whole heap was seen.
  while ((r = _heapwalk(&info)) == _HEAPOK)
    if (info._useflag == _USEDENTRY) total += info._size;
  EXPECT_EQ(r, _HEAPEND) << "heap walk failed";
  return total;
}

// --- Storage rule -----------------------------------------------------------

struct StorageCase {
  const char* name;
  // Returns a new object that the loop takes over and deletes. It is handed back by pointer
  // because a copy would choose its storage afresh and hide the block under test.
  std::function<TString*()> make;
  std::wstring text;
  // Counts the terminator, so 63 wide characters need 64 units. A narrow source asks for one more
  // than its length: 61 characters request 62 and stay inline, 62 request 63 and get 64 units, and
  // a len of 100 gets 102.
  size_t heapUnits;  // 0: the text must be inline
};

TEST(TStringStorage, InlineUpTo62ExactHeapBlocksAbove) {
  // Most of the lambdas below capture these by reference, so they must stay alive until the loop
  // has run every case.
  const std::wstring t62 = Text(62), t63 = Text(63), t70 = Text(70), t100 = Text(100);
  const StorageCase cases[] = {
      {"62 characters stay inline", [&] { return new TString(t62.c_str()); }, t62, 0},
      {"63 characters take 64 units", [&] { return new TString(t63.c_str()); }, t63, 64},
      {"assigning 63 to an inline string",
       [&] {
         // Starts inline with 2 characters, so the assignment itself has to move the text to a
         // block of 63 + 1 units.
         auto* s = new TString(L"ab");
         *s = t63.c_str();
         return s;
       },
       t63, 64},
      {"one character onto 62 inline",
       [&] {
         // 62 is the longest inline text; one more character makes 63 and needs a block of 64
         // units.
         auto* s = new TString(t62.c_str());
         *s += L'!';
         return s;
       },
       t62 + L"!", 64},
      {"forty onto forty", [&] {
         // Either half would fit inline; only the sum of 80 crosses the limit, giving 81 units.
         auto* s = new TString(t100.substr(0, 40).c_str());
         *s += t100.substr(40, 40).c_str();
         return s;
       },
       t100.substr(0, 80), 81},
      {"len 100 with a 3-character text", [] { return new TString(L"abc", 100); }, L"abc", 101},
      {"then one character appended moves inline",
       [] {
         // The result has 4 characters, so it goes inline although the block of 101 units had
         // plenty of room.
         auto* s = new TString(L"abc", 100);
         *s += L'd';
         return s;
       },
       L"abcd", 0},
      {"empty append to a short text in a large block moves inline",
       [] {
         // An append of nothing is not a no-op for storage: the text is stored again by its
         // length, and 3 characters belong inline.
         auto* s = new TString(L"abc", 100);
         *s += L"";
         return s;
       },
       L"abc", 0},
      {"empty append to a long text trims the block",
       [&] {
         // The same re-storing with a text that must stay on the heap: 70 characters in a block of
         // 101 units end up in one of 71.
         auto* s = new TString(t70.c_str(), 100);
         *s += L"";
         return s;
       },
       t70, 71},
      {"shorter long text reuses the block",
       [&] {
         // Assigning 70 characters over 100 keeps the old block, hence 101 units and not 71.
         // Assignment reuses where the append above trims.
         auto* s = new TString(t100.c_str());
         *s = t70.c_str();
         return s;
       },
       t70, 101},
      {"the current text, not the block, decides reuse",
       [&] {
         // 70 characters would fit in the 101 units, but they are more than the 3 characters held,
         // so a new block of 71 is expected.
         auto* s = new TString(L"abc", 100);  // 101 units holding 3 characters
         *s = t70.c_str();
         return s;
       },
       t70, 71},
      {"longer text grows the block exactly",
       [&] {
         auto* s = new TString(t70.c_str());
         *s = t100.c_str();
         return s;
       },
       t100, 101},
      {"short text leaves the heap",
       [&] {
         auto* s = new TString(t100.c_str());
         *s = L"short";
         return s;
       },
       L"short", 0},
      {"append to a heap text is exact",
       [&] {
         // 70 + 10 characters and the terminator make 81 units, with no spare room for later
         // appends.
         auto* s = new TString(t70.c_str());
         *s += L"0123456789";
         return s;
       },
       t70 + L"0123456789", 81},
      {"a copy follows the text length, not the block",
       [] {
         // The source is gone when the lambda returns, so the copy must own its text. Its 3
         // characters put it inline, whatever block the source had.
         TString big(L"abc", 100);
         return new TString(big);
       },
       L"abc", 0},
      {"character assignment returns inline",
       [&] {
         auto* s = new TString(t100.c_str());
         *s = L'z';
         return s;
       },
       L"z", 0},
      {"Empty returns inline",
       [&] {
         auto* s = new TString(t100.c_str());
         s->Empty();
         return s;
       },
       L"", 0},
      {"narrow 61 characters: 62 requested, inline",
       [] { return new TString(Narrow(61).c_str()); }, Text(61), 0},
      {"narrow 62 characters: 63 requested, heap",
       [] { return new TString(Narrow(62).c_str()); }, Text(62), 64},
      {"narrow len 100 sizes the block", [] { return new TString("abc", 100); }, L"abc", 102},
      {"Format output is exact",
       [&] {
         auto* s = new TString();
         s->Format(L"%s", t100.c_str());
         return s;
       },
       t100, 101},
      {"UTF8Put output is exact",
       [] {
         // 90 ASCII bytes become 90 wide units, plus the terminator.
         auto* s = new TString();
         s->UTF8Put(Narrow(90).c_str());
         return s;
       },
       Text(90), 91},
      {"Assign with a len above the text", [] {
         // The block is sized by len, 80 + 1 units, and not by the 3 characters that are copied.
         auto* s = new Probe(L"xy");
         s->Assign(L"abc", 80);
         return s;
       },
       L"abc", 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TString> s(c.make());
    EXPECT_EQ(W(*s), c.text);
    if (c.heapUnits == 0) {
      EXPECT_TRUE(IsInline(*s));
    } else {
      // Must stop the test on failure: HeapUnits on an inline text would pass _msize a pointer
      // that is no heap block.
      ASSERT_FALSE(IsInline(*s));
      EXPECT_EQ(HeapUnits(*s), c.heapUnits);
    }
  }
}

TEST(TStringStorage, SixtyFourthInlineUnitIsNeverWritten) {
  TString s(L"x");
  // Points at the inline buffer and stays usable only while the text remains inline, which the
  // ASSERT_EQ below confirms before the buffer is read.
  wchar_t* buffer = const_cast<wchar_t*>(s.GetData());
  // A marker in the last unit. The longest inline text has 62 characters at 0 to 61 and its
  // terminator at 62, so index 63 should keep this value through all the steps that follow.
  buffer[63] = 0x5A5A;
  // From here the longest inline text is stored in five ways: assignment, empty append, both
  // formatters and UTF-8 conversion. A path that clears or fills the whole buffer would destroy
  // the marker.
  s = Text(62).c_str();
  s += L"";
  s.Format(L"%s", Text(62).c_str());
  s.SmallFormat(L"%s", Text(62).c_str());
  s.UTF8Put(Narrow(62).c_str());
  ASSERT_EQ(s.GetData(), buffer);
  EXPECT_EQ(buffer[62], 0);
  EXPECT_EQ(buffer[63], 0x5A5A);
}

// --- Construction, assignment, access -----------------------------------------

TEST(TStringBasics, EmptyString) {
  TString s;
  ASSERT_NE(s.GetData(), nullptr);
  EXPECT_EQ(s.GetData()[0], 0);
  EXPECT_TRUE(IsInline(s));
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_TRUE(s.IsEmpty());
  // GetData gives a pointer to an empty text, but these three getters give null for one. Code that
  // passes their result on has to allow for that.
  EXPECT_EQ(s.GetUnicode(), nullptr);
  EXPECT_EQ(s.GetUTF8(), nullptr);
  EXPECT_EQ(s.GetAnsi(), nullptr);
  EXPECT_EQ(s.GetAt(0), 0);
}

// The two kinds of source read len differently. For wide text it is a cut, so 2 of "abcdef" gives
// "ab", and a negative value takes the whole text. For narrow text it is the room for the
// conversion: 10 is enough for "abc", while 2 for "abcdef" or a negative value leaves the string
// empty.
TEST(TStringBasics, Constructors) {
  struct Case {
    const char* name;
    std::function<TString*()> make;
    std::wstring text;
  } cases[] = {
      {"wide, whole", [] { return new TString(L"abcdef"); }, L"abcdef"},
      {"wide, len 2", [] { return new TString(L"abcdef", 2); }, L"ab"},
      {"wide, len 0", [] { return new TString(L"abcdef", 0); }, L""},
      {"wide, len -5", [] { return new TString(L"abcdef", -5); }, L"abcdef"},
      {"wide, null", [] { return new TString(static_cast<const wchar_t*>(nullptr), 5); }, L""},
      {"character", [] { return new TString(L'q'); }, L"q"},
      {"character 0", [] { return new TString(L'\0'); }, L""},
      {"narrow, whole", [] { return new TString("abc"); }, L"abc"},
      {"narrow, len with room", [] { return new TString("abc", 10); }, L"abc"},
      {"narrow, null", [] { return new TString(static_cast<const char*>(nullptr)); }, L""},
      {"narrow, len -2", [] { return new TString("abc", -2); }, L""},
      // Too little room for the conversion: the string is left empty.
      {"narrow, len too small", [] { return new TString("abcdef", 2); }, L""},
      {"copy", [] {
         TString a(L"copied");
         return new TString(a);
       },
       L"copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TString> s(c.make());
    EXPECT_EQ(W(*s), c.text);
    EXPECT_EQ(s->GetLength(), static_cast<int>(c.text.size()));
  }
}

TEST(TStringBasics, AssignmentAndAppendOperators) {
  struct Case {
    const char* name;
    // The casts on nullptr in the rows choose between the wide and the narrow overload; a bare
    // nullptr would fit both.
    std::function<void(TString&)> op;
    std::wstring text;
  } cases[] = {
      {"= TString", [](TString& s) { s = TString(L"other"); }, L"other"},
      {"= wide", [](TString& s) { s = L"wide"; }, L"wide"},
      {"= wide null", [](TString& s) { s = static_cast<const wchar_t*>(nullptr); }, L""},
      {"= narrow", [](TString& s) { s = "narrow"; }, L"narrow"},
      {"= narrow null", [](TString& s) { s = static_cast<const char*>(nullptr); }, L""},
      {"= character", [](TString& s) { s = L'c'; }, L"c"},
      {"= character 0", [](TString& s) { s = L'\0'; }, L""},
      {"+= TString", [](TString& s) { s += TString(L"-x"); }, L"start-x"},
      {"+= wide", [](TString& s) { s += L"-w"; }, L"start-w"},
      {"+= wide null", [](TString& s) { s += static_cast<const wchar_t*>(nullptr); }, L"start"},
      {"+= wide empty", [](TString& s) { s += L""; }, L"start"},
      {"+= narrow", [](TString& s) { s += "-n"; }, L"start-n"},
      {"+= narrow null", [](TString& s) { s += static_cast<const char*>(nullptr); }, L"start"},
      {"+= character", [](TString& s) { s += L'!'; }, L"start!"},
      {"+= character 0", [](TString& s) { s += L'\0'; }, L"start"},
      {"SetAt", [](TString& s) { s.SetAt(0, L'S'); }, L"Start"},
      {"SetAt 0 shortens", [](TString& s) { s.SetAt(1, 0); }, L"s"},
      {"Append", [](TString& s) { static_cast<Probe&>(s).Append(L"++"); }, L"start++"},
      {"long append then back",
       [](TString& s) {
         // 5 + 100 characters push the text onto the heap, and the short assignment that follows
         // has to bring it back correctly.
         s += Text(100).c_str();
         s = L"back";
       },
       L"back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be a Probe and not a plain TString, because the "Append" row casts its argument to
    // Probe&.
    Probe s(L"start");
    c.op(s);
    EXPECT_EQ(W(s), c.text);
    EXPECT_EQ(s.GetLength(), static_cast<int>(c.text.size()));
  }
}

TEST(TStringBasics, PlusBuildsNewStringAndLeavesOperands) {
  const TString a(L"left"), b(L"right");
  EXPECT_EQ(W(a + b), L"leftright");
  EXPECT_EQ(W(a + L"-wide"), L"left-wide");
  EXPECT_EQ(W(a + static_cast<const wchar_t*>(nullptr)), L"left");
  const TString longer = a + Text(100).c_str();
  EXPECT_EQ(W(longer), L"left" + Text(100));
  // 4 + 100 characters and the terminator: the sum is stored as exactly as an appended text.
  EXPECT_EQ(HeapUnits(longer), 105u);
  EXPECT_EQ(W(a), L"left");
  EXPECT_EQ(W(b), L"right");
}

TEST(TStringBasics, AccessAndSetAt) {
  TString s(L"abcd");
  EXPECT_EQ(s.GetAt(2), L'c');
  EXPECT_EQ(s[3], L'd');
  // Index 4 is the terminator of a 4-character text, so reading at the length gives 0.
  EXPECT_EQ(s.GetAt(4), 0);
  EXPECT_EQ(s.GetUnicode(), s.GetData());
  // Goes through the implicit conversion to const wchar_t*, which must give the string's own text
  // and not a copy.
  const wchar_t* asPointer = s;
  EXPECT_EQ(asPointer, s.GetData());
  // Writing a zero cuts the text there: "abcd" becomes "a" and the length follows at once. The
  // same at index 0 makes the string empty, and GetUnicode then turns to null.
  s.SetAt(1, 0);
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_FALSE(s.IsEmpty());
  s.SetAt(0, 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetUnicode(), nullptr);
}

// Sources inside the string's own text, over inline, crossing and heap
// lengths. The model is std::wstring doing the same.
TEST(TStringBasics, SourcesInsideOwnText) {
  struct Op {
    const char* name;
    std::function<void(Probe&)> op;
    // Works out the expected text on a separate std::wstring. substr clips at the end just as the
    // class should: "Assign suffix with len 70" gives 9 characters from a text of 10, and 70 from
    // a text of 100.
    std::function<std::wstring(const std::wstring&)> model;
  } ops[] = {
      {"s = s", [](Probe& s) { s = static_cast<const TString&>(s); },
       [](const std::wstring& t) { return t; }},
      {"s = s text", [](Probe& s) { s = s.GetData(); }, [](const std::wstring& t) { return t; }},
      {"s += s", [](Probe& s) { s += static_cast<const TString&>(s); },
       [](const std::wstring& t) { return t + t; }},
      {"s = suffix", [](Probe& s) { s = s.GetData() + 3; },
       [](const std::wstring& t) { return t.substr(3); }},
      {"s += suffix", [](Probe& s) { s += s.GetData() + 3; },
       [](const std::wstring& t) { return t + t.substr(3); }},
      {"s = s + s", [](Probe& s) { s = s + s; }, [](const std::wstring& t) { return t + t; }},
      {"Assign middle", [](Probe& s) { s.Assign(s.GetData() + 2, 5); },
       [](const std::wstring& t) { return t.substr(2, 5); }},
      {"Assign self with len 120", [](Probe& s) { s.Assign(s.GetData(), 120); },
       [](const std::wstring& t) { return t; }},
      {"Assign suffix with len 70", [](Probe& s) { s.Assign(s.GetData() + 1, 70); },
       [](const std::wstring& t) { return t.substr(1, 70); }},
  };
  // Doubling 10 stays inline and doubling 40 crosses to the heap; 62 is the last inline length, 63
  // the first on the heap, and 100 starts well inside it. An operation that frees or overwrites
  // the old text before reading its source fails at one of these.
  for (int len : {10, 40, 62, 63, 100}) {
    for (const auto& o : ops) {
      SCOPED_TRACE(std::string(o.name) + ", length " + std::to_string(len));
      Probe s(Text(len).c_str());
      o.op(s);
      // The model gets a fresh Text(len), since s has already been changed by the operation.
      EXPECT_EQ(W(s), o.model(Text(len)));
    }
  }
}

// --- Conversions and the cache ----------------------------------------------

TEST(TStringConversion, Utf8RoundTrips) {
  // The rows use characters of one, two, three and four bytes. The four-byte one becomes two wide
  // units, D83D and DE00, so counts of bytes, characters and units all differ and none can stand
  // in for another.
  struct Case {
    const char* utf8;
    const wchar_t* wide;
  } cases[] = {
      {"plain", L"plain"},
      {"h\xc3\xa9llo", L"h\u00e9llo"},
      {"\xe4\xb8\xad\xe6\x96\x87", L"\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80!", L"\xd83d\xde00!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    TString s;
    EXPECT_TRUE(s.UTF8Put(c.utf8));
    EXPECT_EQ(W(s), c.wide);
    // A second string, so GetUTF8 has to convert the wide text and cannot succeed by handing back
    // bytes kept from UTF8Put.
    TString t(c.wide);
    EXPECT_STREQ(t.GetUTF8(), c.utf8);
  }
}

TEST(TStringConversion, Utf8PutRefusesNullAndEmpty) {
  // A refused UTF8Put leaves the old text in place, whereas assigning a null pointer empties the
  // string.
  TString s(L"kept");
  EXPECT_FALSE(s.UTF8Put(nullptr));
  EXPECT_FALSE(s.UTF8Put(""));
  EXPECT_EQ(W(s), L"kept");
}

TEST(TStringConversion, InvalidUtf8BecomesReplacementCharacter) {
  TString s(L"old");
  // The byte FF cannot occur in UTF-8. The call still returns true, so success does not mean that
  // every byte could be converted.
  EXPECT_TRUE(s.UTF8Put("a\xff" "z"));
  EXPECT_EQ(W(s), L"a\ufffdz");
  // A sequence cut off at the end: no crash, the valid part survives.
  EXPECT_TRUE(s.UTF8Put("ab\xc3"));
  // Checks the first three units and not the length, which leaves open how many replacement
  // characters follow the valid part.
  EXPECT_EQ(s.GetAt(0), L'a');
  EXPECT_EQ(s.GetAt(1), L'b');
  EXPECT_EQ(s.GetAt(2), 0xfffd);
}

TEST(TStringConversion, AnsiRoundTrip) {
  // The byte values below, E9 for é and 80 for the euro sign, hold for code page 1252; other ANSI
  // code pages may place these characters elsewhere or lack them.
  if (GetACP() != 1252) GTEST_SKIP() << "needs the Western code page 1252";
  TString s(L"caf\u00e9 \u20ac5");
  // The literal is split because 5 is a hex digit: written together, \x805 would be read as a
  // single escape.
  EXPECT_STREQ(s.GetAnsi(), "caf\xe9 \x80" "5");
  // A lone E9 is not valid UTF-8, so this also shows that narrow sources are read in the ANSI code
  // page. The assignment and the append below must do the same.
  EXPECT_EQ(W(TString("caf\xe9")), L"caf\u00e9");
  TString t;
  t = "na\xefve";
  t += " \x80";
  EXPECT_EQ(W(t), L"na\u00efve \u20ac");
}

TEST(TStringConversion, CharacterOutsideAnsiCodePage) {
  // Runic letters belong to no Windows ANSI code page: the code page's
  // default character takes their place.
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  // The default character belongs to the code page in use, so it is asked for and not assumed to
  // be a question mark.
  const std::string expected = std::string("a") + static_cast<char>(info.DefaultChar[0]) + "z";
  TString s(L"a\u16a0z");
  ASSERT_NE(s.GetAnsi(), nullptr);
  EXPECT_EQ(std::string(s.GetAnsi()), expected);
  // The UTF-8 rendering must come from the wide text: the ANSI one made just before has already
  // lost the middle character.
  EXPECT_STREQ(s.GetUTF8(), "a\xe1\x9a\xa0z");
}

TEST(TStringConversion, RenderingsReplaceEachOther) {
  TString s(L"x\u00e9");
  const char* utf8 = s.GetUTF8();
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "x\xc3\xa9");
  // utf8 must not be read after this call, as the ANSI rendering takes the place of the UTF-8 one.
  const char* ansi = s.GetAnsi();
  ASSERT_NE(ansi, nullptr);
  // Only the first character is checked, because the byte for é depends on the machine's code
  // page.
  EXPECT_EQ(ansi[0], 'x');
  EXPECT_STREQ(s.GetUTF8(), "x\xc3\xa9");
}

// Operations that must leave an earlier rendering valid and unchanged.
TEST(TStringCache, PointerSurvivesEverythingButItsOwnRelease) {
  // The rows leave out Empty, ResetCache and the assignment of null or of a single character.
  // NothingLeaks runs those, and a pointer from GetUTF8 should not be used after them.
  struct Case {
    const char* name;
    std::function<void(Probe&)> op;
  } cases[] = {
      {"= TString", [](Probe& s) { s = TString(L"new"); }},
      {"= wide", [](Probe& s) { s = L"new"; }},
      {"= empty wide", [](Probe& s) { s = L""; }},
      {"= narrow", [](Probe& s) { s = "new"; }},
      {"= long", [](Probe& s) { s = Text(300).c_str(); }},
      {"+= TString", [](Probe& s) { s += TString(L"more"); }},
      {"+= wide", [](Probe& s) { s += Text(100).c_str(); }},
      {"+= narrow", [](Probe& s) { s += "more"; }},
      {"+= character", [](Probe& s) { s += L'm'; }},
      {"SetAt", [](Probe& s) { s.SetAt(0, L'Z'); }},
      {"Replace", [](Probe& s) { s.Replace(L"a", L"AA"); }},
      {"MakeUpper", [](Probe& s) { s.MakeUpper(); }},
      {"Format", [](Probe& s) { s.Format(L"%d", 12345); }},
      {"SmallFormat", [](Probe& s) { s.SmallFormat(L"%d", 12345); }},
      {"UTF8Put", [](Probe& s) { s.UTF8Put("new"); }},
      {"Detach", [](Probe& s) { free(const_cast<wchar_t*>(s.Detach())); }},
      {"GetUTF8 of an emptied text",
       [](Probe& s) {
         // Null means there is nothing to render. Getting it must not release the rendering taken
         // before the text was emptied.
         s = L"";
         EXPECT_EQ(s.GetUTF8(), nullptr);
         EXPECT_EQ(s.GetAnsi(), nullptr);
       }},
  };
  // 5 characters start inline and 100 start on the heap, so the operations run from both kinds of
  // storage.
  for (int len : {5, 100}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(len));
      Probe s(Text(len).c_str());
      const char* before = s.GetUTF8();
      ASSERT_NE(before, nullptr);
      // Taken before the operation, since the old pointer itself is what gets read again
      // afterwards.
      const std::string copy = before;
      c.op(s);
      EXPECT_EQ(std::string(before), copy);
    }
  }
}

// Operations that release the cache, and everything that allocates
// temporarily, must not leak: each runs many times and the heap in use
// stays level.
TEST(TStringCache, NothingLeaks) {
  struct Case {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"Empty", [] {
         // Renders, releases through Empty, then asks for a rendering of the empty text, which
         // gives null and must not leave a block behind.
         TString s(L"abc");
         s.GetUTF8();
         s.Empty();
         s.GetAnsi();
       }},
      {"= null wide then render", [] {
         // Besides releasing the cache, the null assignment must leave the string able to take new
         // text and render it again.
         TString s(Text(100).c_str());
         s.GetUTF8();
         s = static_cast<const wchar_t*>(nullptr);
         s = L"x";
         s.GetUTF8();
       }},
      {"= null narrow", [] {
         TString s(L"abc");
         s.GetAnsi();
         s = static_cast<const char*>(nullptr);
       }},
      {"= character", [] {
         TString s(Text(80).c_str());
         s.GetUTF8();
         s = L'c';
       }},
      {"ResetCache", [] {
         Probe s(L"abc");
         s.GetUTF8();
         s.ResetCache();
       }},
      {"renderings in turn", [] {
         TString s(L"abc\u00e9");
         // Switching between the two renderings replaces the one before, so a missing release
         // would show on the next call.
         for (int i = 0; i < 3; ++i) {
           s.GetUTF8();
           s.GetAnsi();
         }
       }},
      {"narrow conversions", [] {
         TString s("narrow text");
         s = "assigned";
         s += " appended";
         // The room asked for, 200, is more than the 100 characters need, which tests the release
         // of an oversized conversion.
         TString big(Narrow(100).c_str(), 200);
       }},
      {"heap moves", [] {
         // Walks through the storage changes: a block for 70 grows to hold 140, is given up for
         // "short", and is needed again for 105. The last line then replaces the copy's text with
         // a temporary sum of 210 characters.
         TString s(Text(70).c_str());
         s += Text(70).c_str();
         s = L"short";
         s += Text(100).c_str();
         TString copy(s);
         copy = s + s;
       }},
      {"UTF8Put", [] {
         TString s;
         s.UTF8Put("h\xc3\xa9llo");
       }},
      {"Replace", [] {
         // 'a' occurs 8 times in 200 characters (0, 26 and on to 182), and each replacement adds
         // two, so the result grows to 216.
         TString s(Text(200).c_str());
         s.Replace(L"a", L"xyz");
       }},
      {"Format", [] {
         TString s;
         s.Format(L"%s %d", Text(500).c_str(), 1);
         s.SmallFormat(L"%d", 1);
         // A rejected format: the error path must not leave anything allocated either.
         s.Format(L"%");
       }},
      {"Detach freed by the caller", [] {
         TString a(Text(100).c_str()), b(L"short");
         // A detached block belongs to the caller, who releases it with free. This is so for the
         // short string too, whose text was inline and had to be copied to a block first.
         free(const_cast<wchar_t*>(a.Detach()));
         free(const_cast<wchar_t*>(b.Detach()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.op();  // warm-up: runtime internals that allocate once
    const size_t before = HeapInUse();
    for (int i = 0; i < 1000; ++i) c.op();
    const size_t after = HeapInUse();
    // The margin of 512 bytes allows for small shifts in the runtime, yet a leak of a single byte
    // per run would already add 1000.
    EXPECT_LT(after, before + 512) << "grew from " << before << " to " << after;
  }
}

TEST(TStringDetach, HeapStringHandsOverItsBlockAndEmpties) {
  TString s(Text(100).c_str());
  // Kept so the next check can show that the block itself is handed over and not a copy of it.
  const wchar_t* own = s.GetData();
  const wchar_t* block = s.Detach();
  EXPECT_EQ(block, own);
  EXPECT_EQ(std::wstring(block), Text(100));
  EXPECT_EQ(_msize(const_cast<wchar_t*>(block)), 101 * sizeof(wchar_t));
  EXPECT_TRUE(s.IsEmpty());
  // The string must be back on its inline buffer, otherwise its destructor would free a block that
  // now belongs to the caller.
  EXPECT_TRUE(IsInline(s));
  free(const_cast<wchar_t*>(block));

  // The branch follows the storage, not the length.
  TString oversized(L"abc", 100);
  // Only 3 characters, but they sit in a block of 101 units, so that block is handed over
  // untrimmed and the string is emptied.
  block = oversized.Detach();
  EXPECT_EQ(std::wstring(block), L"abc");
  EXPECT_EQ(_msize(const_cast<wchar_t*>(block)), 101 * sizeof(wchar_t));
  EXPECT_TRUE(oversized.IsEmpty());
  free(const_cast<wchar_t*>(block));
}

TEST(TStringDetach, InlineStringHandsOverAnExactCopyAndKeepsText) {
  TString s(Text(10).c_str());
  const wchar_t* block = s.Detach();
  ASSERT_NE(block, nullptr);
  // The caller is going to call free on the result, so it cannot be the buffer inside the object.
  EXPECT_NE(block, s.GetData());
  EXPECT_EQ(std::wstring(block), Text(10));
  EXPECT_EQ(_msize(const_cast<wchar_t*>(block)), 11 * sizeof(wchar_t));
  // Unlike a heap string, an inline one keeps its text. Callers therefore cannot count on an empty
  // string after Detach.
  EXPECT_EQ(W(s), Text(10));
  free(const_cast<wchar_t*>(block));

  // Even an empty string gives a real block with just a terminator, never null here, and it has to
  // be freed as well.
  TString empty;
  block = empty.Detach();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  free(const_cast<wchar_t*>(block));
}

// --- Comparison and search ------------------------------------------------------

TEST(TStringCompare, OrderAndOperators) {
  struct Case {
    const wchar_t* text;
    const wchar_t* other;
    int expected;
  } cases[] = {
      {L"abc", L"abc", 0},
      {L"ab", L"abc", -1},
      {L"abc", L"ab", 1},
      {L"abc", L"abd", -1},
      {L"", L"", 0},
      {L"", L"a", -1},
      {L"\u00e9", L"z", 1},       // unsigned units: é after z
      {L"\xffff", L"a", 1},       // the highest unit is not negative
      {L"Abc", L"abc", -1},       // case counts
      {L"abc", nullptr, 1},       // null reads as the empty text
      {L"", nullptr, 0},
  };
  // Bounded: an operator that calls itself spins rather than crashes.
  EXPECT_TRUE(ReturnsWithin(60000, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
      const TString s(c.text);
      // Compare has to give exactly -1, 0 or 1, and not merely a number with the right sign.
      EXPECT_EQ(s.Compare(c.other), c.expected);
      EXPECT_EQ(s == c.other, c.expected == 0);
      EXPECT_EQ(s != c.other, c.expected != 0);
      EXPECT_EQ(s < c.other, c.expected < 0);
      EXPECT_EQ(s <= c.other, c.expected <= 0);
      EXPECT_EQ(s > c.other, c.expected > 0);
      EXPECT_EQ(s >= c.other, c.expected >= 0);
      // Non-const strings on both sides: the right one goes through its
      // conversion to const wchar_t*.
      TString left(c.text), right(c.other);
      EXPECT_EQ(left == right, c.expected == 0);
      EXPECT_EQ(left != right, c.expected != 0);
      EXPECT_EQ(left < right, c.expected < 0);
      EXPECT_EQ(left <= right, c.expected <= 0);
      EXPECT_EQ(left > right, c.expected > 0);
      EXPECT_EQ(left >= right, c.expected >= 0);
    }
    // Const TString operands as well.
    const TString a(L"same"), b(L"same"), c(L"samf");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c <= a);
  })) << "a comparison did not return: does an operator call itself?";
}

TEST(TStringCompare, CompareNoCasePassesRuntimeResultOn) {
  EXPECT_EQ(TString(L"ABC").CompareNoCase(L"abc"), 0);
  EXPECT_EQ(TString(L"a").CompareNoCase(L"E"), _wcsicmp(L"a", L"E"));
  // In lower case the letters are 97 and 101, a difference of -4. Callers should test the sign and
  // not compare with -1.
  EXPECT_LT(TString(L"a").CompareNoCase(L"E"), -1);  // not cut down to -1
  // By plain unit value Z (90) comes before a (97), so a positive result shows that case was
  // ignored.
  EXPECT_GT(TString(L"Zeta").CompareNoCase(L"alpha"), 0);
}

TEST(TStringSearch, FindCharacter) {
  struct Case {
    const wchar_t* text;
    wchar_t ch;
    // A start below 0, or at or past the length, finds nothing. Character 0 matches the
    // terminator: in "abcabc" it is found at 6 from start 3, but not from start 6. The empty text
    // searched from 0 is the exception and gives 0.
    int start;
    int expected;
  } cases[] = {
      {L"", L'a', 0, -1},     {L"", 0, 0, 0},           {L"abcabc", L'b', 0, 1},
      {L"abcabc", L'b', 2, 4}, {L"abcabc", L'b', -1, -1}, {L"abcabc", L'c', 6, -1},
      {L"abcabc", L'a', 5, -1}, {L"abcabc", L'a', 9, -1}, {L"abcabc", 0, 0, 6},
      {L"abcabc", 0, 3, 6},   {L"abcabc", 0, 6, -1},    {L"abc", L'z', 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
    EXPECT_EQ(TString(c.text).Find(c.ch, c.start), c.expected);
  }
  EXPECT_EQ(TString(L"xax").Find(L'a'), 1);  // start defaults to 0
}

TEST(TStringSearch, FindSubstring) {
  struct Case {
    const wchar_t* text;
    const wchar_t* find;
    // Unlike the character search, this accepts a start equal to the length: an empty find in
    // "abcabc" gives 6 from start 6, and -1 only from 7. A null find gives -1 where an empty one
    // would match.
    int start;
    int expected;
  } cases[] = {
      {L"abcabc", L"bc", 0, 1},  {L"abcabc", L"bc", 2, 4},   {L"abcabc", L"bc", 5, -1},
      {L"abcabc", L"bc", -1, -1}, {L"abcabc", L"bc", 7, -1},  {L"abcabc", L"", 6, 6},
      {L"abcabc", L"", 2, 2},    {L"abcabc", L"", 7, -1},    {L"abcabc", L"c", 6, -1},
      {L"", L"", 0, 0},          {L"abc", L"abcd", 0, -1},   {L"abc", nullptr, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
    EXPECT_EQ(TString(c.text).Find(c.find, c.start), c.expected);
  }
  const TString long_text(Text(200).c_str());
  // "xyz" stands at 23, 49 and 75 and so on, every 26 units; from start 30 the next one is 49.
  EXPECT_EQ(long_text.Find(L"xyz", 30), 49);
}

TEST(TStringSearch, ReverseFind) {
  EXPECT_EQ(TString(L"abcabc").ReverseFind(L'b'), 4);
  EXPECT_EQ(TString(L"abcabc").ReverseFind(L'z'), -1);
  // As in Find, the terminator counts as a match for 0, so the result is the length, which is 0
  // for the empty text below.
  EXPECT_EQ(TString(L"abcabc").ReverseFind(0), 6);
  EXPECT_EQ(TString(L"").ReverseFind(L'a'), -1);
  EXPECT_EQ(TString(L"").ReverseFind(0), 0);
}

// --- Substrings, editing ------------------------------------------------------------

TEST(TStringSubstrings, LeftRightMid) {
  // Counts beyond the text are clipped: Mid(4,10) of 6 characters gives 2. A negative count means
  // nothing for Left and Right, but the rest of the text for Mid. A negative start gives an empty
  // result and does not shift the range.
  struct Case {
    const char* name;
    std::function<TString(const TString&)> op;
    const wchar_t* expected;
  } cases[] = {
      {"Left(2)", [](const TString& s) { return s.Left(2); }, L"ab"},
      {"Left(0)", [](const TString& s) { return s.Left(0); }, L""},
      {"Left(-3)", [](const TString& s) { return s.Left(-3); }, L""},
      {"Left(16)", [](const TString& s) { return s.Left(16); }, L"abcdef"},
      {"Right(2)", [](const TString& s) { return s.Right(2); }, L"ef"},
      {"Right(16)", [](const TString& s) { return s.Right(16); }, L"abcdef"},
      {"Right(0)", [](const TString& s) { return s.Right(0); }, L""},
      {"Right(-1)", [](const TString& s) { return s.Right(-1); }, L""},
      {"Mid(2,-1)", [](const TString& s) { return s.Mid(2, -1); }, L"cdef"},
      {"Mid(1,2)", [](const TString& s) { return s.Mid(1, 2); }, L"bc"},
      {"Mid(4,10)", [](const TString& s) { return s.Mid(4, 10); }, L"ef"},
      {"Mid(0,0)", [](const TString& s) { return s.Mid(0, 0); }, L""},
      {"Mid(6,1)", [](const TString& s) { return s.Mid(6, 1); }, L""},
      {"Mid(9,-1)", [](const TString& s) { return s.Mid(9, -1); }, L""},
      {"Mid(-1,2) (negative start: empty)", [](const TString& s) { return s.Mid(-1, 2); }, L""},
  };
  const TString source(L"abcdef");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(W(c.op(source)), c.expected);
  }
  EXPECT_EQ(W(source), L"abcdef");
  const TString big(Text(100).c_str());
  EXPECT_EQ(W(big.Mid(10, 60)), Text(100).substr(10, 60));
  // Right(63) starts at 100 - 63 = 37 and is the shortest result that needs a block; the Mid above
  // gives 60 characters and fits inline.
  EXPECT_EQ(W(big.Right(63)), Text(100).substr(37));
}

TEST(TStringEditing, Replace) {
  struct Case {
    const wchar_t* text;
    const wchar_t* find;
    const wchar_t* repl;
    const wchar_t* expected;
    int count;
  } cases[] = {
      {L"a.b.c", L".", L"/", L"a/b/c", 2},
      {L"abac", L"a", L"aa", L"aabaac", 2},   // each original once
      {L"aaa", L"aa", L"b", L"ba", 1},        // no overlaps
      {L"ab", L"a", L"ba", L"bab", 1},        // replacement holds find
      {L"xyz", L"q", L"r", L"xyz", 0},
      {L"a-b-c", L"-", nullptr, L"abc", 2},
      {L"a-b", L"-", L"", L"ab", 1},
      {L"abcabc", L"abc", L"", L"", 2},
      {L"path\\to\\dir", L"\\", L"\\\\", L"path\\\\to\\\\dir", 2},
      {L"abc", L"", L"x", L"abc", 0},         // empty find: nothing
      {L"abc", nullptr, L"x", L"abc", 0},     // null find: nothing
      {L"ababa", L"aba", L"X", L"Xba", 1},    // resumes behind the occurrence
      {L"aab", L"ab", L"X", L"aX", 1},        // a false start just before
      {L"xa", L"ab", L"X", L"xa", 0},         // cut off by the end of the text
      {L"ab", L"abc", L"X", L"ab", 0},        // longer than the text
      {L"abab", L"ab", L"cd", L"cdcd", 2},    // at the start and at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
    TString s(c.text);
    // The count is of occurrences found from left to right. In "aaa" with "aa" the match at 0
    // moves the search to 2, where one 'a' is left over, so the count is 1 and the text is "ba".
    EXPECT_EQ(s.Replace(c.find, c.repl), c.count);
    EXPECT_EQ(W(s), c.expected);
  }
}

TEST(TStringEditing, ReplaceAcrossStorageAndFromOwnText) {
  TString s(std::wstring(70, L'x').c_str());
  EXPECT_EQ(s.Replace(L"x", L""), 70);
  EXPECT_TRUE(s.IsEmpty());

  // A short text outgrows the inline buffer through the replacement alone: 1 + 100 + 1 characters
  // and the terminator make 103 units.
  TString grow(L"a-b");
  EXPECT_EQ(grow.Replace(L"-", Text(100).c_str()), 1);
  EXPECT_EQ(W(grow), L"a" + Text(100) + L"b");
  EXPECT_EQ(HeapUnits(grow), 103u);

  TString whole(Text(100).c_str());
  // The text to find is the string's own buffer and matches it from end to end, so it must stay
  // readable until the search is over.
  EXPECT_EQ(whole.Replace(whole.GetData(), L"z"), 1);
  EXPECT_EQ(W(whole), L"z");

  TString self(L"ab");
  // The replacement is the string's own "ab", giving "a" + "ab". Writing the result over the text
  // while still reading from it would spoil this.
  EXPECT_EQ(self.Replace(L"b", self.GetData()), 1);
  EXPECT_EQ(W(self), L"aab");

  // A replacement taken from the string's own heap text, which the result
  // replaces: 'a' stands at 0, 26, 52 and 78.
  TString ownHeap(Text(100).c_str());
  // From 90 on the text is "mnopqrstuv", ten characters. Four occurrences each grow by nine, so
  // the result has 136 characters and needs a new block while the old one is still being read.
  EXPECT_EQ(ownHeap.Replace(L"a", ownHeap.GetData() + 90), 4);
  std::wstring want = Text(100);
  // Builds the expected text by the same rule: pos += 10 steps over the ten characters just
  // inserted, so the search goes on in the original text.
  for (size_t pos = 0; (pos = want.find(L'a', pos)) != std::wstring::npos; pos += 10)
    want.replace(pos, 1, Text(100).substr(90));
  EXPECT_EQ(W(ownHeap), want);
}

// The result gets the storage its length asks for, whatever the text's
// storage was: inline up to 62 characters, else exactly length + 1 units.
TEST(TStringEditing, ReplaceStoresResultByItsLength) {
  struct Case {
    const char* name;
    std::wstring text, find, repl;
    size_t heapUnits;  // 0: inline
  };
  // The expected units come from the result's length: 200 characters halved give 100 + 1, and 100
  // doubled give 200 + 1. In the last two rows the text has 64 characters; dropping "ab" leaves
  // 62, which fits inline, while putting "y" there leaves 63 and needs 64 units.
  const Case cases[] = {
      {"heap shrinks", std::wstring(200, L'x'), L"xx", L"y", 101},
      {"heap to inline", std::wstring(70, L'x'), L"x", L"", 0},
      {"heap grows", std::wstring(100, L'x'), L"x", L"yy", 201},
      {"inline to heap", std::wstring(40, L'x'), L"x", L"yy", 81},
      {"62 characters go inline", std::wstring(62, L'x') + L"ab", L"ab", L"", 0},
      {"63 need a block", std::wstring(62, L'x') + L"ab", L"ab", L"y", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TString s(c.text.c_str());
    s.Replace(c.find.c_str(), c.repl.c_str());
    if (c.heapUnits == 0) {
      EXPECT_TRUE(IsInline(s));
    } else {
      ASSERT_FALSE(IsInline(s));
      EXPECT_EQ(HeapUnits(s), c.heapUnits);
    }
  }
}

// Many occurrences, in a long text: every one replaced, in order.
TEST(TStringEditing, ReplaceThousandsOfOccurrences) {
  std::wstring text;
  // A different number follows each mark, so a lost, doubled or swapped piece changes the text and
  // not just its length.
  for (int i = 0; i < 5000; ++i) text += L"<@>" + std::to_wstring(i);
  TString s(text.c_str());
  EXPECT_EQ(s.Replace(L"<@>", L"[#]-"), 5000);
  std::wstring want;
  for (int i = 0; i < 5000; ++i) want += L"[#]-" + std::to_wstring(i);
  EXPECT_EQ(W(s), want);
  // The numbers 0 to 4999 have 18890 digits and the marks now take 4 * 5000 units, so the text has
  // 38890 characters and the block one unit more.
  EXPECT_EQ(HeapUnits(s), want.size() + 1);
}

TEST(TStringEditing, CaseMappingInPlace) {
  TString s((L"abcXYZ 09 \u00e9\u00c9 " + Text(80)).c_str());
  // The pointer and the length are kept to show at the end that both mappings changed the letters
  // where they stand.
  const wchar_t* storage = s.GetData();
  const int len = s.GetLength();
  s.MakeUpper();
  std::wstring upper = Text(80);
  for (auto& ch : upper) ch = static_cast<wchar_t>(ch - L'a' + L'A');
  // The runtime's default C locale maps only A-Z and a-z.
  EXPECT_EQ(W(s), L"ABCXYZ 09 \u00e9\u00c9 " + upper);
  s.MakeLower();
  EXPECT_EQ(W(s), L"abcxyz 09 \u00e9\u00c9 " + Text(80));
  EXPECT_EQ(s.GetData(), storage);
  EXPECT_EQ(s.GetLength(), len);

  TString empty;
  empty.MakeUpper();
  EXPECT_TRUE(empty.IsEmpty());
}

// --- Formatting -----------------------------------------------------------------------

// Fails any formatting that reaches the runtime's invalid-parameter
// handler (which ends the process on Windows).
class TStringFormat : public testing::Test {
 protected:
  // Static because the runtime calls a plain function with no object to refer to. All tests of the
  // fixture share it, so SetUp sets it back to 0.
  static int calls;
  static void __cdecl Handler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                              uintptr_t) {
    // Returning lets the runtime go on and report an error to its caller, so the test can finish
    // and fail in TearDown.
    ++calls;
  }
  void SetUp() override {
    calls = 0;
    previous_ = _set_invalid_parameter_handler(Handler);
  }
  void TearDown() override {
    // The previous handler goes back before the check, so a failure here does not leave this one
    // installed for later tests.
    _set_invalid_parameter_handler(previous_);
    EXPECT_EQ(calls, 0) << "the invalid-parameter handler was reached";
  }
  _invalid_parameter_handler previous_ = nullptr;
};
int TStringFormat::calls = 0;

TEST_F(TStringFormat, WideAndNarrowConversionsFollowMicrosoftRules) {
  TString s;
  // In a wide format %s and %c take wide arguments and %S and %C narrow ones. The result is the
  // number of characters written: 4 + 1 + 6 + 1, and three bars, make 15.
  EXPECT_EQ(s.Format(L"%s|%c|%S|%C", L"wide", L'w', "narrow", 'n'), 15);
  EXPECT_EQ(W(s), L"wide|w|narrow|n");
  EXPECT_EQ(s.SmallFormat(L"%s|%c|%S|%C", L"wide", L'w', "narrow", 'n'), 15);
  EXPECT_EQ(W(s), L"wide|w|narrow|n");
  // The h and l prefixes fix the argument's width by themselves, whatever the default for %s is.
  EXPECT_EQ(s.Format(L"%hs/%ls", "h", L"l"), 3);
  EXPECT_EQ(W(s), L"h/l");
}

TEST_F(TStringFormat, AcceptedConversions) {
  struct Case {
    const char* name;
    std::function<int(TString&)> op;
    const wchar_t* expected;
  } cases[] = {
      {"date", [](TString& s) { return s.Format(L"%s_%d-%02d-%02d.log", L"app", 2026, 3, 7); },
       L"app_2026-03-07.log"},
      {"percent", [](TString& s) { return s.Format(L"100%%"); }, L"100%"},
      {"flags and width", [](TString& s) { return s.Format(L"[%-4d|%+d|%#x|%04X]", 7, 5, 255, 171); },
       L"[7   |+5|0xff|00AB]"},
      {"star width and precision",
       [](TString& s) { return s.Format(L"[%*d|%.*s]", 5, 42, 2, L"abcdef"); }, L"[   42|ab]"},
      {"64-bit", [](TString& s) { return s.Format(L"%I64d", -1234567890123LL); }, L"-1234567890123"},
      {"pointer-sized", [](TString& s) { return s.Format(L"%Iu", static_cast<size_t>(77)); }, L"77"},
      {"floating", [](TString& s) { return s.Format(L"%.2f|%e", 3.14159, 1000.0); },
       L"3.14|1.000000e+003"},
      {"null wide text", [](TString& s) { return s.Format(L"[%s]", static_cast<wchar_t*>(nullptr)); },
       L"[(null)]"},
      {"empty format", [](TString& s) { return s.Format(L""); }, L""},
      {"null format", [](TString& s) { return s.Format(nullptr); }, L""},
      {"SmallFormat null format", [](TString& s) { return s.SmallFormat(nullptr); }, L""},
      {"SmallFormat numbers", [](TString& s) { return s.SmallFormat(L"%d/%u", -3, 4u); }, L"-3/4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TString s(L"previous");
    // The return value is the length of the new text. A null format counts as an empty one and
    // gives 0, not the -1 of a rejected format. The "previous" text has to be gone in either case.
    EXPECT_EQ(c.op(s), static_cast<int>(wcslen(c.expected)));
    EXPECT_EQ(W(s), c.expected);
  }
}

TEST_F(TStringFormat, RejectedFormatsEmptyTheStringAndGiveMinusOne) {
  const wchar_t* formats[] = {L"%", L"abc%", L"%-", L"%5", L"%5.", L"%l", L"%hh",
                              L"%y", L"%1$d", L"%n", L"ok %d %n", L"%99999999999d",
                              // Sizes the system msvcrt.dll does not read: it would
                              // print them as text and leave the argument unread,
                              // so a later %s would take it for a pointer.
                              L"%zu %s", L"%jd", L"%td", L"%hhd"};
  for (const wchar_t* fmt : formats) {
    SCOPED_TRACE(testing::Message() << "format \"" << std::wstring(fmt).c_str() << "\"");
    int written = 12345;  // %n would store through this pointer
    TString s(L"previous");
    // One argument is passed although some formats, such as "ok %d %n", ask for two. The whole
    // format therefore has to be rejected before any argument is read.
    EXPECT_EQ(s.Format(fmt, &written), -1);
    EXPECT_TRUE(s.IsEmpty());
    // Set again because Format has just emptied the string; without it the second IsEmpty would
    // prove nothing about SmallFormat.
    s = L"previous";
    EXPECT_EQ(s.SmallFormat(fmt, &written), -1);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(written, 12345);
  }
}

TEST_F(TStringFormat, SmallFormatKeeps63AndRefuses64) {
  struct Case {
    // Number of characters in the output. 63 of them are accepted although inline storage ends at
    // 62, so the two limits are not the same.
    int len;
    int expected;
  } cases[] = {{0, 0}, {1, 1}, {62, 62}, {63, 63}, {64, -1}, {65, -1}, {1000, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    TString s(L"previous");
    EXPECT_EQ(s.SmallFormat(L"%s", Text(c.len).c_str()), c.expected);
    // Too long an output is neither cut nor ignored: the string loses its previous text and ends
    // up empty.
    EXPECT_EQ(W(s), c.expected < 0 ? L"" : Text(c.len));
  }
  // The format text itself counts too.
  TString s(L"previous");
  EXPECT_EQ(s.SmallFormat(Text(64).c_str()), -1);
  EXPECT_TRUE(s.IsEmpty());
  // The limit applies to the finished text, 62 + 1 = 63 characters, and not to any single
  // argument.
  EXPECT_EQ(s.SmallFormat(L"%s%d", Text(62).c_str(), 7), 63);
}

TEST_F(TStringFormat, FormatOfThousandsOfCharactersKeepsThemAll) {
  const std::wstring big = Text(5000);
  TString s;
  // "<", 5000 letters, ">" and "42" make 5004 characters, and the block below has one unit more.
  EXPECT_EQ(s.Format(L"<%s>%d", big.c_str(), 42), 5004);
  EXPECT_EQ(W(s), L"<" + big + L">42");
  EXPECT_EQ(HeapUnits(s), 5005u);
  // Here the length comes from the field width and not from a long argument, so the output size
  // cannot be judged from the arguments alone. The number is right-aligned, which puts the 1 at
  // index 19999.
  EXPECT_EQ(s.Format(L"%20000d", 1), 20000);
  EXPECT_EQ(s.GetLength(), 20000);
  EXPECT_EQ(s.GetAt(19999), L'1');
}

TEST_F(TStringFormat, FormatAndArgumentsFromOwnText) {
  TString s(L"%d items");
  // The format is the string's own text, so the result must be complete before that text is
  // replaced.
  EXPECT_EQ(s.Format(s.GetData(), 3), 7);
  EXPECT_EQ(W(s), L"3 items");
  s = L"%d items";
  EXPECT_EQ(s.SmallFormat(s.GetData(), 4), 7);
  EXPECT_EQ(W(s), L"4 items");
  s = Text(100).c_str();
  // The argument points into the string's own block while the result, 100 + 2 characters, needs a
  // larger one. The old block may be released only after formatting is done.
  EXPECT_EQ(s.Format(L"[%s]", s.GetData()), 102);
  EXPECT_EQ(W(s), L"[" + Text(100) + L"]");
}

}  // namespace

// TString: the library's wide-character string value.
//
// A zero-terminated UTF-16 text. Texts of up to 62 characters live in a
// 64-unit buffer inside the object (no heap allocation); longer texts live
// in a heap block of exactly (length + 1) units from the runtime library's
// heap. One further owned block (the cache) holds the last UTF-8 or ANSI
// rendering handed out by GetUTF8 or GetAnsi.
//
// Ownership: every pointer a member hands out stays owned by the string,
// except the block returned by Detach, which the caller frees with free().
// The text pointer (GetData, the conversion to const wchar_t*, GetUnicode)
// is valid until the next change of the string; a cache pointer (GetUTF8,
// GetAnsi) until Empty, ResetCache, operator= with null or with a wchar_t,
// the next GetUTF8/GetAnsi on a non-empty text, or destruction.
//
// Allocation failures are not reported: an assignment, append or
// conversion whose memory cannot be had leaves the text as it was (see
// each member); a narrow rendering that cannot be made returns null.
//
// Threads: no lock. GetUTF8 and GetAnsi write the cache and count as
// writers. Distinct objects share nothing.
#ifndef KORAUTILS_TSTRING_H
#define KORAUTILS_TSTRING_H

#include "korautils/export.h"

namespace TCommon {

class KORAUTILS_API TString {
 public:
  // --- Construction -----------------------------------------------------

  // Empty string: GetData() points at an empty text, no cache.
  TString();
  // The one-character text c; the empty string when c is 0.
  TString(wchar_t c);
  // Assign(s, len): a null s gives the empty string, a negative len the
  // whole zero-terminated s. The storage follows len, not the length of s:
  // TString(L"abc", 100) holds "abc" in a heap block of 101 units. s is
  // never read past its terminator. len defaults to -1.
  TString(const wchar_t* s, int len = -1);
  // A copy of other's text; the cache is not copied.
  TString(const TString& other);
  // Narrow text in the system ANSI code page. The whole zero-terminated s
  // is converted into a block of n = len + 1 wide units (n = strlen(s) + 1
  // when len is -1), and the storage follows n. A null s or a len below -1
  // gives the empty string; len defaults to -1. Choice: when len leaves too
  // little room for the converted text the conversion fails and the string
  // is empty (its storage still sized by n). TString("abc", 100) holds
  // "abc" in a heap block of 102 units (n = 101 is the requested length).
  TString(const char* s, int len = -1);
  // Frees the heap block (if any) and the cache.
  virtual ~TString();

  // --- Assignment and concatenation -----------------------------------
  // All return this string. None touches the cache unless it says so.

  // Copies other's text. Self-assignment leaves the string unchanged.
  const TString& operator=(const TString& other);
  // Copies s; a null s is exactly Empty() (the cache is freed too).
  const TString& operator=(const wchar_t* s);
  // Converts s from the ANSI code page; a null s is exactly Empty().
  // If memory for the conversion cannot be had the text is unchanged.
  const TString& operator=(const char* s);
  // Empty() (heap block and cache freed), then the one character c (the
  // empty string when c is 0).
  const TString& operator=(wchar_t c);
  // Appends other's text; s += s doubles the text.
  const TString& operator+=(const TString& other);
  // Appends s; a null s adds nothing.
  const TString& operator+=(const wchar_t* s);
  // Appends s converted from the ANSI code page; a null s adds nothing.
  const TString& operator+=(const char* s);
  // Appends c; the character 0 adds nothing.
  const TString& operator+=(wchar_t c);
  // A new string: this text followed by other's. Neither operand changes.
  // Choice: when memory for the result cannot be had the result is the
  // empty string (never one operand alone).
  TString operator+(const TString& other) const;
  // A new string: this text followed by s; a copy of this text when s is
  // null. On allocation failure, as above.
  TString operator+(const wchar_t* s) const;

  // --- Access ---------------------------------------------------------

  // Characters before the first zero unit, counted on every call.
  int GetLength() const;
  // True when the first unit is zero.
  bool IsEmpty() const;
  // Frees the heap block and the cache; the text becomes empty (inline).
  void Empty();
  // The unit at index i, with no bounds check: keep 0 <= i <= GetLength()
  // (index GetLength() yields 0). Other indexes are the caller's error.
  wchar_t GetAt(int i) const;
  wchar_t operator[](int i) const;
  // Stores c at index i with no bounds check: keep 0 <= i < GetLength().
  // Storing 0 shortens the text; the storage does not change.
  void SetAt(int i, wchar_t c);
  // The text itself, never null (an empty text for an empty string). Owned
  // by the string, valid until its next change.
  const wchar_t* GetData() const;
  operator const wchar_t*() const;
  // The text, or null when it is empty.
  const wchar_t* GetUnicode();

  // --- Conversions and hand-over ----------------------------------------

  // The text in UTF-8, zero-terminated, in the cache (the previous
  // rendering is freed first). Null when the text is empty (the cache is
  // then left alone) or when the rendering cannot be made, for lack of
  // memory or a failing conversion (the cache is then null; never an empty
  // text in place of the string). Owned by the string; see the cache lifetime above.
  const char* GetUTF8();
  // As GetUTF8, in the system ANSI code page. Characters the code page
  // lacks become its default character.
  const char* GetAnsi();
  // The string becomes s converted from UTF-8 (invalid sequences become
  // U+FFFD, the system's default for flags 0). Returns false, with the
  // string unchanged, for a null or empty s, when memory cannot be had, or
  // when the system's conversion fails.
  // The cache is not touched.
  bool UTF8Put(const char* s);
  // Hands the caller a heap block holding the text; the caller frees it
  // with free(). A heap-stored string gives its own block and is left
  // empty; an inline string gives a fresh copy and keeps its text. Returns
  // null (string unchanged) when a copy cannot be allocated.
  const wchar_t* Detach();

  // --- Comparison -------------------------------------------------------
  // A null s is read as the empty text.

  // -1, 0 or 1: unit-by-unit comparison as unsigned 16-bit values; a proper
  // prefix sorts first.
  int Compare(const wchar_t* s) const;
  // _wcsicmp of the text and s, passed on unchanged (any sign).
  int CompareNoCase(const wchar_t* s) const;
  bool operator==(const wchar_t* s) const;
  bool operator!=(const wchar_t* s) const;
  bool operator<(const wchar_t* s) const;
  bool operator<=(const wchar_t* s) const;
  bool operator>(const wchar_t* s) const;
  bool operator>=(const wchar_t* s) const;

  // --- Search -----------------------------------------------------------

  // Index of the first ch at or after start, or -1. The terminator counts
  // as part of the text (Find(0) gives the length). A negative start, or a
  // start other than 0 that is not below the length, gives -1. start
  // defaults to 0.
  int Find(wchar_t ch, int start = 0) const;
  // Index of the first occurrence of s at or after start, or -1. A
  // negative start or one above the length gives -1; an empty s is found
  // at start. Choice: a null s gives -1. start defaults to 0.
  int Find(const wchar_t* s, int start = 0) const;
  // Index of the last ch, or -1; the character 0 gives the length.
  int ReverseFind(wchar_t ch) const;

  // --- Substrings (new strings; this one does not change) ---------------

  // The first n characters; n < 0 gives "", n above the length the whole.
  TString Left(int n) const;
  // The last n characters; n <= 0 gives "", n above the length the whole.
  TString Right(int n) const;
  // count characters from start; a negative count means to the end, a
  // count past the end is cut. An empty string when nothing remains.
  // Choice: a negative start gives the empty string.
  TString Mid(int start, int count) const;

  // --- Editing in place ---------------------------------------------------

  // Replaces every occurrence of find by repl, left to right, resuming the
  // search behind each inserted replacement; returns the number replaced
  // (0: string unchanged). A null repl removes the occurrences. find and
  // repl may point into this string's own text. One pass over the text:
  // the cost grows with the text's length, not with the occurrences times
  // the length. The result is stored by the storage rule (inline up to 62
  // characters, else a block of exactly its length + 1 units). Choices: a
  // null or empty find replaces nothing and returns 0; when memory cannot
  // be had (or the result would exceed INT_MAX characters) nothing is
  // replaced, the string is unchanged and the result is 0.
  int Replace(const wchar_t* find, const wchar_t* repl);
  // Upper- or lower-cases in place (_wcsupr_s / _wcslwr_s, runtime locale).
  void MakeUpper();
  void MakeLower();

  // --- Formatting (Microsoft runtime rules: in a wide format %s and %c are
  // wide, %S and %C narrow) ----------------------------------------------

  // Accepted conversions: %[-+ #0][width][.precision][h ll l L w I I32
  // I64]type, type one of c C d i o u x X e E f g G a A p s S Z, and "%%".
  // A format is rejected when a conversion is unfinished at its end ("%",
  // "abc%5"), has a type character the runtime does not define ("%y",
  // "%1$d"), a width or precision above INT_MAX, is %n (which would write
  // through an argument), or uses a C99 size the system msvcrt.dll does not
  // read (hh, j, z, t: use I for size_t and ptrdiff_t, I64 for intmax_t). Rejected
  // formats never reach the runtime, whose versions differ on them (some
  // print them their own way, some stop at the invalid-parameter handler).
  // CTinyLog::WriteLog applies the same check to its format.

  // The string becomes the formatted text, of any length; returns the
  // number of characters written. Choices: a null fmt empties the string
  // and returns 0; a rejected format (above), or one the runtime cannot
  // measure, empties the string and returns -1; if memory cannot be had
  // the string is unchanged and the result is -1. fmt and the arguments
  // may point into this string.
  int Format(const wchar_t* fmt, ...);
  // The string becomes the formatted text when it has at most 63
  // characters and the result is its length; otherwise (64 or more, or a
  // rejected format) the string becomes empty and the result is -1. A
  // null fmt counts as an empty format (result 0). Never reaches the
  // runtime's invalid-parameter handler. Needs no heap block for its
  // output.
  int SmallFormat(const wchar_t* fmt, ...);

 protected:
  // The central copy-in step: the text becomes s cut to len characters
  // (null s: ""; negative len: the whole s). len <= 62 stores inline, 63 or
  // more in a heap block of exactly len + 1 units; a heap block whose text
  // is at least len characters long is reused, unchanged in size. s may lie
  // inside this string's text. On allocation failure the string is
  // unchanged.
  void Assign(const wchar_t* s, int len);
  // The central concatenation step; s must not be null and may lie inside
  // this string. Growth is exact, and the storage rule applies even when s
  // is empty. On allocation failure (or a length that would overflow) the
  // string is unchanged.
  void Append(const wchar_t* s);
  // Frees the cache; the text is not touched.
  void ResetCache();

 private:
  friend struct LayoutCheck;  // the layout checks of the library (src/abi_layout.cpp)

  bool IsInline() const { return m_pData == m_szBuffer; }
  const char* Render(unsigned int codePage);

  wchar_t* m_pData;        // the text: m_szBuffer or an owned heap block
  wchar_t m_szBuffer[64];  // inline storage for texts up to 62 characters
  char* m_pCache;          // last narrow rendering, or null
};

}  // namespace TCommon

#endif  // KORAUTILS_TSTRING_H

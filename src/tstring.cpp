// TString: storage, construction, conversions, search, substrings,
// replacement and formatting.
#include "korautils/tstring.h"

#include "internal/format_check.h"
#include "internal/kernels.h"
#include "internal/win.h"

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace TCommon {

namespace {

const int kInlineMax = 62;  // longest text kept in the inline buffer

static_assert(sizeof(wchar_t) == sizeof(uint16_t), "wide text is UTF-16");

// Units, respectively bytes, before the terminator: the counts every
// append and assignment makes, at the processor's best level.
inline size_t WideLength(const wchar_t* s) {
  return kernels::WideLength(kernels::Active(), reinterpret_cast<const uint16_t*>(s));
}
inline size_t NarrowLength(const char* s) { return kernels::NarrowLength(kernels::Active(), s); }

// Number of units before the terminator, reading at most max units.
int BoundedLength(const wchar_t* s, int max) {
  int n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// Bytes for a block of units wide characters; 0 when that would overflow.
size_t WideBytes(int64_t units) {
  if (units <= 0 || static_cast<uint64_t>(units) > SIZE_MAX / sizeof(wchar_t))
    return 0;
  return static_cast<size_t>(units) * sizeof(wchar_t);
}

bool Overlaps(const wchar_t* p, const wchar_t* begin, const wchar_t* end) {
  return p >= begin && p <= end;
}

// A wide copy of a narrow text in code page cp, from a zero-filled block of
// units wide characters (freed by the caller with free). Null when memory
// cannot be had. When units leaves too little room the conversion fails
// and the block holds the empty text.
wchar_t* WidenInto(unsigned int cp, const char* s, int64_t units) {
  size_t bytes = WideBytes(units);
  if (bytes == 0) return nullptr;
  wchar_t* block = static_cast<wchar_t*>(calloc(static_cast<size_t>(units), sizeof(wchar_t)));
  if (!block) return nullptr;
  int room = units > INT_MAX ? INT_MAX : static_cast<int>(units);
  if (MultiByteToWideChar(cp, 0, s, -1, block, room) == 0) block[0] = 0;
  return block;
}

}  // namespace

// --- Construction ---------------------------------------------------------

TString::TString() : m_pData(m_szBuffer), m_pCache(nullptr) { m_szBuffer[0] = 0; }

TString::TString(wchar_t c) : m_pData(m_szBuffer), m_pCache(nullptr) {
  m_szBuffer[0] = c;
  m_szBuffer[1] = 0;
}

TString::TString(const wchar_t* s, int len) : m_pData(m_szBuffer), m_pCache(nullptr) {
  m_szBuffer[0] = 0;
  Assign(s, len);
}

TString::TString(const TString& other) : m_pData(m_szBuffer), m_pCache(nullptr) {
  m_szBuffer[0] = 0;
  Assign(other.m_pData, -1);
}

TString::TString(const char* s, int len) : m_pData(m_szBuffer), m_pCache(nullptr) {
  m_szBuffer[0] = 0;
  if (!s || len < -1) return;
  int64_t n =
      (len == -1) ? static_cast<int64_t>(NarrowLength(s)) + 1 : static_cast<int64_t>(len) + 1;
  if (n > INT_MAX) return;
  wchar_t* block = WidenInto(GetACP(), s, n);
  if (!block) return;
  Assign(block, static_cast<int>(n));
  free(block);
}

TString::~TString() {
  if (!IsInline()) free(m_pData);
  free(m_pCache);
}

// --- Central steps ----------------------------------------------------------

void TString::Assign(const wchar_t* s, int len) {
  if (!s) s = L"";
  if (len < 0) len = static_cast<int>(WideLength(s));
  const int copyLen = BoundedLength(s, len);  // never read past s's end
  const int curLen = GetLength();
  const bool fromSelf = Overlaps(s, m_pData, m_pData + curLen);

  if (len <= kInlineMax) {
    // The result lives inline. A source inside the inline buffer is moved
    // with memmove; one inside the heap block is read before it is freed.
    if (!IsInline()) {
      wmemmove(m_szBuffer, s, copyLen);  // read s before its block goes
      free(m_pData);
      m_pData = m_szBuffer;
    } else {
      wmemmove(m_szBuffer, s, copyLen);
    }
    m_szBuffer[copyLen] = 0;
    m_szBuffer[len] = 0;
    return;
  }

  const size_t bytes = WideBytes(static_cast<int64_t>(len) + 1);
  if (IsInline() || len > curLen) {
    if (bytes == 0) return;
    wchar_t* block;
    if (IsInline()) {
      block = static_cast<wchar_t*>(malloc(bytes));
      if (!block) return;
      wmemcpy(block, s, copyLen);  // the inline source stays valid
    } else if (fromSelf) {
      // realloc may move the block: copy the source out first.
      block = static_cast<wchar_t*>(malloc(bytes));
      if (!block) return;
      wmemcpy(block, s, copyLen);
      free(m_pData);
    } else {
      block = static_cast<wchar_t*>(realloc(m_pData, bytes));
      if (!block) return;
      wmemcpy(block, s, copyLen);
    }
    m_pData = block;
  } else {
    wmemmove(m_pData, s, copyLen);  // the block is reused as it is
  }
  m_pData[copyLen] = 0;
  m_pData[len] = 0;
}

void TString::Append(const wchar_t* s) {
  const int curLen = GetLength();
  const size_t addLenRaw = WideLength(s);
  // An empty s still goes through the storage rule below: a short text in
  // an oversized heap block moves inline, a long one gets its exact size.
  if (addLenRaw > static_cast<size_t>(INT_MAX - curLen)) return;
  const int addLen = static_cast<int>(addLenRaw);
  const int newLen = curLen + addLen;

  if (newLen <= kInlineMax) {
    if (!IsInline()) {
      // Move the text back inline; s may lie in the heap block, so it is
      // copied before the block goes.
      wchar_t tail[kInlineMax + 1];
      wmemcpy(tail, s, addLen);
      wmemcpy(m_szBuffer, m_pData, curLen);
      free(m_pData);
      m_pData = m_szBuffer;
      wmemcpy(m_szBuffer + curLen, tail, addLen);
    } else {
      wmemmove(m_szBuffer + curLen, s, addLen);
    }
    m_szBuffer[newLen] = 0;
    return;
  }

  const size_t bytes = WideBytes(static_cast<int64_t>(newLen) + 1);
  if (bytes == 0) return;
  if (!IsInline()) {
    const bool fromSelf = Overlaps(s, m_pData, m_pData + curLen);
    const ptrdiff_t offset = fromSelf ? s - m_pData : 0;
    wchar_t* block = static_cast<wchar_t*>(realloc(m_pData, bytes));
    if (!block) return;
    m_pData = block;
    if (fromSelf) s = block + offset;  // the source moved with the block
    wmemmove(m_pData + curLen, s, addLen);
  } else {
    wchar_t* block = static_cast<wchar_t*>(malloc(bytes));
    if (!block) return;
    wmemcpy(block, m_szBuffer, curLen);
    wmemcpy(block + curLen, s, addLen);  // an inline source stays valid
    m_pData = block;
  }
  m_pData[newLen] = 0;
}

void TString::ResetCache() {
  free(m_pCache);
  m_pCache = nullptr;
}

// --- Assignment and concatenation ---------------------------------------

const TString& TString::operator=(const TString& other) {
  if (&other != this) Assign(other.m_pData, -1);
  return *this;
}

const TString& TString::operator=(const wchar_t* s) {
  if (!s)
    Empty();
  else
    Assign(s, -1);
  return *this;
}

const TString& TString::operator=(const char* s) {
  if (!s) {
    Empty();
    return *this;
  }
  wchar_t* block = WidenInto(GetACP(), s, static_cast<int64_t>(NarrowLength(s)) + 1);
  if (block) {
    Assign(block, -1);
    free(block);
  }
  return *this;
}

const TString& TString::operator=(wchar_t c) {
  Empty();
  m_szBuffer[0] = c;
  m_szBuffer[1] = 0;
  return *this;
}

const TString& TString::operator+=(const TString& other) {
  Append(other.m_pData);
  return *this;
}

const TString& TString::operator+=(const wchar_t* s) {
  if (s) Append(s);
  return *this;
}

const TString& TString::operator+=(const char* s) {
  if (!s) return *this;
  wchar_t* block = WidenInto(GetACP(), s, static_cast<int64_t>(NarrowLength(s)) + 1);
  if (block) {
    Append(block);
    free(block);
  }
  return *this;
}

const TString& TString::operator+=(wchar_t c) {
  if (c != 0) {
    const wchar_t one[2] = {c, 0};
    Append(one);
  }
  return *this;
}

// Both operators give the whole concatenation or, when memory cannot be
// had for it, the empty string: never one operand's text alone.
TString TString::operator+(const TString& other) const { return *this + other.m_pData; }

TString TString::operator+(const wchar_t* s) const {
  TString result(*this);
  const size_t total = WideLength(m_pData) + (s ? WideLength(s) : 0);
  if (s) result.Append(s);
  if (WideLength(result.m_pData) != total) result.Empty();
  return result;
}

// --- Access -------------------------------------------------------------

int TString::GetLength() const { return static_cast<int>(WideLength(m_pData)); }

bool TString::IsEmpty() const { return m_pData[0] == 0; }

void TString::Empty() {
  if (!IsInline()) free(m_pData);
  m_pData = m_szBuffer;
  m_szBuffer[0] = 0;
  ResetCache();
}

wchar_t TString::GetAt(int i) const { return m_pData[i]; }
wchar_t TString::operator[](int i) const { return m_pData[i]; }
void TString::SetAt(int i, wchar_t c) { m_pData[i] = c; }
const wchar_t* TString::GetData() const { return m_pData; }
TString::operator const wchar_t*() const { return m_pData; }
const wchar_t* TString::GetUnicode() { return IsEmpty() ? nullptr : m_pData; }

// --- Conversions ------------------------------------------------------------

const char* TString::Render(unsigned int codePage) {
  if (IsEmpty()) return nullptr;
  ResetCache();
  int bytes = WideCharToMultiByte(codePage, 0, m_pData, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return nullptr;
  char* block = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
  if (!block) return nullptr;
  // A conversion that fails after the size was had is no rendering: null,
  // never an empty text in place of the string.
  if (WideCharToMultiByte(codePage, 0, m_pData, -1, block, bytes, nullptr, nullptr) == 0) {
    free(block);
    return nullptr;
  }
  m_pCache = block;
  return m_pCache;
}

const char* TString::GetUTF8() { return Render(CP_UTF8); }
const char* TString::GetAnsi() { return Render(CP_ACP); }

bool TString::UTF8Put(const char* s) {
  if (!s || !*s) return false;
  int units = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (units <= 0) return false;
  wchar_t* block = static_cast<wchar_t*>(calloc(static_cast<size_t>(units), sizeof(wchar_t)));
  if (!block) return false;
  // A conversion that fails after the size was had changes nothing.
  if (MultiByteToWideChar(CP_UTF8, 0, s, -1, block, units) == 0) {
    free(block);
    return false;
  }
  Assign(block, -1);
  // Assign leaves the string unchanged when it cannot get memory.
  const bool ok = wcscmp(m_pData, block) == 0;
  free(block);
  return ok;
}

const wchar_t* TString::Detach() {
  if (!IsInline()) {
    wchar_t* block = m_pData;
    m_pData = m_szBuffer;
    m_szBuffer[0] = 0;
    return block;
  }
  const int len = GetLength();
  wchar_t* block = static_cast<wchar_t*>(malloc(WideBytes(static_cast<int64_t>(len) + 1)));
  if (!block) return nullptr;
  wmemcpy(block, m_pData, static_cast<size_t>(len) + 1);
  return block;
}

// --- Comparison -------------------------------------------------------------

int TString::Compare(const wchar_t* s) const {
  if (!s) s = L"";
  const wchar_t* a = m_pData;
  for (;; ++a, ++s) {
    const unsigned int ca = static_cast<unsigned short>(*a);
    const unsigned int cb = static_cast<unsigned short>(*s);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int TString::CompareNoCase(const wchar_t* s) const { return _wcsicmp(m_pData, s ? s : L""); }

bool TString::operator==(const wchar_t* s) const { return Compare(s) == 0; }
bool TString::operator!=(const wchar_t* s) const { return Compare(s) != 0; }
bool TString::operator<(const wchar_t* s) const { return Compare(s) == -1; }
bool TString::operator<=(const wchar_t* s) const { return Compare(s) != 1; }
bool TString::operator>(const wchar_t* s) const { return Compare(s) == 1; }
bool TString::operator>=(const wchar_t* s) const { return Compare(s) != -1; }

// --- Search -------------------------------------------------------------

int TString::Find(wchar_t ch, int start) const {
  const int len = GetLength();
  if (start < 0) return -1;
  if (start != 0 && start >= len) return -1;
  for (int i = start; i <= len; ++i)
    if (m_pData[i] == ch) return i;
  return -1;
}

int TString::Find(const wchar_t* s, int start) const {
  if (!s) return -1;
  const int len = GetLength();
  if (start < 0 || start > len) return -1;
  // Not wcsstr: some runtimes miss an empty s at the very end of the text.
  const size_t n = WideLength(s);
  if (n == 0) return start;
  for (const wchar_t* p = m_pData + start; (p = wcschr(p, s[0])) != nullptr; ++p)
    if (wcsncmp(p, s, n) == 0) return static_cast<int>(p - m_pData);
  return -1;
}

int TString::ReverseFind(wchar_t ch) const {
  const wchar_t* hit = wcsrchr(m_pData, ch);
  return hit ? static_cast<int>(hit - m_pData) : -1;
}

// --- Substrings -------------------------------------------------------------

TString TString::Left(int n) const {
  const int len = GetLength();
  if (n < 0) n = 0;
  if (n > len) n = len;
  return TString(m_pData, n);
}

TString TString::Right(int n) const {
  const int len = GetLength();
  if (n <= 0) return TString();
  if (n > len) n = len;
  return TString(m_pData + (len - n), n);
}

TString TString::Mid(int start, int count) const {
  const int len = GetLength();
  if (start < 0 || start >= len) return TString();
  const int rest = len - start;
  if (count < 0 || count > rest) count = rest;
  if (count <= 0) return TString();
  return TString(m_pData + start, count);
}

// --- Editing ----------------------------------------------------------------

namespace {

// The positions of the occurrences Replace found, in order: the first few
// in the object itself, more in a heap block that doubles when full. A
// text has at most INT_MAX units, so a position fits in 32 bits.
class Positions {
 public:
  Positions() = default;
  Positions(const Positions&) = delete;
  Positions& operator=(const Positions&) = delete;
  ~Positions() {
    if (m_pData != m_local) free(m_pData);
  }
  // False (the list unchanged) when memory cannot be had.
  bool Push(uint32_t pos) {
    if (m_nCount == m_nCapacity && !Grow()) return false;
    m_pData[m_nCount++] = pos;
    return true;
  }
  size_t Count() const { return m_nCount; }
  uint32_t operator[](size_t i) const { return m_pData[i]; }

 private:
  bool Grow() {
    if (m_nCapacity > SIZE_MAX / 2 / sizeof(uint32_t)) return false;
    const size_t capacity = m_nCapacity * 2;
    uint32_t* block = static_cast<uint32_t*>(
        m_pData == m_local ? malloc(capacity * sizeof(uint32_t))
                           : realloc(m_pData, capacity * sizeof(uint32_t)));
    if (!block) return false;
    if (m_pData == m_local) memcpy(block, m_local, sizeof m_local);
    m_pData = block;
    m_nCapacity = capacity;
    return true;
  }

  uint32_t m_local[64];
  uint32_t* m_pData = m_local;
  size_t m_nCount = 0;
  size_t m_nCapacity = 64;
};

// Whether the text at p begins with the n units of s. Stops at the first
// unit that differs, so p is never read past its terminator.
inline bool StartsWith(const wchar_t* p, const wchar_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != s[i]) return false;
  return true;
}

}  // namespace

// One pass over the text notes where each occurrence starts (left to right,
// resuming behind it, so occurrences never overlap and an inserted
// replacement is never searched) and where the text ends; the result is
// then written once into storage of its exact length, and only then does
// it replace the text. find and repl are read in place: the old text lives
// until the end, so they may point into it.
int TString::Replace(const wchar_t* findText, const wchar_t* replText) {
  if (!findText || !*findText) return 0;
  const size_t findLen = WideLength(findText);
  const size_t replLen = replText ? WideLength(replText) : 0;
  const wchar_t first = findText[0];
  const wchar_t* const text = m_pData;
  Positions found;
  const wchar_t* p = text;
  while (*p) {
    if (*p == first && StartsWith(p + 1, findText + 1, findLen - 1)) {
      if (!found.Push(static_cast<uint32_t>(p - text))) return 0;  // out of memory
      p += findLen;
    } else {
      ++p;
    }
  }
  const size_t count = found.Count();
  if (count == 0) return 0;
  const size_t len = static_cast<size_t>(p - text);

  // len - count * findLen + count * replLen, refused above INT_MAX.
  const uint64_t kept = static_cast<uint64_t>(len) - static_cast<uint64_t>(count) * findLen;
  if (replLen > static_cast<size_t>(INT_MAX) ||
      static_cast<uint64_t>(count) * replLen > static_cast<uint64_t>(INT_MAX) - kept)
    return 0;
  const size_t newLen = static_cast<size_t>(kept + static_cast<uint64_t>(count) * replLen);

  // A short result is built beside the inline buffer, which may hold the
  // source text, find or repl.
  wchar_t local[kInlineMax + 1];
  wchar_t* out = local;
  if (newLen > static_cast<size_t>(kInlineMax)) {
    const size_t bytes = WideBytes(static_cast<int64_t>(newLen) + 1);
    out = bytes ? static_cast<wchar_t*>(malloc(bytes)) : nullptr;
    if (!out) return 0;  // out of memory: the text is unchanged
  }
  wchar_t* w = out;
  size_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = found[i];
    wmemcpy(w, text + from, at - from);
    w += at - from;
    if (replLen) wmemcpy(w, replText, replLen);
    w += replLen;
    from = at + findLen;
  }
  wmemcpy(w, text + from, len - from);
  out[newLen] = 0;

  if (!IsInline()) free(m_pData);
  if (out == local) {
    m_pData = m_szBuffer;
    wmemcpy(m_szBuffer, local, newLen + 1);
  } else {
    m_pData = out;
  }
  return static_cast<int>(count);
}

void TString::MakeUpper() { _wcsupr_s(m_pData, static_cast<size_t>(GetLength()) + 1); }
void TString::MakeLower() { _wcslwr_s(m_pData, static_cast<size_t>(GetLength()) + 1); }

// --- Formatting -------------------------------------------------------------
// _vscwprintf measures and _vsnwprintf writes; both are the Microsoft
// runtime's, so %s in a wide format is a wide string. Neither is a checked
// (_s) function, so an overlong text never reaches the invalid-parameter
// handler, and internal::FormatAccepted keeps malformed formats away from both.

int TString::Format(const wchar_t* fmt, ...) {
  if (!fmt) {
    Assign(L"", 0);
    return 0;
  }
  if (!internal::FormatAccepted(fmt)) {
    Assign(L"", 0);
    return -1;
  }
  va_list args;
  va_start(args, fmt);
  va_list measure;
  va_copy(measure, args);
  const int n = _vscwprintf(fmt, measure);
  va_end(measure);
  if (n < 0) {
    va_end(args);
    Assign(L"", 0);
    return -1;
  }
  const size_t bytes = WideBytes(static_cast<int64_t>(n) + 1);
  wchar_t* block = bytes ? static_cast<wchar_t*>(malloc(bytes)) : nullptr;
  if (!block) {
    va_end(args);
    return -1;
  }
  memset(block, 0, bytes);
  const int written = _vsnwprintf(block, static_cast<size_t>(n) + 1, fmt, args);
  va_end(args);
  Assign(block, -1);
  // Assign leaves the text as it was when it cannot get memory.
  const bool stored = wcscmp(m_pData, block) == 0;
  free(block);
  return stored ? written : -1;
}

int TString::SmallFormat(const wchar_t* fmt, ...) {
  // Format from a copy, so that fmt may be this string's own text.
  TString copy(fmt, -1);
  wchar_t buffer[64];
  wmemset(buffer, 0, 64);
  if (!internal::FormatAccepted(copy.m_pData)) {
    Assign(buffer, -1);
    return -1;
  }
  va_list args;
  va_start(args, fmt);
  va_list measure;
  va_copy(measure, args);
  const int n = _vscwprintf(copy.m_pData, measure);
  va_end(measure);
  int result = -1;
  if (n >= 0 && n < 64) {
    result = _vsnwprintf(buffer, 64, copy.m_pData, args);
    if (result < 0 || result >= 64) {
      buffer[0] = 0;
      result = -1;
    }
  }
  va_end(args);
  Assign(buffer, -1);
  return result;
}

}  // namespace TCommon

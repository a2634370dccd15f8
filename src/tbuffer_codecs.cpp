// TBuffer text codecs: lower-case hexadecimal and Base64, each with a wide
// and a narrow form.
//
// The loops themselves are the level-selected kernels (internal/kernels.h);
// this file allocates the blocks the interface promises and moves the
// cache. The Base64 and hexadecimal alphabets are ASCII, so the wide
// encoders widen their text directly, and a wide Base64 text that is all
// ASCII is narrowed directly: only a text with a unit above 0x7F goes
// through the ANSI code page, whose conversion may turn it into bytes the
// decoder reads. A decoder counts a text first and then decodes it while it
// fits the caches; a longer text is counted one 64 KiB window at a time and
// each window decoded while it is in the cache (internal/windowed_decode.h),
// so a large text is read from memory once.
#include "korautils/tbuffer.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "internal/kernels.h"
#include "internal/unique_handle.h"
#include "internal/win.h"
#include "internal/windowed_decode.h"

namespace TCommon {

static_assert(sizeof(wchar_t) == sizeof(uint16_t), "wide text is UTF-16");

namespace {

inline const uint16_t* Units(const wchar_t* text) {
  return reinterpret_cast<const uint16_t*>(text);
}
inline uint16_t* Units(wchar_t* text) { return reinterpret_cast<uint16_t*>(text); }

inline size_t TextLength(const char* text) {
  return kernels::NarrowLength(kernels::Active(), text);
}
inline size_t TextLength(const wchar_t* text) {
  return kernels::WideLength(kernels::Active(), Units(text));
}

inline bool DecodeHex(const char* text, size_t m, unsigned char* out) {
  return kernels::HexDecode(kernels::Active(), text, m, out);
}
inline bool DecodeHex(const wchar_t* text, size_t m, unsigned char* out) {
  return kernels::HexDecodeWide(kernels::Active(), Units(text), m, out);
}

// Units of unitSize bytes from text to the end of the run of committed,
// readable pages it starts in; 0 when that cannot be told. A decoder bounds
// its block by this while it reads a long text within those pages.
size_t ReadableUnits(const void* text, size_t unitSize) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(text, &info, sizeof info) != sizeof info) return 0;
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return 0;
  const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  return end > at ? static_cast<size_t>(end - at) / unitSize : 0;
}

// How a decoder starts on a text: kDecoded (*block and *count hold the
// result) or kRefused from the windowed walk, or kShort with the text's
// length in *length, to be decoded whole.
template <typename Char, typename Codec>
windowed::Outcome DecodeWindowed(const Char* text, Codec& codec, unsigned char** block,
                                 unsigned long* count, size_t* length) {
  using Unit = typename std::conditional<sizeof(Char) == 1, uint8_t, uint16_t>::type;
  windowed::Decoded d;
  switch (windowed::Walk(reinterpret_cast<const Unit*>(text), ReadableUnits, codec, &d)) {
    case windowed::kDecoded:
      *block = d.block;
      *count = static_cast<unsigned long>(d.count);
      return windowed::kDecoded;
    case windowed::kRefused:
      return windowed::kRefused;
    case windowed::kShort:
      *length = d.length;
      return windowed::kShort;
    case windowed::kDeclined:
      break;
  }
  *length = TextLength(text);
  return windowed::kShort;
}

// Bytes needed for Base64 text of n bytes with its terminator, or 0 when
// that does not fit in a size_t.
size_t Base64TextSize(unsigned long n) {
  const uint64_t size = static_cast<uint64_t>(n) / 3 * 4 + 1 + (n % 3 ? 4 : 0);
  return size > SIZE_MAX ? 0 : static_cast<size_t>(size);
}

}  // namespace

// --- Hexadecimal --------------------------------------------------------------

const wchar_t* TBuffer::HexEncode() {
  if (!m_pData || m_nLength == 0) return nullptr;
  ResetCache();
  const uint64_t chars = static_cast<uint64_t>(m_nLength) * 2 + 1;
  if (chars > SIZE_MAX / sizeof(wchar_t)) return nullptr;
  wchar_t* text = static_cast<wchar_t*>(malloc(static_cast<size_t>(chars) * sizeof(wchar_t)));
  if (!text) return nullptr;
  kernels::HexEncodeWide(kernels::Active(), m_pData, m_nLength, Units(text));
  m_pCache = text;
  return text;
}

const char* TBuffer::HexEncodeA() {
  if (!m_pData || m_nLength == 0) return nullptr;
  ResetCache();
  const uint64_t chars = static_cast<uint64_t>(m_nLength) * 2 + 1;
  if (chars > SIZE_MAX) return nullptr;
  char* text = static_cast<char*>(malloc(static_cast<size_t>(chars)));
  if (!text) return nullptr;
  kernels::HexEncode(kernels::Active(), m_pData, m_nLength, text);
  m_pCache = text;
  return text;
}

namespace {

// Shared by both HexDecode forms: the result block and its length, or
// false (nothing allocated) when the text is refused.
template <typename Char>
bool HexDecodeText(const Char* text, unsigned char** block, unsigned long* length) {
  if (!text) return false;
  using Unit = typename std::conditional<sizeof(Char) == 1, uint8_t, uint16_t>::type;
  windowed::HexCodec<Unit> codec;
  size_t m = 0;
  const windowed::Outcome outcome = DecodeWindowed(text, codec, block, length, &m);
  if (outcome != windowed::kShort) return outcome == windowed::kDecoded;
  if (m % 2 != 0) return false;
  const size_t n = m / 2;
  if (n > 0xFFFFFFFFu) return false;  // more bytes than a buffer can count
  unsigned char* out = static_cast<unsigned char*>(malloc(n ? n : 1));
  if (!out) return false;
  if (!DecodeHex(text, m, out)) {
    free(out);
    return false;
  }
  *block = out;
  *length = static_cast<unsigned long>(n);
  return true;
}

}  // namespace

int TBuffer::HexDecode(const wchar_t* text) {
  unsigned char* block = nullptr;
  unsigned long n = 0;
  if (!HexDecodeText(text, &block, &n)) return 0;
  Attach(block, n);
  return 1;
}

int TBuffer::HexDecode(const char* text) {
  unsigned char* block = nullptr;
  unsigned long n = 0;
  if (!HexDecodeText(text, &block, &n)) return 0;
  Attach(block, n);
  return 1;
}

// --- Base64 ------------------------------------------------------------------

const char* TBuffer::Base64EncodeA() {
  if (!m_pData || m_nLength == 0) return nullptr;
  const size_t size = Base64TextSize(m_nLength);
  char* text = size ? static_cast<char*>(malloc(size)) : nullptr;
  ResetCache();
  if (!text) return nullptr;
  kernels::Base64Encode(kernels::Active(), m_pData, m_nLength, text);
  m_pCache = text;
  return text;
}

const wchar_t* TBuffer::Base64Encode() {
  if (!m_pData || m_nLength == 0) return nullptr;
  const size_t size = Base64TextSize(m_nLength);
  wchar_t* wide = size && size <= INT_MAX ? static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)))
                                          : nullptr;
  ResetCache();
  if (!wide) return nullptr;
  kernels::Base64EncodeWide(kernels::Active(), m_pData, m_nLength, Units(wide));
  m_pCache = wide;
  return wide;
}

namespace {

inline bool DecodeBase64(const char* text, size_t len, unsigned char* out, size_t* n) {
  return kernels::Base64Decode(kernels::Active(), reinterpret_cast<const uint8_t*>(text), len, out,
                               n);
}
inline bool DecodeBase64(const wchar_t* text, size_t len, unsigned char* out, size_t* n) {
  return kernels::Base64DecodeWide(kernels::Active(), Units(text), len, out, n);
}

// The decoder from the allocation of the result block on: true with the
// result block and its byte count, or false with nothing allocated. Narrow
// text, or (Base64DecodeUnits) wide text that is all ASCII.
template <typename Char>
bool DecodeBase64Text(const Char* text, size_t len, unsigned char** block, unsigned long* count) {
  const size_t size = kernels::Base64DecodedCapacity(len);
  if (size > 0xFFFFFFFFu) return false;  // more bytes than a buffer can count
  unsigned char* out = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (!out) return false;
  size_t n = 0;
  if (!DecodeBase64(text, len, out, &n)) {
    free(out);
    return false;
  }
  *block = out;
  *count = static_cast<unsigned long>(n);
  return true;
}
inline bool Base64DecodeText(const char* text, size_t len, unsigned char** block,
                             unsigned long* count) {
  return DecodeBase64Text(text, len, block, count);
}
inline bool Base64DecodeUnits(const wchar_t* text, size_t len, unsigned char** block,
                              unsigned long* count) {
  return DecodeBase64Text(text, len, block, count);
}

// The narrow text of a wide Base64 text of chars units, in a new block:
// the units themselves when all are ASCII, otherwise the ANSI code page's
// conversion; *len is its length. Null when memory cannot be had or the
// conversion fails.
char* NarrowBase64Text(const wchar_t* text, size_t chars, size_t* len) {
  if (chars >= static_cast<size_t>(INT_MAX)) return nullptr;
  char* narrow = static_cast<char*>(malloc(chars + 1));
  if (!narrow) return nullptr;
  if (kernels::NarrowAscii(kernels::Active(), Units(text), chars, narrow)) {
    narrow[chars] = 0;
    *len = chars;
    return narrow;
  }
  free(narrow);
  narrow = nullptr;
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    narrow = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (narrow &&
        WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, size, nullptr, nullptr) != size) {
      free(narrow);
      narrow = nullptr;
    }
  }
  if (narrow) *len = TextLength(narrow);
  return narrow;
}

}  // namespace

int TBuffer::Base64Decode(const char* text) {
  if (!text || !*text) return 0;
  unsigned char* block = nullptr;
  unsigned long n = 0;
  windowed::Base64Codec<uint8_t> codec(true);
  size_t len = 0;
  const windowed::Outcome outcome = DecodeWindowed(text, codec, &block, &n, &len);
  if (outcome == windowed::kRefused) return 0;
  if (outcome == windowed::kShort && !Base64DecodeText(text, len, &block, &n)) return 0;
  Attach(block, n);
  return 1;
}

int TBuffer::Base64Decode(const wchar_t* text) {
  if (!text || !*text) return 0;
  unsigned char* block = nullptr;
  unsigned long n = 0;
  // Any refusal of the wide units takes the way through the narrow copy
  // below, so none is final here.
  windowed::Base64Codec<uint16_t> codec(false);
  size_t chars = 0;
  if (DecodeWindowed(text, codec, &block, &n, &chars) == windowed::kDecoded) {
    Attach(block, n);  // frees the old bytes and the cache
    return 1;
  }
  // An ASCII text decodes from its own units, with the result the narrow
  // copy would give; a success frees that copy at once, so none is made.
  // Anything else (a refusal, a unit above 0x7F, no memory) takes the way
  // through the narrow copy, which then stays in the cache on failure.
  if (chars < static_cast<size_t>(INT_MAX) && Base64DecodeUnits(text, chars, &block, &n)) {
    Attach(block, n);  // frees the old bytes and the cache
    return 1;
  }
  // The copy is made before the old cache is freed: the text may be that
  // cache (a round trip through Base64Encode).
  size_t len = 0;
  char* narrow = NarrowBase64Text(text, chars, &len);
  ResetCache();
  if (!narrow) return 0;
  m_pCache = narrow;
  if (!Base64DecodeText(narrow, len, &block, &n)) return 0;
  Attach(block, n);  // frees the converted text with the old bytes
  return 1;
}

}  // namespace TCommon

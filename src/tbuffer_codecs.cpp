// TBuffer text codecs: lower-case hexadecimal and Base64, each with a wide
// and a narrow form.
//
// The inner loops are table driven: hexadecimal digits are written a pair
// (one byte) at a time, Base64 characters two at a time (a 12-bit index into
// a table of character pairs), and Base64 groups are decoded through four
// tables that hold each sextet already shifted to its place in the three
// output bytes, with flags above them for "not a sextet" and for a raw "=".
// Each call still allocates exactly the blocks its contract names.
#include "korautils/tbuffer.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "internal/compiler.h"
#include "internal/text_length.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64
#include <emmintrin.h>
#endif

#include "internal/unique_handle.h"
#include "internal/win.h"

namespace TCommon {
namespace internal {

// --- Text length (internal/text_length.h) ------------------------------------

#if KORA_ARCH_X86 || KORA_ARCH_X64
KORA_TARGET_SSE2 size_t NarrowLengthSse2(const char* text) {
  const char* p = text;
  while (reinterpret_cast<uintptr_t>(p) & 15) {
    if (*p == 0) return static_cast<size_t>(p - text);
    ++p;
  }
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
    if (mask) return static_cast<size_t>(p - text) + LowestSetBit(static_cast<uint32_t>(mask));
    p += 16;
  }
}
#endif

size_t NarrowLengthWords(const char* text) {
  const char* p = text;
  while (reinterpret_cast<uintptr_t>(p) & (sizeof(size_t) - 1)) {
    if (*p == 0) return static_cast<size_t>(p - text);
    ++p;
  }
  const size_t ones = static_cast<size_t>(-1) / 0xFF;  // 0x0101...
  const size_t highs = ones << 7;                        // 0x8080...
  for (;;) {
    size_t w;
    memcpy(&w, p, sizeof w);  // one aligned load
    if ((w - ones) & ~w & highs) break;
    p += sizeof(size_t);
  }
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

size_t NarrowLength(const char* text) {
#if KORA_ARCH_X64
  return NarrowLengthSse2(text);
#elif KORA_ARCH_X86
  static const bool sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
  return sse2 ? NarrowLengthSse2(text) : NarrowLengthWords(text);
#else
  return NarrowLengthWords(text);
#endif
}

}  // namespace internal

namespace {

// --- Tables -----------------------------------------------------------------

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

// Class markers of the Base64 decoding table. The four tolerated ones share
// (marker | 0x13) == 0xF3; no sextet value and not the invalid marker does.
constexpr unsigned char kBlank = 0xE0;    // tab, space
constexpr unsigned char kLineFeed = 0xF0;
constexpr unsigned char kReturn = 0xF1;
constexpr unsigned char kHyphen = 0xF2;
constexpr unsigned char kInvalid = 0xFF;

struct DecodeTable {
  unsigned char entry[128];
};

// The Base64 decoding table: 128 entries indexed by a character's low seven
// bits, each a sextet value or a marker with the high bit set.
constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  for (int i = 0; i < 128; ++i) t.entry[i] = kInvalid;
  for (int i = 0; i < 64; ++i) t.entry[static_cast<unsigned char>(kAlphabet[i])] =
      static_cast<unsigned char>(i);
  t.entry[static_cast<unsigned char>('=')] = 0;
  t.entry[static_cast<unsigned char>('\t')] = kBlank;
  t.entry[static_cast<unsigned char>(' ')] = kBlank;
  t.entry[static_cast<unsigned char>('\n')] = kLineFeed;
  t.entry[static_cast<unsigned char>('\r')] = kReturn;
  t.entry[static_cast<unsigned char>('-')] = kHyphen;
  return t;
}
constexpr DecodeTable kDecode = MakeDecodeTable();

static_assert((kBlank | 0x13) == 0xF3 && (kLineFeed | 0x13) == 0xF3 &&
                  (kReturn | 0x13) == 0xF3 && (kHyphen | 0x13) == 0xF3 &&
                  (kInvalid | 0x13) != 0xF3,
              "trailing-trim markers");

inline unsigned char Entry(unsigned char c) { return kDecode.entry[c & 0x7F]; }

// Two Base64 characters for each 12-bit value, first character in the low
// byte (the order they take in memory on this little-endian machine).
struct PairTable {
  uint16_t pair[4096];
};
constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v)
    t.pair[v] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                      (static_cast<unsigned char>(kAlphabet[v & 63]) << 8));
  return t;
}
constexpr PairTable kBase64Pairs = MakePairTable();

// The two hexadecimal digits of each byte, narrow (first digit in the low
// byte) and wide (first digit in the low 16 bits).
struct HexTable {
  uint16_t narrow[256];
  uint32_t wide[256];
};
constexpr HexTable MakeHexTable() {
  HexTable t{};
  for (int b = 0; b < 256; ++b) {
    const unsigned hi = static_cast<unsigned char>(kHexDigits[b >> 4]);
    const unsigned lo = static_cast<unsigned char>(kHexDigits[b & 15]);
    t.narrow[b] = static_cast<uint16_t>(hi | (lo << 8));
    t.wide[b] = hi | (lo << 16);
  }
  return t;
}
constexpr HexTable kHex = MakeHexTable();

// Base64 group decoding. For a group c0 c1 c2 c3 the word
//   G0[c0] | G1[c1] | G2[c2] | G3[c3]
// holds the three output bytes in memory order in its low 24 bits, bit 24
// when any of the four is not a sextet (a marker of any kind), and bits 25
// and 26 when c2, respectively c3, is the character "=" itself (not merely
// a byte whose low seven bits are "=").
constexpr uint32_t kGroupBad = 1u << 24;
constexpr uint32_t kPad2 = 1u << 25;
constexpr uint32_t kPad3 = 1u << 26;

struct GroupTables {
  uint32_t g[4][256];
};
constexpr GroupTables MakeGroupTables() {
  GroupTables t{};
  for (int c = 0; c < 256; ++c) {
    const unsigned e = kDecode.entry[c & 0x7F];
    if (e & 0x80) {
      for (int k = 0; k < 4; ++k) t.g[k][c] = kGroupBad;
      continue;
    }
    // v = d0 << 18 | d1 << 12 | d2 << 6 | d3; bytes v >> 16, v >> 8, v.
    t.g[0][c] = e << 2;
    t.g[1][c] = (e >> 4) | ((e & 15) << 12);
    t.g[2][c] = ((e >> 2) << 8) | ((e & 3) << 22);
    t.g[3][c] = e << 16;
  }
  t.g[2][static_cast<unsigned char>('=')] |= kPad2;
  t.g[3][static_cast<unsigned char>('=')] |= kPad3;
  return t;
}
constexpr GroupTables kGroups = MakeGroupTables();

// Hexadecimal decoding: 0..15 for a hexadecimal digit, kHexLetter for the
// other ASCII letters, kHexBad for everything else (bytes above 0x7F too).
constexpr unsigned char kHexLetter = 0x40;
constexpr unsigned char kHexBad = 0x80;
struct HexDecodeTable {
  unsigned char value[256];
};
constexpr HexDecodeTable MakeHexDecodeTable() {
  HexDecodeTable t{};
  for (int c = 0; c < 256; ++c) t.value[c] = kHexBad;
  for (int c = '0'; c <= '9'; ++c) t.value[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) {
    const unsigned char v = c <= 'F' ? static_cast<unsigned char>(c - 'A' + 10) : kHexLetter;
    t.value[c] = v;
    t.value[c + 32] = v;  // the lower-case letter
  }
  return t;
}
constexpr HexDecodeTable kHexValue = MakeHexDecodeTable();

// A pair of classified characters converted as a base-16 number that stops
// at the first non-digit: both digits give hi * 16 + lo, a digit followed
// by another letter gives the digit alone, a pair that starts with another
// letter gives 0.
constexpr unsigned char HexPair(unsigned hi, unsigned lo) {
  return hi >= 16 ? 0 : lo >= 16 ? static_cast<unsigned char>(hi)
                                 : static_cast<unsigned char>(hi * 16 + lo);
}

// The byte of every pair of ASCII characters, indexed by first << 7 |
// second, and whether a character is refused (anything but an ASCII letter
// or digit).
struct HexPairTable {
  unsigned char byte[128 * 128];
  unsigned char refused[128];
};
constexpr HexPairTable MakeHexPairTable() {
  HexPairTable t{};
  for (int c0 = 0; c0 < 128; ++c0) {
    t.refused[c0] = kHexValue.value[c0] == kHexBad ? 1 : 0;
    for (int c1 = 0; c1 < 128; ++c1)
      t.byte[c0 << 7 | c1] = HexPair(kHexValue.value[c0], kHexValue.value[c1]);
  }
  return t;
}
constexpr HexPairTable kHexPairs = MakeHexPairTable();

// --- Small helpers ------------------------------------------------------------

#if SIZE_MAX <= 0xFFFFFFFFu
inline uint32_t LoadBigEndian32(const unsigned char* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return internal::ByteSwap32(w);
}
#endif

inline void Store16(void* p, uint16_t v) { memcpy(p, &v, 2); }
inline void Store32(void* p, uint32_t v) { memcpy(p, &v, 4); }
#if SIZE_MAX > 0xFFFFFFFFu
inline void Store64(void* p, uint64_t v) { memcpy(p, &v, 8); }
#endif

// Bytes needed for Base64 text of n bytes with its terminator, or 0 when
// that does not fit in a size_t.
size_t Base64TextSize(unsigned long n) {
  const uint64_t size = static_cast<uint64_t>(n) / 3 * 4 + 1 + (n % 3 ? 4 : 0);
  return size > SIZE_MAX ? 0 : static_cast<size_t>(size);
}

// Writes the Base64 text of n > 0 bytes and its terminator to out.
void EncodeBase64(const unsigned char* in, size_t n, char* out) {
  const uint16_t* pairs = kBase64Pairs.pair;
  size_t i = 0;
#if SIZE_MAX > 0xFFFFFFFFu
  // Six bytes into eight characters through one 8-byte load and store.
  while (i + 8 <= n) {
    uint64_t w;
    memcpy(&w, in + i, 8);
    w = internal::ByteSwap64(w);
    const uint64_t text = static_cast<uint64_t>(pairs[w >> 52]) |
                          static_cast<uint64_t>(pairs[(w >> 40) & 0xFFF]) << 16 |
                          static_cast<uint64_t>(pairs[(w >> 28) & 0xFFF]) << 32 |
                          static_cast<uint64_t>(pairs[(w >> 16) & 0xFFF]) << 48;
    Store64(out, text);
    i += 6;
    out += 8;
  }
#else
  // Three bytes into four characters through one 4-byte load and store.
  while (i + 4 <= n) {
    const uint32_t w = LoadBigEndian32(in + i);
    Store32(out, static_cast<uint32_t>(pairs[w >> 20]) |
                     static_cast<uint32_t>(pairs[(w >> 8) & 0xFFF]) << 16);
    i += 3;
    out += 4;
  }
#endif
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | in[i + 1] << 8 | in[i + 2];
    Store16(out, pairs[v >> 12]);
    Store16(out + 2, pairs[v & 0xFFF]);
  }
  if (n - i == 2) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | in[i + 1] << 8;
    Store16(out, pairs[v >> 12]);
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
    out += 4;
  } else if (n - i == 1) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    Store16(out, pairs[v >> 12]);
    out[2] = '=';
    out[3] = '=';
    out += 4;
  }
  *out = 0;
}

// The shared Base64 decoding core: text t of len characters into out, which
// holds at least (len * 3) / 4 bytes. Returns false when the text is
// refused; otherwise stores the byte count.
bool DecodeBase64(const unsigned char* t, size_t len, unsigned char* out, size_t* count) {
  // Leading spaces and tabs (looked up by their low seven bits).
  while (len > 0 && Entry(*t) == kBlank) {
    ++t;
    --len;
  }
  // Trailing spaces, tabs, line breaks and hyphens while more than three
  // characters remain.
  while (len > 3 && (Entry(t[len - 1]) | 0x13) == 0xF3) --len;
  if (len % 4 != 0) return false;
  const size_t groups = len / 4;
  if (groups == 0) {
    *count = 0;
    return true;
  }
  const uint32_t* g0 = kGroups.g[0];
  const uint32_t* g1 = kGroups.g[1];
  const uint32_t* g2 = kGroups.g[2];
  const uint32_t* g3 = kGroups.g[3];
  uint32_t flags = 0;  // kGroupBad seen in any group
  size_t pads = 0;     // "=" characters in third and fourth places
  // All groups but the last store four bytes (the fourth is overwritten by
  // the next group); the last stores exactly three.
  size_t k = 0;
  for (; k + 2 < groups; k += 2, t += 8, out += 6) {
    const uint32_t a = g0[t[0]] | g1[t[1]] | g2[t[2]] | g3[t[3]];
    const uint32_t b = g0[t[4]] | g1[t[5]] | g2[t[6]] | g3[t[7]];
    Store32(out, a);
    Store32(out + 3, b);
    const uint32_t both = a | b;
    flags |= both;
    if (both & (kPad2 | kPad3)) {
      pads += ((a >> 25) & 1) + ((a >> 26) & 1) + ((b >> 25) & 1) + ((b >> 26) & 1);
    }
    if (flags & kGroupBad) return false;
  }
  for (; k < groups; ++k, t += 4, out += 3) {
    const uint32_t a = g0[t[0]] | g1[t[1]] | g2[t[2]] | g3[t[3]];
    if (a & kGroupBad) return false;
    pads += ((a >> 25) & 1) + ((a >> 26) & 1);
    out[0] = static_cast<unsigned char>(a);
    out[1] = static_cast<unsigned char>(a >> 8);
    out[2] = static_cast<unsigned char>(a >> 16);
  }
  *count = groups * 3 - pads;
  return true;
}

// Size of the result block for a Base64 text of len characters:
// (len * 3) / 4 computed without overflow.
inline size_t Base64ResultSize(size_t len) { return len / 4 * 3 + (len % 4) * 3 / 4; }

// Parses hexadecimal text of m (even) characters into out (m / 2 bytes).
// Fails on any character that is not an ASCII letter or digit.
template <typename Char>
bool DecodeHex(const Char* text, size_t m, unsigned char* out) {
  unsigned bad = 0;
  for (size_t i = 0; i < m; i += 2) {
    const unsigned c0 = static_cast<unsigned>(text[i]);
    const unsigned c1 = static_cast<unsigned>(text[i + 1]);
    // Above 0x7F (wide or narrow) is refused; below, the tables decide.
    bad |= ((c0 | c1) & ~0x7Fu) | kHexPairs.refused[c0 & 0x7F] | kHexPairs.refused[c1 & 0x7F];
    out[i / 2] = kHexPairs.byte[(c0 & 0x7F) << 7 | (c1 & 0x7F)];
    if ((i & 0xFFE) == 0 && bad) return false;  // stop early now and then
  }
  return bad == 0;
}

inline size_t TextLength(const char* text) { return internal::NarrowLength(text); }
inline size_t TextLength(const wchar_t* text) { return wcslen(text); }

// Unsigned char view of a narrow text.
inline const unsigned char* Bytes(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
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
  const unsigned char* in = m_pData;
  const size_t n = m_nLength;
  for (size_t i = 0; i < n; ++i) Store32(text + 2 * i, kHex.wide[in[i]]);
  text[2 * n] = 0;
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
  const unsigned char* in = m_pData;
  const size_t n = m_nLength;
  size_t i = 0;
#if SIZE_MAX > 0xFFFFFFFFu
  for (; i + 4 <= n; i += 4) {
    Store64(text + 2 * i, static_cast<uint64_t>(kHex.narrow[in[i]]) |
                              static_cast<uint64_t>(kHex.narrow[in[i + 1]]) << 16 |
                              static_cast<uint64_t>(kHex.narrow[in[i + 2]]) << 32 |
                              static_cast<uint64_t>(kHex.narrow[in[i + 3]]) << 48);
  }
#else
  for (; i + 4 <= n; i += 4) {
    Store32(text + 2 * i, static_cast<uint32_t>(kHex.narrow[in[i]]) |
                              static_cast<uint32_t>(kHex.narrow[in[i + 1]]) << 16);
    Store32(text + 2 * i + 4, static_cast<uint32_t>(kHex.narrow[in[i + 2]]) |
                                  static_cast<uint32_t>(kHex.narrow[in[i + 3]]) << 16);
  }
#endif
  for (; i < n; ++i) Store16(text + 2 * i, kHex.narrow[in[i]]);
  text[2 * n] = 0;
  m_pCache = text;
  return text;
}

namespace {

// Shared by both HexDecode forms: the result block and its length, or
// false (nothing allocated) when the text is refused.
template <typename Char>
bool HexDecodeText(const Char* text, unsigned char** block, unsigned long* length) {
  if (!text) return false;
  const size_t m = TextLength(text);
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
  EncodeBase64(m_pData, m_nLength, text);
  m_pCache = text;
  return text;
}

const wchar_t* TBuffer::Base64Encode() {
  if (!m_pData || m_nLength == 0) return nullptr;
  const size_t size = Base64TextSize(m_nLength);
  internal::UniqueMalloc narrow(size && size <= INT_MAX ? malloc(size) : nullptr);
  ResetCache();
  if (!narrow) return nullptr;
  char* text = static_cast<char*>(narrow.get());
  EncodeBase64(m_pData, m_nLength, text);
  const int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(malloc(static_cast<size_t>(chars) * sizeof(wchar_t)));
  if (!wide) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, chars) != chars) {
    free(wide);
    return nullptr;
  }
  m_pCache = wide;
  return wide;
}

namespace {

// The narrow decoder from the allocation of the result block on, shared by
// both forms: true with the result block and its byte count, or false with
// nothing allocated.
bool Base64DecodeText(const char* text, size_t len, unsigned char** block,
                      unsigned long* count) {
  const size_t size = Base64ResultSize(len);
  if (size > 0xFFFFFFFFu) return false;  // more bytes than a buffer can count
  unsigned char* out = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (!out) return false;
  size_t n = 0;
  if (!DecodeBase64(Bytes(text), len, out, &n)) {
    free(out);
    return false;
  }
  *block = out;
  *count = static_cast<unsigned long>(n);
  return true;
}

}  // namespace

int TBuffer::Base64Decode(const char* text) {
  if (!text || !*text) return 0;
  unsigned char* block = nullptr;
  unsigned long n = 0;
  if (!Base64DecodeText(text, internal::NarrowLength(text), &block, &n)) return 0;
  Attach(block, n);
  return 1;
}

int TBuffer::Base64Decode(const wchar_t* text) {
  if (!text || !*text) return 0;
  // The copy is made before the old cache is freed: the text may be that
  // cache (a round trip through Base64Encode).
  char* narrow = nullptr;
  const size_t chars = wcslen(text);
  if (chars < static_cast<size_t>(INT_MAX)) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      narrow = static_cast<char*>(malloc(static_cast<size_t>(size)));
      if (narrow &&
          WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, size, nullptr, nullptr) != size) {
        free(narrow);
        narrow = nullptr;
      }
    }
  }
  ResetCache();
  if (!narrow) return 0;
  m_pCache = narrow;
  unsigned char* block = nullptr;
  unsigned long n = 0;
  if (!Base64DecodeText(narrow, internal::NarrowLength(narrow), &block, &n)) return 0;
  Attach(block, n);  // frees the converted text with the old bytes
  return 1;
}

}  // namespace TCommon

// The scalar codec loops and text-length counts: the reference every other
// level must match, and the level any processor runs. Plain C++ (no
// instruction-set flags, nothing beyond the processor's base integer
// instructions).
//
// The inner loops are table driven: hexadecimal digits are written a pair
// (one byte) at a time, Base64 characters two at a time (a 12-bit index into
// a table of character pairs), and Base64 groups are decoded through four
// tables that hold each sextet already shifted to its place in the three
// output bytes, with flags above them for "not a sextet" and for a raw "=".
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "internal/compiler.h"
#include "internal/kernel_levels.h"
#include "internal/kernel_tables.h"

namespace TCommon {
namespace kernels {

namespace {

inline uint8_t Entry(uint8_t c) { return kDecode.entry[c & 0x7F]; }

// Two Base64 characters for each 12-bit value, first character in the low
// byte (the order they take in memory on this little-endian machine).
struct PairTable {
  uint16_t pair[4096];
};
constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v)
    t.pair[v] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) |
                                      (static_cast<uint8_t>(kAlphabet[v & 63]) << 8));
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
    const unsigned hi = static_cast<uint8_t>(kHexDigits[b >> 4]);
    const unsigned lo = static_cast<uint8_t>(kHexDigits[b & 15]);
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
  t.g[2][static_cast<uint8_t>('=')] |= kPad2;
  t.g[3][static_cast<uint8_t>('=')] |= kPad3;
  return t;
}
constexpr GroupTables kGroups = MakeGroupTables();

// The byte of every pair of ASCII characters, indexed by first << 7 |
// second, and whether a character is refused (anything but an ASCII letter
// or digit).
struct HexPairTable {
  uint8_t byte[128 * 128];
  uint8_t refused[128];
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

#if SIZE_MAX <= 0xFFFFFFFFu
inline uint32_t LoadBigEndian32(const uint8_t* p) {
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

// Parses hexadecimal text of m (even) characters into out (m / 2 bytes).
// Fails on any character that is not an ASCII letter or digit.
template <typename Char>
bool DecodeHex(const Char* text, size_t m, uint8_t* out) {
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

}  // namespace

namespace {

// The table entry of a narrow character (by its low seven bits) or of a
// wide unit (the invalid marker above 0x7F).
inline uint8_t EntryOf(uint8_t c) { return Entry(c); }
inline uint8_t EntryOf(uint16_t c) { return c < 0x80 ? kDecode.entry[c] : kInvalid; }

template <typename Unit>
void TrimBase64(const Unit** text, size_t* len) {
  const Unit* t = *text;
  size_t n = *len;
  // Leading spaces and tabs.
  while (n > 0 && EntryOf(*t) == kBlank) {
    ++t;
    --n;
  }
  // Trailing spaces, tabs, line breaks and hyphens while more than three
  // characters remain.
  while (n > 3 && (EntryOf(t[n - 1]) | 0x13) == 0xF3) --n;
  *text = t;
  *len = n;
}

}  // namespace

void Base64Trim(const uint8_t** text, size_t* len) { TrimBase64(text, len); }
void Base64Trim(const uint16_t** text, size_t* len) { TrimBase64(text, len); }

namespace scalar {

void Base64Encode(const uint8_t* in, size_t n, char* out) {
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

bool Base64DecodeGroups(const uint8_t* t, size_t groups, uint8_t* out, size_t* padCount) {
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
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(a >> 8);
    out[2] = static_cast<uint8_t>(a >> 16);
  }
  *padCount += pads;
  return true;
}

// A slice at a time: the narrow text into a small block that stays in the
// cache, then widened into place.
void Base64Encode(const uint8_t* in, size_t n, uint16_t* out) {
  const size_t kSliceBytes = 3 * 256;
  char slice[4 * 256 + 1];
  for (; n > kSliceBytes; in += kSliceBytes, n -= kSliceBytes, out += 4 * 256) {
    Base64Encode(in, kSliceBytes, slice);
    WidenAscii(slice, 4 * 256, out);
  }
  Base64Encode(in, n, slice);
  WidenAscii(slice, (n + 2) / 3 * 4 + 1, out);  // with the terminator
}

// A slice at a time: narrowed into a small block, then decoded.
bool Base64DecodeGroups(const uint16_t* t, size_t groups, uint8_t* out, size_t* pads) {
  const size_t kSliceGroups = 256;
  uint8_t slice[4 * kSliceGroups];
  while (groups > 0) {
    const size_t g = groups < kSliceGroups ? groups : kSliceGroups;
    if (!NarrowAscii(t, 4 * g, reinterpret_cast<char*>(slice))) return false;
    if (!Base64DecodeGroups(slice, g, out, pads)) return false;
    t += 4 * g;
    out += 3 * g;
    groups -= g;
  }
  return true;
}

void HexEncode(const uint8_t* in, size_t n, char* out) {
  size_t i = 0;
#if SIZE_MAX > 0xFFFFFFFFu
  for (; i + 4 <= n; i += 4) {
    Store64(out + 2 * i, static_cast<uint64_t>(kHex.narrow[in[i]]) |
                             static_cast<uint64_t>(kHex.narrow[in[i + 1]]) << 16 |
                             static_cast<uint64_t>(kHex.narrow[in[i + 2]]) << 32 |
                             static_cast<uint64_t>(kHex.narrow[in[i + 3]]) << 48);
  }
#else
  for (; i + 4 <= n; i += 4) {
    Store32(out + 2 * i, static_cast<uint32_t>(kHex.narrow[in[i]]) |
                             static_cast<uint32_t>(kHex.narrow[in[i + 1]]) << 16);
    Store32(out + 2 * i + 4, static_cast<uint32_t>(kHex.narrow[in[i + 2]]) |
                                 static_cast<uint32_t>(kHex.narrow[in[i + 3]]) << 16);
  }
#endif
  for (; i < n; ++i) Store16(out + 2 * i, kHex.narrow[in[i]]);
  out[2 * n] = 0;
}

void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) {
  for (size_t i = 0; i < n; ++i) Store32(out + 2 * i, kHex.wide[in[i]]);
  out[2 * n] = 0;
}

bool HexDecode(const char* text, size_t m, uint8_t* out) {
  return DecodeHex(reinterpret_cast<const uint8_t*>(text), m, out);
}

bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  return DecodeHex(text, m, out);
}

// Byte by byte to a size_t boundary, then a size_t at a time (a word holds
// a zero byte when (w - 0x01..01) & ~w & 0x80..80 is not zero), then the
// bytes of the word that holds the terminator.
size_t NarrowLength(const char* text) {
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

size_t WideLength(const uint16_t* text) {
  const uint16_t* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

void WidenAscii(const char* in, size_t n, uint16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i]);
}

bool NarrowAscii(const uint16_t* in, size_t n, char* out) {
  unsigned high = 0;
  for (size_t i = 0; i < n; ++i) {
    high |= in[i];
    out[i] = static_cast<char>(in[i]);
  }
  return (high & ~0x7Fu) == 0;
}


// The bounded counts read no unit at or past text + max, so a text that
// runs on past max is never read beyond it.
size_t NarrowLength(const char* text, size_t max) {
  // Indexes, not a pointer to text + max: a bound past the end of the
  // address space is no object's end, and a compiler may compare such
  // pointers as signed offsets.
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  size_t i = 0;
  while (i < max && ((start + i) & (sizeof(size_t) - 1))) {
    if (text[i] == 0) return i;
    ++i;
  }
  const size_t ones = static_cast<size_t>(-1) / 0xFF;
  const size_t highs = ones << 7;
  for (; max - i >= sizeof(size_t); i += sizeof(size_t)) {
    size_t w;
    memcpy(&w, text + i, sizeof w);
    if ((w - ones) & ~w & highs) break;
  }
  while (i < max && text[i]) ++i;
  return i;
}

size_t WideLength(const uint16_t* text, size_t max) {
  size_t i = 0;
  while (i < max && text[i]) ++i;
  return i;
}

}  // namespace scalar
}  // namespace kernels
}  // namespace TCommon

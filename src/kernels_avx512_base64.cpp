// The AVX-512 level's Base64 loops (built for AVX-512 F, BW, VL and VBMI;
// the dispatcher runs them only when the processor has them and the
// operating system saves their registers).
//
// Encoding, 48 bytes into 64 characters a step: one byte permute puts the
// bytes b1 b0 b2 b1 of each group of three in a 32-bit lane, one
// multishift cuts the four sextets out of it (each lands in the low six
// bits of its own byte), and one more byte permute, which reads only those
// six bits, looks them up in the alphabet.
//
// Decoding, 64 characters into 48 bytes a step: one two-table byte permute
// looks every character up in a 128-entry copy of the decoding table. It
// reads the low seven bits of each index only, which is the decoder's own
// rule for narrow bytes above 0x7F; the wide loops refuse any unit above
// 0x7F before they narrow the units. The copy marks "=" as the zero sextet
// with bit 6 set, so that one test of bits 6 and 7 tells a block of plain
// alphabet (no marker, no "=") from the rest; only such a block goes on
// without a second look. Two multiply-adds give each group's 24-bit value;
// four vectors of them are packed into three whole 64-byte stores by
// two-source byte permutes, a single vector (near the end) by one permute.
//
// Every length is done here: the ends are masked loads and stores, never
// a read or a write beyond the text or the output.
//
// Everything here has internal linkage except the level functions: no
// other unit may end up calling code built for AVX-512.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64

#include "internal/kernel_avx512.h"
#include "internal/kernel_simd.h"

namespace TCommon {
namespace kernels {
namespace avx512 {

namespace {

inline unsigned PopCount64(uint64_t v) {
  return PopCount(static_cast<uint32_t>(v)) + PopCount(static_cast<uint32_t>(v >> 32));
}

// --- Encoding ----------------------------------------------------------------

// For each group j of three bytes (at 3j), its 32-bit lane j holds the
// bytes b1 b0 b2 b1.
constexpr Bytes64 MakeEncodeSpread48() {
  Bytes64 t{};
  for (int j = 0; j < 16; ++j) {
    t.b[4 * j] = static_cast<uint8_t>(3 * j + 1);
    t.b[4 * j + 1] = static_cast<uint8_t>(3 * j);
    t.b[4 * j + 2] = static_cast<uint8_t>(3 * j + 2);
    t.b[4 * j + 3] = static_cast<uint8_t>(3 * j + 1);
  }
  return t;
}
constexpr Bytes64 kEncodeSpread48 = MakeEncodeSpread48();

// In the lane b1 b0 b2 b1 (bit 0 the low bit of the first b1) the sextets
// of v = b0 b1 b2 start at bits 10 (v >> 18), 4 (v >> 12), 22 (v >> 6)
// and 16 (v); the second lane of each 64 bits adds 32.
constexpr uint64_t kEncodeShifts = 0x3036242A1016040AULL;

constexpr Bytes64 MakeAlphabet() {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<uint8_t>(kAlphabet[i]);
  return t;
}
constexpr Bytes64 kAlphabet64 = MakeAlphabet();

struct EncodeTables {
  __m512i spread, shifts, alphabet;
};

// The 64 characters of the 16 groups in the first 48 bytes of v.
inline __m512i EncodeBlock(__m512i v, const EncodeTables& t) {
  const __m512i lanes = _mm512_permutexvar_epi8(t.spread, v);
  const __m512i sextets = _mm512_multishift_epi64_epi8(t.shifts, lanes);
  return _mm512_permutexvar_epi8(sextets, t.alphabet);
}

inline void StoreText(char* out, __m512i chars) { _mm512_storeu_si512(out, chars); }
inline void StoreText(uint16_t* out, __m512i chars) {
  _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(chars)));
  _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(chars, 1)));
}

// The first characters of chars picked by mask.
inline void StoreText(char* out, __m512i chars, __mmask64 mask) {
  _mm512_mask_storeu_epi8(out, mask, chars);
}
inline void StoreText(uint16_t* out, __m512i chars, __mmask64 mask) {
  _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(mask),
                           _mm512_cvtepu8_epi16(_mm512_castsi512_si256(chars)));
  _mm512_mask_storeu_epi16(out + 32, static_cast<__mmask32>(mask >> 32),
                           _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(chars, 1)));
}

template <typename Unit>
void EncodeBase64(const uint8_t* in, size_t n, Unit* out) {
  // An output of kEncodeStreamFrom bytes or more goes to the AVX2 level,
  // whose loop writes it with streaming stores (kernels_avx2.cpp).
  if (StreamedOutput(out, n / 3, 4 * sizeof(Unit))) return avx2::Base64Encode(in, n, out);
  const EncodeTables t = {Table(kEncodeSpread48),
                          _mm512_set1_epi64(static_cast<long long>(kEncodeShifts)),
                          Table(kAlphabet64)};
  size_t i = 0;
  // Full loads while 64 bytes remain (four vectors a step while there is
  // room), one masked step for 48 to 63.
  for (; i + 208 <= n; i += 192, out += 256) {
    const __m512i c0 = EncodeBlock(Load(in + i), t), c1 = EncodeBlock(Load(in + i + 48), t);
    const __m512i c2 = EncodeBlock(Load(in + i + 96), t), c3 = EncodeBlock(Load(in + i + 144), t);
    StoreText(out, c0);
    StoreText(out + 64, c1);
    StoreText(out + 128, c2);
    StoreText(out + 192, c3);
  }
  for (; i + 64 <= n; i += 48, out += 64) StoreText(out, EncodeBlock(Load(in + i), t));
  if (n - i >= 48 && !ReachesAnotherPage(in + i, 48, 64)) {
    StoreText(out, EncodeBlock(_mm512_maskz_loadu_epi8(First64(48), in + i), t));
    i += 48;
    out += 64;
  }
  // The last 0 to 47 bytes. The masked load reads zeros past the end,
  // which is what a short last group is encoded with; its places beyond
  // the bytes become "=".
  const size_t r = n - i;
  const size_t chars = (r + 2) / 3 * 4;
  if (r == 0) {
    *out = 0;
    return;
  }
  if (r >= 48 || ReachesAnotherPage(in + i, r, 64) ||
      ReachesAnotherPage(out, chars * sizeof(Unit), 64 * sizeof(Unit)))
    return avx2::Base64Encode(in + i, r, out);
  __m512i text = EncodeBlock(_mm512_maskz_loadu_epi8(First64(r), in + i), t);
  const size_t real = r + (r + 2) / 3;  // characters not "="
  text = _mm512_mask_mov_epi8(text, First64(chars) & ~First64(real), _mm512_set1_epi8('='));
  StoreText(out, text, First64(chars));
  out[chars] = 0;
}

// --- Decoding ----------------------------------------------------------------

// The decoding table, "=" marked with bit 6 besides its zero sextet.
constexpr uint8_t kPadFlag = 0x40;
struct Table128 {
  Bytes64 lo, hi;
};
constexpr Table128 MakeDecodeTable128() {
  Table128 t{};
  for (int c = 0; c < 64; ++c) {
    t.lo.b[c] = kDecode.entry[c];
    t.hi.b[c] = kDecode.entry[64 + c];
  }
  t.lo.b[static_cast<uint8_t>('=')] |= kPadFlag;
  return t;
}
constexpr Table128 kDecode128 = MakeDecodeTable128();

constexpr bool Decode128Holds() {
  for (int c = 0; c < 128; ++c) {
    const uint8_t e = c < 64 ? kDecode128.lo.b[c] : kDecode128.hi.b[c - 64];
    const uint8_t want = kDecode.entry[c];
    // Markers keep bit 7, sextets stay below 64, only "=" has bit 6 alone.
    if (c == '=' ? e != (want | kPadFlag) : e != want) return false;
    if ((e & 0x80) == 0 && (e & 0x3F) != want) return false;
  }
  return true;
}
static_assert(Decode128Holds(), "Base64 decoding table of the two-table permute");

// The three bytes of each packed 32-bit group (its 24-bit value, low byte
// first) in text order; the last 16 bytes are not stored.
constexpr Bytes64 MakePackGroups() {
  Bytes64 t{};
  for (int j = 0; j < 16; ++j) {
    t.b[3 * j] = static_cast<uint8_t>(4 * j + 2);
    t.b[3 * j + 1] = static_cast<uint8_t>(4 * j + 1);
    t.b[3 * j + 2] = static_cast<uint8_t>(4 * j);
  }
  return t;
}
constexpr Bytes64 kPackGroups64 = MakePackGroups();

// Four vectors of packed groups (three bytes in each 32-bit lane, low
// byte last) into three vectors of 64 bytes: vector o of the result takes
// its bytes from packed vectors o and o + 1.
struct JoinTables {
  Bytes64 join[3];
};
constexpr JoinTables MakeJoinTables() {
  JoinTables t{};
  for (int o = 0; o < 3; ++o) {
    for (int q = 0; q < 64; ++q) {
      const int at = 64 * o + q;  // in the 192 bytes of the result
      const int from = at / 48, b = at % 48;
      t.join[o].b[q] = static_cast<uint8_t>((from == o ? 0 : 64) + 4 * (b / 3) + 2 - b % 3);
    }
  }
  return t;
}
constexpr JoinTables kJoin = MakeJoinTables();

// The low bytes of 64 units held in two vectors.
constexpr Bytes64 MakeLowBytes() {
  Bytes64 t{};
  for (int j = 0; j < 64; ++j) t.b[j] = static_cast<uint8_t>(2 * j);
  return t;
}
constexpr Bytes64 kLowBytes = MakeLowBytes();

// The third and fourth places of the 16 groups, where "=" lowers the count.
constexpr uint64_t kPadPlaces = 0xCCCCCCCCCCCCCCCCULL;

struct DecodeTables {
  __m512i lo, hi, pack, lowBytes;
};

// 64 characters as bytes, all of them when full, otherwise those the mask
// picks (the rest read as zero). The wide form keeps the low bytes of the
// units and gathers the units themselves into *units, so that one test
// (Ascii) covers a whole step.
inline __m512i LoadText(const uint8_t* p, bool full, __mmask64 mask, const DecodeTables&,
                        __m512i*) {
  return full ? Load(p) : _mm512_maskz_loadu_epi8(mask, p);
}
inline __m512i LoadText(const uint16_t* p, bool full, __mmask64 mask, const DecodeTables& t,
                        __m512i* units) {
  __m512i a, b;
  if (full) {
    a = Load(p);
    b = Load(p + 32);
  } else {
    a = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask), p);
    b = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask >> 32), p + 32);
  }
  *units = _mm512_ternarylogic_epi32(*units, a, b, 0xFE);  // the OR of all three
  return _mm512_permutex2var_epi8(a, t.lowBytes, b);
}

// Whether every unit gathered by LoadText is below 0x80.
inline bool Ascii(const uint8_t*, __m512i) { return true; }
inline bool Ascii(const uint16_t*, __m512i units) {
  return _mm512_test_epi16_mask(units, _mm512_set1_epi16(static_cast<short>(0xFF80))) == 0;
}

// The 24-bit values of 16 groups of sextets, one in each 32-bit lane.
inline __m512i GroupValues(__m512i sextets) {
  const __m512i pairs = _mm512_maddubs_epi16(sextets, _mm512_set1_epi32(0x01400140));
  return _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
}

// The 48 bytes of 64 sextets, in the first 48 bytes of the result.
inline __m512i PackGroups(__m512i sextets, const DecodeTables& t) {
  return _mm512_permutexvar_epi8(t.pack, GroupValues(sextets));
}

// The sextets of the characters picked by mask: false when one of them is
// refused; "=" in third and fourth places are counted in *pads.
inline bool Sextets(__m512i chars, __mmask64 mask, const DecodeTables& t, __m512i* sextets,
                    size_t* pads) {
  __m512i s = _mm512_permutex2var_epi8(t.lo, chars, t.hi);
  if (_mm512_mask_test_epi8_mask(mask, s, _mm512_set1_epi8(static_cast<char>(0xC0)))) {
    if (_mm512_mask_test_epi8_mask(mask, s, _mm512_set1_epi8(static_cast<char>(0x80))))
      return false;
    // The raw character, not its low seven bits: a narrow byte 0xBD is a
    // zero sextet but no pad.
    *pads += PopCount64(_mm512_mask_cmpeq_epi8_mask(mask & kPadPlaces, chars,
                                                    _mm512_set1_epi8('=')));
    s = _mm512_and_si512(s, _mm512_set1_epi8(0x3F));
  }
  *sextets = s;
  return true;
}

template <typename Unit>
bool DecodeBase64Groups(const Unit* text, size_t groups, uint8_t* out, size_t* pads) {
  const DecodeTables t = {Table(kDecode128.lo), Table(kDecode128.hi), Table(kPackGroups64),
                          Table(kLowBytes)};
  const __mmask64 all = ~static_cast<__mmask64>(0);
  size_t padCount = 0;
  // Four vectors a step, packed into three full stores, while there is
  // room. A step of plain alphabet takes one test; any other runs again by
  // every rule.
  if (groups >= 64) {
    const __m512i join0 = Table(kJoin.join[0]), join1 = Table(kJoin.join[1]),
                  join2 = Table(kJoin.join[2]);
    for (; groups >= 64; groups -= 64, text += 256, out += 192) {
      __m512i units = _mm512_setzero_si512();
      const __m512i c0 = LoadText(text, true, all, t, &units);
      const __m512i c1 = LoadText(text + 64, true, all, t, &units);
      const __m512i c2 = LoadText(text + 128, true, all, t, &units);
      const __m512i c3 = LoadText(text + 192, true, all, t, &units);
      if (!Ascii(text, units)) return false;
      __m512i s0 = _mm512_permutex2var_epi8(t.lo, c0, t.hi);
      __m512i s1 = _mm512_permutex2var_epi8(t.lo, c1, t.hi);
      __m512i s2 = _mm512_permutex2var_epi8(t.lo, c2, t.hi);
      __m512i s3 = _mm512_permutex2var_epi8(t.lo, c3, t.hi);
      const __m512i any = _mm512_or_si512(_mm512_or_si512(s0, s1), _mm512_or_si512(s2, s3));
      if (_mm512_test_epi8_mask(any, _mm512_set1_epi8(static_cast<char>(0xC0))) &&
          (!Sextets(c0, all, t, &s0, &padCount) || !Sextets(c1, all, t, &s1, &padCount) ||
           !Sextets(c2, all, t, &s2, &padCount) || !Sextets(c3, all, t, &s3, &padCount)))
        return false;
      const __m512i v0 = GroupValues(s0), v1 = GroupValues(s1), v2 = GroupValues(s2),
                    v3 = GroupValues(s3);
      _mm512_storeu_si512(out, _mm512_permutex2var_epi8(v0, join0, v1));
      _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(v1, join1, v2));
      _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi8(v2, join2, v3));
    }
  }
  // Then one vector a step, its full 64-byte store (48 bytes kept) inside
  // the output while 22 groups remain.
  for (; groups >= 22; groups -= 16, text += 64, out += 48) {
    __m512i units = _mm512_setzero_si512(), sextets;
    const __m512i chars = LoadText(text, true, all, t, &units);
    if (!Ascii(text, units)) return false;
    if (!Sextets(chars, all, t, &sextets, &padCount)) return false;
    _mm512_storeu_si512(out, PackGroups(sextets, t));
  }
  // The last 1 to 21 groups, masked, at most 16 a step.
  while (groups > 0) {
    const size_t g = groups < 16 ? groups : 16;
    if (ReachesAnotherPage(text, 4 * g * sizeof(Unit), 64 * sizeof(Unit)) ||
        ReachesAnotherPage(out, 3 * g, 64)) {
      *pads += padCount;
      return avx2::Base64DecodeGroups(text, groups, out, pads);
    }
    const __mmask64 mask = First64(4 * g);
    __m512i units = _mm512_setzero_si512(), sextets;
    const __m512i chars = LoadText(text, g == 16, mask, t, &units);
    if (!Ascii(text, units)) return false;
    if (!Sextets(chars, mask, t, &sextets, &padCount)) return false;
    _mm512_mask_storeu_epi8(out, First64(3 * g), PackGroups(sextets, t));
    groups -= g;
    text += 4 * g;
    out += 3 * g;
  }
  *pads += padCount;
  return true;
}

}  // namespace

void Base64Encode(const uint8_t* in, size_t n, char* out) { EncodeBase64(in, n, out); }
void Base64Encode(const uint8_t* in, size_t n, uint16_t* out) { EncodeBase64(in, n, out); }

bool Base64DecodeGroups(const uint8_t* text, size_t groups, uint8_t* out, size_t* pads) {
  return DecodeBase64Groups(text, groups, out, pads);
}
bool Base64DecodeGroups(const uint16_t* text, size_t groups, uint8_t* out, size_t* pads) {
  return DecodeBase64Groups(text, groups, out, pads);
}

}  // namespace avx512
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

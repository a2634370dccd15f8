// The SSSE3 level of the codec loops (built with SSSE3 enabled; the
// dispatcher runs it only on a processor that has SSSE3). The text-length
// counts (internal/kernel_lengths.h) use SSE2 alone.
//
// Base64 encoding: four groups of three bytes spread to four lanes of 32
// bits, the sextets moved into place with two multiplies, and each sextet
// turned into its character by adding an offset chosen by its range.
// Base64 decoding: a character (by its low seven bits) is refused when the
// classes of its two nibbles meet (two 16-entry tables derived from the
// decoding table); its sextet is the character plus an offset chosen by its
// high nibble ("/" and "=" have their own); multiply-adds pack four sextets
// into three bytes. Hexadecimal decoding classifies the same way and
// combines each pair with the rule of the scalar loop, in 16-bit lanes.
//
// Everything here has internal linkage except the level functions: no
// other unit may end up calling code built for SSSE3.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64

#include <tmmintrin.h>

#include "internal/kernel_lengths.h"
#include "internal/kernel_simd.h"

namespace TCommon {
namespace kernels {
namespace ssse3 {

namespace {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i Table(const Bytes16& t) { return Load(t.b); }

// Base64: the four sextets of each 32-bit lane (bytes b1 b0 b2 b1) in
// bytes 0..3.
inline __m128i Sextets(__m128i v) {
  const __m128i t0 = _mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00));
  const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
  const __m128i t2 = _mm_and_si128(v, _mm_set1_epi32(0x003F03F0));
  const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
  return _mm_or_si128(t1, t3);
}

// Base64: the characters of sextets.
inline __m128i Characters(__m128i s) {
  // EncodeRange: subtracting the all-ones of a sextet above 25 adds one.
  const __m128i range = _mm_sub_epi8(_mm_subs_epu8(s, _mm_set1_epi8(51)),
                                     _mm_cmpgt_epi8(s, _mm_set1_epi8(25)));
  return _mm_add_epi8(s, _mm_shuffle_epi8(Table(kEncodeOffsets), range));
}

// Base64: the sextets of 16 characters; *refused has bits set in the bytes
// of refused characters, *pad in those whose low seven bits are "=".
inline __m128i DecodeSextets(__m128i v, __m128i* refused, __m128i* pad) {
  const __m128i c = _mm_and_si128(v, _mm_set1_epi8(0x7F));
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(c, 4), _mm_set1_epi8(0x0F));
  const __m128i lo = _mm_and_si128(c, _mm_set1_epi8(0x0F));
  *refused = _mm_and_si128(_mm_shuffle_epi8(Table(kBase64RefusedLo), lo),
                           _mm_shuffle_epi8(Table(kBase64RefusedHi), hi));
  *pad = _mm_cmpeq_epi8(c, _mm_set1_epi8('='));
  const __m128i own = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), *pad);
  const __m128i index = _mm_or_si128(hi, _mm_and_si128(own, _mm_set1_epi8(8)));
  return _mm_add_epi8(c, _mm_shuffle_epi8(Table(kDecodeOffsets), index));
}

// Base64, fast path: the sextets of 16 characters; *stops has bits set in
// the bytes that take the vector off it (kBase64StopLo). No "/" is in
// row 1 of the high nibble: it takes that row's offset.
inline __m128i FastSextets(__m128i v, __m128i* stops) {
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  const __m128i lo = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  *stops = _mm_and_si128(_mm_shuffle_epi8(Table(kBase64StopLo), lo),
                         _mm_shuffle_epi8(Table(kBase64StopHi), hi));
  const __m128i index = _mm_add_epi8(hi, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
  return _mm_add_epi8(v, _mm_shuffle_epi8(Table(kDecodeRoll), index));
}

// Base64: four groups of sextets into 12 bytes (bytes 12..15 zero).
inline __m128i PackGroups(__m128i s) {
  const __m128i pairs = _mm_maddubs_epi16(s, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(groups, Table(kPackGroups));
}

// Base64: the "=" characters themselves in third and fourth places.
inline unsigned PadsOf(__m128i v) {
  const __m128i pads = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                                     _mm_set1_epi32(static_cast<int>(0xFFFF0000u)));
  return static_cast<unsigned>(_mm_movemask_epi8(pads));
}

inline bool NoneSet(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Length counts: one mask bit a byte of v.
inline uint32_t Mask(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
inline uint32_t ZeroBytes(__m128i v) { return Mask(_mm_cmpeq_epi8(v, _mm_setzero_si128())); }
inline uint32_t ZeroUnits(__m128i v) { return Mask(_mm_cmpeq_epi16(v, _mm_setzero_si128())); }
inline __m128i LoadAligned(const char* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// Hexadecimal: the two digits of 16 bytes, in order, as 32 characters.
inline void HexDigits(__m128i v, __m128i* first, __m128i* second) {
  const __m128i digits = Table(kHexDigitTable);
  const __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4),
                                                            _mm_set1_epi8(0x0F)));
  const __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(v, _mm_set1_epi8(0x0F)));
  *first = _mm_unpacklo_epi8(hi, lo);
  *second = _mm_unpackhi_epi8(hi, lo);
}

// Hexadecimal: the values of 16 characters (0..15 a digit, 16 another
// letter); *refused has bits set in the bytes of refused characters.
inline __m128i HexValues(__m128i v, __m128i* refused) {
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  const __m128i lo = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  *refused = _mm_and_si128(_mm_shuffle_epi8(Table(kHexRefusedLo), lo),
                           _mm_shuffle_epi8(Table(kHexRefusedHi), hi));
  const __m128i digit = _mm_shuffle_epi8(Table(kHexDigitRow), hi);
  const __m128i letter = _mm_max_epu8(_mm_shuffle_epi8(Table(kHexLetterValue), lo),
                                      _mm_shuffle_epi8(Table(kHexLetterRow), hi));
  return _mm_or_si128(_mm_and_si128(digit, lo), _mm_andnot_si128(digit, letter));
}

// Hexadecimal: eight pairs of values into eight bytes in 16-bit lanes.
inline __m128i HexPairs(__m128i value) {
  const __m128i number = _mm_maddubs_epi16(value, _mm_set1_epi16(0x0110));
  const __m128i big = _mm_cmpgt_epi8(value, _mm_set1_epi8(15));
  const __m128i secondBig = _mm_srai_epi16(big, 8);
  const __m128i firstBig = _mm_srai_epi16(_mm_slli_epi16(big, 8), 8);
  const __m128i first = _mm_and_si128(value, _mm_set1_epi16(0x00FF));
  const __m128i pair = _mm_or_si128(_mm_andnot_si128(secondBig, number),
                                    _mm_and_si128(secondBig, first));
  return _mm_andnot_si128(firstBig, pair);
}

// Hexadecimal: 32 characters into 16 bytes; false when any is refused.
inline bool HexBytes(__m128i v0, __m128i v1, uint8_t* out) {
  __m128i refused0, refused1;
  const __m128i value0 = HexValues(v0, &refused0);
  const __m128i value1 = HexValues(v1, &refused1);
  if (!NoneSet(_mm_or_si128(refused0, refused1))) return false;
  Store(out, _mm_packus_epi16(HexPairs(value0), HexPairs(value1)));
  return true;
}

}  // namespace

namespace {

inline void StoreText(char* out, __m128i chars) { Store(out, chars); }
inline void StoreText(uint16_t* out, __m128i chars) {
  Store(out, _mm_unpacklo_epi8(chars, _mm_setzero_si128()));
  Store(out + 8, _mm_unpackhi_epi8(chars, _mm_setzero_si128()));
}

template <typename Unit>
void EncodeBase64(const uint8_t* in, size_t n, Unit* out) {
  const __m128i spread = Table(kEncodeSpread);
  size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16)
    StoreText(out, Characters(Sextets(_mm_shuffle_epi8(Load(in + i), spread))));
  scalar::Base64Encode(in + i, n - i, out);
}

// 16 characters, narrow or wide; false for a unit above 0x7F.
inline bool LoadText(const uint8_t* p, __m128i* chars) {
  *chars = Load(p);
  return true;
}
inline bool LoadText(const uint16_t* p, __m128i* chars) {
  const __m128i a = Load(p), b = Load(p + 8);
  // A unit of 0x80 or more reaches bit 15 when 0x7F80 is added.
  const __m128i high = _mm_adds_epu16(_mm_or_si128(a, b), _mm_set1_epi16(0x7F80));
  if (_mm_movemask_epi8(high) & 0xAAAA) return false;
  *chars = _mm_packus_epi16(a, b);
  return true;
}

// 16 characters as bytes for the fast path: narrow as they are, wide
// saturated (every unit above 0x7F becomes a byte that stops it).
inline __m128i FastText(const uint8_t* p) { return Load(p); }
inline __m128i FastText(const uint16_t* p) { return _mm_packus_epi16(Load(p), Load(p + 8)); }

// Four groups of 16 characters into 12 bytes (16 stored) by every rule:
// false when one is refused, otherwise the pads added to *padCount.
template <typename Unit>
bool DecodeVector(const Unit* text, uint8_t* out, size_t* padCount) {
  __m128i v, refused, pad;
  if (!LoadText(text, &v)) return false;
  const __m128i sextets = DecodeSextets(v, &refused, &pad);
  if (!NoneSet(refused)) return false;
  Store(out, PackGroups(sextets));
  if (_mm_movemask_epi8(pad)) *padCount += PopCount(PadsOf(v));
  return true;
}

template <typename Unit>
bool DecodeBase64Groups(const Unit* text, size_t groups, uint8_t* out, size_t* pads) {
  size_t padCount = 0;
  size_t k = 0;
  // Each vector stores 16 bytes for 12: two more groups must follow the
  // last. Two vectors a step while there is room, then one. Plain alphabet
  // (no "=", nothing refused, nothing above 0x7F) takes the fast path; a
  // step with anything else runs again by every rule.
  for (; k + 10 <= groups; k += 8, text += 32, out += 24) {
    __m128i stops0, stops1;
    const __m128i sextets0 = FastSextets(FastText(text), &stops0);
    const __m128i sextets1 = FastSextets(FastText(text + 16), &stops1);
    if (NoneSet(_mm_or_si128(stops0, stops1))) {
      Store(out, PackGroups(sextets0));
      Store(out + 12, PackGroups(sextets1));
    } else if (!DecodeVector(text, out, &padCount) ||
               !DecodeVector(text + 16, out + 12, &padCount)) {
      return false;
    }
  }
  for (; k + 6 <= groups; k += 4, text += 16, out += 12)
    if (!DecodeVector(text, out, &padCount)) return false;
  *pads += padCount;
  return scalar::Base64DecodeGroups(text, groups - k, out, pads);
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

void HexEncode(const uint8_t* in, size_t n, char* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i first, second;
    HexDigits(Load(in + i), &first, &second);
    Store(out + 2 * i, first);
    Store(out + 2 * i + 16, second);
  }
  scalar::HexEncode(in + i, n - i, out + 2 * i);
}

void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i first, second;
    HexDigits(Load(in + i), &first, &second);
    uint16_t* o = out + 2 * i;
    Store(o, _mm_unpacklo_epi8(first, zero));
    Store(o + 8, _mm_unpackhi_epi8(first, zero));
    Store(o + 16, _mm_unpacklo_epi8(second, zero));
    Store(o + 24, _mm_unpackhi_epi8(second, zero));
  }
  scalar::HexEncodeWide(in + i, n - i, out + 2 * i);
}

bool HexDecode(const char* text, size_t m, uint8_t* out) {
  size_t i = 0;
  for (; i + 32 <= m; i += 32)
    if (!HexBytes(Load(text + i), Load(text + i + 16), out + i / 2)) return false;
  return scalar::HexDecode(text + i, m - i, out + i / 2);
}

bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  // Saturating to bytes keeps every unit above 0x7F refused: 0x80..0xFF
  // stay themselves, 0x100..0x7FFF become 0xFF, 0x8000 and above 0.
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    const __m128i v0 = _mm_packus_epi16(Load(text + i), Load(text + i + 8));
    const __m128i v1 = _mm_packus_epi16(Load(text + i + 16), Load(text + i + 24));
    if (!HexBytes(v0, v1, out + i / 2)) return false;
  }
  return scalar::HexDecodeWide(text + i, m - i, out + i / 2);
}

namespace {

// The length counts' blocks (see internal/kernel_lengths.h). SSSE3 has no
// unsigned 16-bit minimum: the wide flags are the units' comparisons with
// zero, combined by or.
struct LengthVector {
  using Block = __m128i;
  static constexpr size_t kBytes = 16;
  static Block Load(const char* p) { return LoadAligned(p); }
  static constexpr bool kSpansToTheEnd = true;
  static constexpr unsigned BytesPerBit(const void*) { return 1; }
  static uint32_t Zeros(const char*, Block v) { return ZeroBytes(v); }
  static uint32_t Zeros(const uint16_t*, Block v) { return ZeroUnits(v); }
  static Block StepFlags(const char*, const char* p) {
    return _mm_min_epu8(_mm_min_epu8(Load(p), Load(p + 16)), _mm_min_epu8(Load(p + 32), Load(p + 48)));
  }
  static Block StepFlags(const uint16_t*, const char* p) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(Load(p), zero), _mm_cmpeq_epi16(Load(p + 16), zero)),
        _mm_or_si128(_mm_cmpeq_epi16(Load(p + 32), zero), _mm_cmpeq_epi16(Load(p + 48), zero)));
  }
  static Block Combine(const char*, Block a, Block b) { return _mm_min_epu8(a, b); }
  static Block Combine(const uint16_t*, Block a, Block b) { return _mm_or_si128(a, b); }
  static bool Any(const char* text, Block flags) { return Zeros(text, flags) != 0; }
  static bool Any(const uint16_t*, Block flags) { return Mask(flags) != 0; }
};

}  // namespace

size_t NarrowLength(const char* text) { return CountUnits<LengthVector>(text); }
size_t WideLength(const uint16_t* text) { return CountUnits<LengthVector>(text); }
size_t NarrowLength(const char* text, size_t max) { return CountUnits<LengthVector>(text, max); }
size_t WideLength(const uint16_t* text, size_t max) { return CountUnits<LengthVector>(text, max); }

void WidenAscii(const char* in, size_t n, uint16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = Load(in + i);
    Store(out + i, _mm_unpacklo_epi8(v, zero));
    Store(out + i + 8, _mm_unpackhi_epi8(v, zero));
  }
  scalar::WidenAscii(in + i, n - i, out + i);
}

bool NarrowAscii(const uint16_t* in, size_t n, char* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i chars;
    if (!LoadText(in + i, &chars)) return false;
    Store(out + i, chars);
  }
  return scalar::NarrowAscii(in + i, n - i, out + i);
}

}  // namespace ssse3
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

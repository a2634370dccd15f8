// The AVX2 level of the codec loops (built with AVX2 enabled; the
// dispatcher runs it only when the processor has AVX2 and the operating
// system saves its registers). The same methods as the SSSE3 level (see
// kernels_ssse3.cpp) in 32-byte vectors: byte shuffles act in each 128-bit
// lane, so the tables are repeated in both lanes and whole-vector
// permutes put the lanes' results in order. Leftovers go to the SSSE3
// level, which hands its own to the scalar loops.
//
// Everything here has internal linkage except the level functions: no
// other unit may end up calling code built for AVX2.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64

#include <immintrin.h>

#include "internal/kernel_lengths.h"
#include "internal/kernel_simd.h"

namespace TCommon {
namespace kernels {
namespace avx2 {

namespace {

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m256i Table(const Bytes16& t) { return _mm256_broadcastsi128_si256(Load128(t.b)); }

inline __m256i Sextets(__m256i v) {
  const __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

inline __m256i Characters(__m256i s, __m256i offsets) {
  const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(s, _mm256_set1_epi8(51)),
                                        _mm256_cmpgt_epi8(s, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(s, _mm256_shuffle_epi8(offsets, range));
}

struct DecodeTables {
  __m256i refusedLo, refusedHi, offsets, pack, stopLo, stopHi, roll;
};

// The sextets of 32 characters; *refused has bits set in the bytes of
// refused characters, *pad in those whose low seven bits are "=".
inline __m256i DecodeSextets(__m256i v, const DecodeTables& t, __m256i* refused, __m256i* pad) {
  const __m256i c = _mm256_and_si256(v, _mm256_set1_epi8(0x7F));
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F));
  const __m256i lo = _mm256_and_si256(c, _mm256_set1_epi8(0x0F));
  *refused = _mm256_and_si256(_mm256_shuffle_epi8(t.refusedLo, lo),
                              _mm256_shuffle_epi8(t.refusedHi, hi));
  *pad = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('='));
  const __m256i own = _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), *pad);
  const __m256i index = _mm256_or_si256(hi, _mm256_and_si256(own, _mm256_set1_epi8(8)));
  return _mm256_add_epi8(c, _mm256_shuffle_epi8(t.offsets, index));
}

// The fast path's sextets of 32 characters; *stops has bits set in the
// bytes that take the vector off it (kBase64StopLo).
inline __m256i FastSextets(__m256i v, const DecodeTables& t, __m256i* stops) {
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  *stops = _mm256_and_si256(_mm256_shuffle_epi8(t.stopLo, lo), _mm256_shuffle_epi8(t.stopHi, hi));
  const __m256i index = _mm256_add_epi8(hi, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(t.roll, index));
}

// Eight groups of sextets into 24 bytes at out, each lane's 12 stored on
// their own (28 bytes written, the last four zero): cheaper than a
// permute across the lanes.
inline void StoreGroups(uint8_t* out, __m256i s, const DecodeTables& t) {
  const __m256i pairs = _mm256_maddubs_epi16(s, _mm256_set1_epi32(0x01400140));
  const __m256i groups =
      _mm256_shuffle_epi8(_mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000)), t.pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(groups));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(groups, 1));
}

inline uint32_t PadsOf(__m256i v) {
  const __m256i pads = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('=')),
                                        _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(pads));
}

inline bool NoneSet(__m256i v) { return _mm256_testz_si256(v, v) != 0; }

// The 64 digits of 32 bytes, in order.
inline void HexDigits(__m256i v, __m256i digits, __m256i* first, __m256i* second) {
  // Lanes: bytes 0..7 and 16..23 | 8..15 and 24..31, so that unpacking
  // gives bytes 0..15 in the first result and 16..31 in the second.
  v = _mm256_permute4x64_epi64(v, 0xD8);
  const __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4),
                                                                  _mm256_set1_epi8(0x0F)));
  const __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, _mm256_set1_epi8(0x0F)));
  *first = _mm256_unpacklo_epi8(hi, lo);
  *second = _mm256_unpackhi_epi8(hi, lo);
}

struct HexTables {
  __m256i refusedLo, refusedHi, digitRow, letterValue, letterRow;
};

inline __m256i HexValues(__m256i v, const HexTables& t, __m256i* refused) {
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  *refused = _mm256_and_si256(_mm256_shuffle_epi8(t.refusedLo, lo),
                              _mm256_shuffle_epi8(t.refusedHi, hi));
  const __m256i digit = _mm256_shuffle_epi8(t.digitRow, hi);
  const __m256i letter = _mm256_max_epu8(_mm256_shuffle_epi8(t.letterValue, lo),
                                         _mm256_shuffle_epi8(t.letterRow, hi));
  return _mm256_blendv_epi8(letter, lo, digit);
}

inline __m256i HexPairs(__m256i value) {
  const __m256i number = _mm256_maddubs_epi16(value, _mm256_set1_epi16(0x0110));
  const __m256i big = _mm256_cmpgt_epi8(value, _mm256_set1_epi8(15));
  const __m256i secondBig = _mm256_srai_epi16(big, 8);
  const __m256i firstBig = _mm256_srai_epi16(_mm256_slli_epi16(big, 8), 8);
  const __m256i first = _mm256_and_si256(value, _mm256_set1_epi16(0x00FF));
  const __m256i pair = _mm256_or_si256(_mm256_andnot_si256(secondBig, number),
                                       _mm256_and_si256(secondBig, first));
  return _mm256_andnot_si256(firstBig, pair);
}

// 64 characters into the 32 bytes of their pairs, in the order that
// packing the pairs of each lane gives; false when any is refused.
inline bool HexPack(__m256i v0, __m256i v1, const HexTables& t, __m256i* packed) {
  __m256i refused0, refused1;
  const __m256i value0 = HexValues(v0, t, &refused0);
  const __m256i value1 = HexValues(v1, t, &refused1);
  if (!NoneSet(_mm256_or_si256(refused0, refused1))) return false;
  *packed = _mm256_packus_epi16(HexPairs(value0), HexPairs(value1));
  return true;
}

// 32 units saturated to 32 bytes, in order.
inline __m256i PackUnits(const uint16_t* p) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(Load(p), Load(p + 16)), 0xD8);
}

inline uint32_t ZeroBytes(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}
inline uint32_t ZeroUnits(__m256i v) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())));
}
inline __m256i LoadAligned(const char* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

namespace {

inline void StoreText(char* out, __m256i chars) { Store(out, chars); }
inline void StoreText(uint16_t* out, __m256i chars) {
  Store(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(chars)));
  Store(out + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(chars, 1)));
}

template <typename Unit>
void EncodeBase64(const uint8_t* in, size_t n, Unit* out) {
  // 24 bytes a step, 12 in each lane. The first step loads the two halves
  // on their own; later ones load the 32 bytes from 4 before the step, so
  // that the first lane's bytes sit 4 bytes up (kEncodeSpreadAt4).
  if (n < 28) return ssse3::Base64Encode(in, n, out);
  const __m256i spread = Table(kEncodeSpread);
  const __m256i spreadAt4 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(Load128(kEncodeSpreadAt4.b)), Load128(kEncodeSpread.b), 1);
  const __m256i offsets = Table(kEncodeOffsets);
  const __m256i first =
      _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(in)), Load128(in + 12), 1);
  StoreText(out, Characters(Sextets(_mm256_shuffle_epi8(first, spread)), offsets));
  size_t i = 24;
  out += 32;
  for (; i + 52 <= n; i += 48, out += 64) {
    const __m256i v0 = _mm256_shuffle_epi8(Load(in + i - 4), spreadAt4);
    const __m256i v1 = _mm256_shuffle_epi8(Load(in + i + 20), spreadAt4);
    StoreText(out, Characters(Sextets(v0), offsets));
    StoreText(out + 32, Characters(Sextets(v1), offsets));
  }
  for (; i + 28 <= n; i += 24, out += 32)
    StoreText(out, Characters(Sextets(_mm256_shuffle_epi8(Load(in + i - 4), spreadAt4)), offsets));
  ssse3::Base64Encode(in + i, n - i, out);
}

// 32 characters, narrow or wide; false for a unit above 0x7F.
inline bool LoadText(const uint8_t* p, __m256i* chars) {
  *chars = Load(p);
  return true;
}
inline bool LoadText(const uint16_t* p, __m256i* chars) {
  const __m256i a = Load(p), b = Load(p + 16);
  if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(0xFF80))))
    return false;
  *chars = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  return true;
}

// 32 characters as bytes for the fast path: narrow as they are, wide
// saturated (every unit above 0x7F becomes a byte that stops it).
inline __m256i FastText(const uint8_t* p) { return Load(p); }
inline __m256i FastText(const uint16_t* p) { return PackUnits(p); }

// Eight groups of 32 characters into 24 bytes (32 stored) by every rule:
// false when one is refused, otherwise the pads added to *padCount.
template <typename Unit>
bool DecodeVector(const Unit* text, const DecodeTables& t, uint8_t* out, size_t* padCount) {
  __m256i v, refused, pad;
  if (!LoadText(text, &v)) return false;
  const __m256i sextets = DecodeSextets(v, t, &refused, &pad);
  if (!NoneSet(refused)) return false;
  StoreGroups(out, sextets, t);
  if (!NoneSet(pad)) *padCount += PopCount(PadsOf(v));
  return true;
}

template <typename Unit>
bool DecodeBase64Groups(const Unit* text, size_t groups, uint8_t* out, size_t* pads) {
  const DecodeTables t = {Table(kBase64RefusedLo), Table(kBase64RefusedHi), Table(kDecodeOffsets),
                          Table(kPackGroups),      Table(kBase64StopLo),  Table(kBase64StopHi),
                          Table(kDecodeRoll)};
  size_t padCount = 0;
  size_t k = 0;
  // Each vector stores 28 bytes for 24: two more groups must follow the
  // last (the bounds below leave three). Two vectors a step while there
  // is room, then one. Plain alphabet (no "=", nothing refused, nothing
  // above 0x7F) takes the fast path; a step with anything else runs again
  // by every rule.
  for (; k + 19 <= groups; k += 16, text += 64, out += 48) {
    __m256i stops0, stops1;
    const __m256i sextets0 = FastSextets(FastText(text), t, &stops0);
    const __m256i sextets1 = FastSextets(FastText(text + 32), t, &stops1);
    if (NoneSet(_mm256_or_si256(stops0, stops1))) {
      StoreGroups(out, sextets0, t);
      StoreGroups(out + 24, sextets1, t);
    } else if (!DecodeVector(text, t, out, &padCount) ||
               !DecodeVector(text + 32, t, out + 24, &padCount)) {
      return false;
    }
  }
  for (; k + 11 <= groups; k += 8, text += 32, out += 24)
    if (!DecodeVector(text, t, out, &padCount)) return false;
  *pads += padCount;
  return ssse3::Base64DecodeGroups(text, groups - k, out, pads);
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
  const __m256i digits = Table(kHexDigitTable);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i first, second;
    HexDigits(Load(in + i), digits, &first, &second);
    Store(out + 2 * i, first);
    Store(out + 2 * i + 32, second);
  }
  ssse3::HexEncode(in + i, n - i, out + 2 * i);
}

void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) {
  const __m256i digits = Table(kHexDigitTable);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i first, second;
    HexDigits(Load(in + i), digits, &first, &second);
    uint16_t* o = out + 2 * i;
    Store(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(first)));
    Store(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(first, 1)));
    Store(o + 32, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(second)));
    Store(o + 48, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(second, 1)));
  }
  ssse3::HexEncodeWide(in + i, n - i, out + 2 * i);
}

bool HexDecode(const char* text, size_t m, uint8_t* out) {
  const HexTables t = {Table(kHexRefusedLo), Table(kHexRefusedHi), Table(kHexDigitRow),
                       Table(kHexLetterValue), Table(kHexLetterRow)};
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    // The lanes' packing leaves the bytes in quarters 0, 2, 1, 3.
    __m256i packed;
    if (!HexPack(Load(text + i), Load(text + i + 32), t, &packed)) return false;
    Store(out + i / 2, _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return ssse3::HexDecode(text + i, m - i, out + i / 2);
}

bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  // Saturating to bytes keeps every unit above 0x7F refused (see the SSSE3
  // level).
  const HexTables t = {Table(kHexRefusedLo), Table(kHexRefusedHi), Table(kHexDigitRow),
                       Table(kHexLetterValue), Table(kHexLetterRow)};
  // The units are saturated in each lane and left in that order: the
  // characters of a vector come in eighths 0, 2, 1, 3, so the bytes of
  // the pairs end up in the 4-byte order 0, 2, 4, 6, 1, 3, 5, 7, which one
  // permute puts right.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    const uint16_t* p = text + i;
    __m256i packed;
    if (!HexPack(_mm256_packus_epi16(Load(p), Load(p + 16)),
                 _mm256_packus_epi16(Load(p + 32), Load(p + 48)), t, &packed))
      return false;
    Store(out + i / 2, _mm256_permutevar8x32_epi32(packed, order));
  }
  return ssse3::HexDecodeWide(text + i, m - i, out + i / 2);
}

namespace {

// The length counts' blocks (see internal/kernel_lengths.h).
struct LengthVector {
  using Block = __m256i;
  static constexpr size_t kBytes = 32;
  static Block Load(const char* p) { return LoadAligned(p); }
  static constexpr bool kSpansToTheEnd = false;
  static constexpr unsigned BytesPerBit(const void*) { return 1; }
  static uint32_t Zeros(const char*, Block v) { return ZeroBytes(v); }
  static uint32_t Zeros(const uint16_t*, Block v) { return ZeroUnits(v); }
  static Block StepFlags(const char*, const char* p) {
    return _mm256_min_epu8(_mm256_min_epu8(Load(p), Load(p + 32)),
                           _mm256_min_epu8(Load(p + 64), Load(p + 96)));
  }
  static Block StepFlags(const uint16_t*, const char* p) {
    return _mm256_min_epu16(_mm256_min_epu16(Load(p), Load(p + 32)),
                            _mm256_min_epu16(Load(p + 64), Load(p + 96)));
  }
  static Block Combine(const char*, Block a, Block b) { return _mm256_min_epu8(a, b); }
  static Block Combine(const uint16_t*, Block a, Block b) { return _mm256_min_epu16(a, b); }
  static bool Any(const char* text, Block flags) { return Zeros(text, flags) != 0; }
  static bool Any(const uint16_t* text, Block flags) { return Zeros(text, flags) != 0; }
};

}  // namespace

size_t NarrowLength(const char* text) { return CountUnits<LengthVector>(text); }
size_t WideLength(const uint16_t* text) { return CountUnits<LengthVector>(text); }
size_t NarrowLength(const char* text, size_t max) { return CountUnits<LengthVector>(text, max); }
size_t WideLength(const uint16_t* text, size_t max) { return CountUnits<LengthVector>(text, max); }

void WidenAscii(const char* in, size_t n, uint16_t* out) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Store(out + i, _mm256_cvtepu8_epi16(Load128(in + i)));
    Store(out + i + 16, _mm256_cvtepu8_epi16(Load128(in + i + 16)));
  }
  ssse3::WidenAscii(in + i, n - i, out + i);
}

bool NarrowAscii(const uint16_t* in, size_t n, char* out) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i chars;
    if (!LoadText(in + i, &chars)) return false;
    Store(out + i, chars);
  }
  return ssse3::NarrowAscii(in + i, n - i, out + i);
}

}  // namespace avx2
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

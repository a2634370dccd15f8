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

// The encoder's constants, held in registers across its loop.
struct EncodeConsts {
  __m256i spreadAt4, offsets, highMask, highMul, lowMask, lowMul;
};

// v itself, in a register the optimiser cannot see into. Clang turns a
// multiply by a known constant into shifts and blends (two more
// instructions a vector, and on a busier port); a multiplier it cannot see
// stays one vpmullw, as GCC emits anyway.
inline __m256i Opaque(__m256i v) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+x"(v));
#endif
  return v;
}

EncodeConsts MakeEncodeConsts() {
  EncodeConsts c;
  c.spreadAt4 = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(kEncodeSpreadAt4.b)),
                                        Load128(kEncodeSpread.b), 1);
  c.offsets = Table(kEncodeOffsets);
  c.highMask = _mm256_set1_epi32(0x0FC0FC00);
  c.highMul = Opaque(_mm256_set1_epi32(0x04000040));
  c.lowMask = _mm256_set1_epi32(0x003F03F0);
  c.lowMul = Opaque(_mm256_set1_epi32(0x01000010));
  return c;
}

inline __m256i Sextets(__m256i v, const EncodeConsts& c) {
  const __m256i t0 = _mm256_and_si256(v, c.highMask);
  const __m256i t1 = _mm256_mulhi_epu16(t0, c.highMul);
  const __m256i t2 = _mm256_and_si256(v, c.lowMask);
  const __m256i t3 = _mm256_mullo_epi16(t2, c.lowMul);
  return _mm256_or_si256(t1, t3);
}

inline __m256i Characters(__m256i s, __m256i offsets) {
  const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(s, _mm256_set1_epi8(51)),
                                        _mm256_cmpgt_epi8(s, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(s, _mm256_shuffle_epi8(offsets, range));
}

// The tables of the decoder's rule-by-rule path, and those of its fast
// path (plain alphabet only). Each path loads its own: the fast loop keeps
// its tables and constants in registers, the other runs out of line.
struct DecodeTables {
  __m256i refusedLo, refusedHi, offsets, pack;
};
struct FastTables {
  __m256i stopLo, stopHi, roll, pack;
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
inline __m256i FastSextets(__m256i v, const FastTables& t, __m256i* stops) {
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  *stops = _mm256_and_si256(_mm256_shuffle_epi8(t.stopLo, lo), _mm256_shuffle_epi8(t.stopHi, hi));
  const __m256i index = _mm256_add_epi8(hi, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(t.roll, index));
}

// Eight groups of sextets into 24 bytes at out, each lane's 12 stored on
// their own (28 bytes written, the last four zero): cheaper than a
// permute across the lanes. pack: kPackGroups in both lanes.
inline void StoreGroups(uint8_t* out, __m256i s, __m256i pack) {
  const __m256i pairs = _mm256_maddubs_epi16(s, _mm256_set1_epi32(0x01400140));
  const __m256i groups =
      _mm256_shuffle_epi8(_mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000)), pack);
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

// The fast path of hexadecimal decoding, for characters that are all
// hexadecimal digits (the usual text): d = c - '0' and l = (c | 0x20) - 'a'
// in bytes; c is a digit when d <= 9 or l <= 5, and then its value is the
// smaller of d and l + 10. Anything else (another letter, a refused
// character, a byte above 0x7F) takes the step to the whole rule.
constexpr bool FastHexHolds() {
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned d = (c - '0') & 0xFF, l = ((c | 0x20) - 'a') & 0xFF;
    const bool digit = d <= 9 || l <= 5;
    const unsigned letter10 = (l + 10) & 0xFF;
    const unsigned value = d < letter10 ? d : letter10;
    if (digit != (kHexValue.value[c] < 16)) return false;
    if (digit && value != kHexValue.value[c]) return false;
  }
  return true;
}
static_assert(FastHexHolds(), "hexadecimal fast path");

struct FastHexConsts {
  __m256i zero, lower, a, nine, five, ten;
};
inline FastHexConsts MakeFastHexConsts() {
  return {_mm256_set1_epi8('0'), _mm256_set1_epi8(0x20), _mm256_set1_epi8('a'),
          _mm256_set1_epi8(9),   _mm256_set1_epi8(5),    _mm256_set1_epi8(10)};
}

// The values of 32 characters, and in *digits 0xFF in the bytes of
// hexadecimal digits (the values of the others mean nothing).
inline __m256i FastHexValues(__m256i c, const FastHexConsts& k, __m256i* digits) {
  const __m256i d = _mm256_sub_epi8(c, k.zero);
  const __m256i l = _mm256_sub_epi8(_mm256_or_si256(c, k.lower), k.a);
  *digits = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(d, k.nine), d),
                            _mm256_cmpeq_epi8(_mm256_min_epu8(l, k.five), l));
  return _mm256_min_epu8(d, _mm256_add_epi8(l, k.ten));
}

// 64 characters of hexadecimal digits into the 32 bytes of their pairs,
// packed as HexPack packs them; false when any character is not a digit.
inline bool FastHexPack(__m256i v0, __m256i v1, const FastHexConsts& k, __m256i* packed) {
  __m256i digits0, digits1;
  const __m256i value0 = FastHexValues(v0, k, &digits0);
  const __m256i value1 = FastHexValues(v1, k, &digits1);
  if (_mm256_movemask_epi8(_mm256_and_si256(digits0, digits1)) != -1) return false;
  const __m256i weights = _mm256_set1_epi16(0x0110);
  *packed = _mm256_packus_epi16(_mm256_maddubs_epi16(value0, weights),
                                _mm256_maddubs_epi16(value1, weights));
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

// 32 bytes to a 32-byte aligned address: a plain store, or (kStream) a
// streaming one that goes to memory without reading the line into the
// caches first. Streaming stores are weakly ordered: a loop that makes
// them ends with an sfence.
template <bool kStream>
inline void Put(void* p, __m256i v) {
  if (kStream) _mm256_stream_si256(static_cast<__m256i*>(p), v);
  else Store(p, v);
}

template <bool kStream>
inline void StoreText(char* out, __m256i chars) {
  Put<kStream>(out, chars);
}
template <bool kStream>
inline void StoreText(uint16_t* out, __m256i chars) {
  Put<kStream>(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(chars)));
  Put<kStream>(out + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(chars, 1)));
}

// From kEncodeStreamFrom bytes of output on (internal/kernel_levels.h), the
// encoders store with streaming stores (where the output can be aligned,
// StreamedOutput): plain stores first read every line of the output into
// the caches, which pays only while the output stays there. Measured natively (scripts/bench-native.sh, the thresholds
// set to 0 and to the largest size in one program) on an AMD EPYC (Zen 3:
// 512 KiB L2 a core, 32 MiB L3), x memcpy of the input, plain / streaming
// stores, clang 14 and g++ 12:
//
//   output                           clang          g++
//   Base64, 1 MiB in (1.3 MiB out)   0.75 / 0.62    0.80 / 0.72
//   hex, 2 MiB in (4 MiB out)        0.66 / 0.57    0.62 / 0.53
//   Base64 wide, 2 MiB (5.3 MiB)     0.46 / 0.50    0.42 / 0.43
//   Base64, 4 MiB in (5.3 MiB out)   0.87 / 0.93    0.85 / 1.01
//   hex wide, 2 MiB in (8 MiB out)   0.32 / 0.36    0.29 / 0.33
//   hex, 4 MiB in (8 MiB out)        0.63 / 0.81    0.59 / 0.78
//   Base64, 64 MiB in                1.02 / 1.26    0.96 / 1.17
//   hex, 64 MiB in                   0.71 / 1.14    0.70 / 0.98
static_assert(kEncodeStreamFrom == 5u << 20, "the threshold these figures set");

// The steps of `step` bytes that bring out to a 32-byte boundary
// (StreamedOutput holds).
inline size_t AlignSteps(const void* out, size_t step) {
  return ((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / step;
}

// n >= 28. With kStream, out is 32-byte aligned.
template <bool kStream, typename Unit>
void EncodeBase64Steps(const uint8_t* in, size_t n, Unit* out, const EncodeConsts& c) {
  // 24 bytes a step, 12 in each lane. The first step loads the two halves
  // on their own; later ones load the 32 bytes from 4 before the step, so
  // that the first lane's bytes sit 4 bytes up (kEncodeSpreadAt4).
  const __m256i spread = Table(kEncodeSpread);
  const __m256i first =
      _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(in)), Load128(in + 12), 1);
  StoreText<kStream>(out, Characters(Sextets(_mm256_shuffle_epi8(first, spread), c), c.offsets));
  size_t i = 24;
  out += 32;
  for (; i + 52 <= n; i += 48, out += 64) {
    const __m256i v0 = _mm256_shuffle_epi8(Load(in + i - 4), c.spreadAt4);
    const __m256i v1 = _mm256_shuffle_epi8(Load(in + i + 20), c.spreadAt4);
    StoreText<kStream>(out, Characters(Sextets(v0, c), c.offsets));
    StoreText<kStream>(out + 32, Characters(Sextets(v1, c), c.offsets));
  }
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m256i v = _mm256_shuffle_epi8(Load(in + i - 4), c.spreadAt4);
    StoreText<kStream>(out, Characters(Sextets(v, c), c.offsets));
  }
  if (kStream) _mm_sfence();
  ssse3::Base64Encode(in + i, n - i, out);
}

template <typename Unit>
void EncodeBase64(const uint8_t* in, size_t n, Unit* out) {
  if (n < 28) return ssse3::Base64Encode(in, n, out);
  const EncodeConsts c = MakeEncodeConsts();
  if (StreamedOutput(out, n / 3, 4 * sizeof(Unit))) {
    const size_t groups = AlignSteps(out, 4 * sizeof(Unit));  // before the boundary
    ssse3::Base64Encode(in, 3 * groups, out);
    return EncodeBase64Steps<true>(in + 3 * groups, n - 3 * groups, out + 4 * groups, c);
  }
  EncodeBase64Steps<false>(in, n, out, c);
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
  StoreGroups(out, sextets, t.pack);
  if (!NoneSet(pad)) *padCount += PopCount(PadsOf(v));
  return true;
}

// `vectors` vectors of 32 characters by every rule, as DecodeVector.
template <typename Unit>
KORA_NOINLINE bool DecodeVectors(const Unit* text, size_t vectors, uint8_t* out,
                                 size_t* padCount) {
  const DecodeTables t = {Table(kBase64RefusedLo), Table(kBase64RefusedHi), Table(kDecodeOffsets),
                          Table(kPackGroups)};
  for (size_t v = 0; v < vectors; ++v)
    if (!DecodeVector(text + 32 * v, t, out + 24 * v, padCount)) return false;
  return true;
}

// Up to `steps` steps of 64 characters of plain alphabet (no "=", nothing
// refused, nothing above 0x7F) into 48 bytes each, by the fast path; stops
// before the first step with anything else. Returns the steps done. No
// call in the loop, so that its tables and constants stay in registers.
template <typename Unit>
inline size_t FastSteps(const Unit* text, size_t steps, uint8_t* out) {
  const FastTables t = {Table(kBase64StopLo), Table(kBase64StopHi), Table(kDecodeRoll),
                        Table(kPackGroups)};
  size_t step = 0;
  for (; step < steps; ++step, text += 64, out += 48) {
    __m256i stops0, stops1;
    const __m256i sextets0 = FastSextets(FastText(text), t, &stops0);
    const __m256i sextets1 = FastSextets(FastText(text + 32), t, &stops1);
    if (!NoneSet(_mm256_or_si256(stops0, stops1))) break;
    StoreGroups(out, sextets0, t.pack);
    StoreGroups(out + 24, sextets1, t.pack);
  }
  return step;
}

template <typename Unit>
bool DecodeBase64Groups(const Unit* text, size_t groups, uint8_t* out, size_t* pads) {
  size_t padCount = 0;
  // Each vector stores 28 bytes for 24: two more groups must follow the
  // last (the bounds below leave three). Two vectors a step while there
  // is room, then one. Plain alphabet takes the fast path; a step with
  // anything else runs again by every rule, out of line.
  const size_t steps = groups >= 19 ? (groups - 19) / 16 + 1 : 0;
  size_t done = 0;
  while (done < steps) {
    done += FastSteps(text + 64 * done, steps - done, out + 48 * done);
    if (done == steps) break;
    if (!DecodeVectors(text + 64 * done, 2, out + 48 * done, &padCount)) return false;
    ++done;
  }
  size_t k = 16 * done;
  text += 64 * done;
  out += 48 * done;
  const size_t vectors = k + 11 <= groups ? (groups - k - 3) / 8 : 0;
  if (vectors && !DecodeVectors(text, vectors, out, &padCount)) return false;
  k += 8 * vectors;
  text += 32 * vectors;
  out += 24 * vectors;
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

namespace {

template <bool kStream>
void HexEncodeSteps(const uint8_t* in, size_t n, char* out) {
  const __m256i digits = Table(kHexDigitTable);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i first, second;
    HexDigits(Load(in + i), digits, &first, &second);
    Put<kStream>(out + 2 * i, first);
    Put<kStream>(out + 2 * i + 32, second);
  }
  if (kStream) _mm_sfence();
  ssse3::HexEncode(in + i, n - i, out + 2 * i);
}

template <bool kStream>
void HexEncodeWideSteps(const uint8_t* in, size_t n, uint16_t* out) {
  const __m256i digits = Table(kHexDigitTable);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i first, second;
    HexDigits(Load(in + i), digits, &first, &second);
    uint16_t* o = out + 2 * i;
    Put<kStream>(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(first)));
    Put<kStream>(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(first, 1)));
    Put<kStream>(o + 32, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(second)));
    Put<kStream>(o + 48, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(second, 1)));
  }
  if (kStream) _mm_sfence();
  ssse3::HexEncodeWide(in + i, n - i, out + 2 * i);
}

}  // namespace

// Streaming stores from kEncodeStreamFrom bytes of output on (see above).
void HexEncode(const uint8_t* in, size_t n, char* out) {
  if (StreamedOutput(out, n, 2)) {
    const size_t bytes = AlignSteps(out, 2);  // before the boundary
    ssse3::HexEncode(in, bytes, out);
    return HexEncodeSteps<true>(in + bytes, n - bytes, out + 2 * bytes);
  }
  HexEncodeSteps<false>(in, n, out);
}

void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) {
  if (StreamedOutput(out, n, 4)) {
    const size_t bytes = AlignSteps(out, 4);
    ssse3::HexEncodeWide(in, bytes, out);
    return HexEncodeWideSteps<true>(in + bytes, n - bytes, out + 2 * bytes);
  }
  HexEncodeWideSteps<false>(in, n, out);
}

namespace {

// 64 characters into 32 bytes by the whole rule (HexPack), out of line
// with its own tables; false when one is refused.
KORA_NOINLINE bool HexStep(const char* text, uint8_t* out) {
  const HexTables t = {Table(kHexRefusedLo), Table(kHexRefusedHi), Table(kHexDigitRow),
                       Table(kHexLetterValue), Table(kHexLetterRow)};
  __m256i packed;
  if (!HexPack(Load(text), Load(text + 32), t, &packed)) return false;
  // The lanes' packing leaves the bytes in quarters 0, 2, 1, 3.
  Store(out, _mm256_permute4x64_epi64(packed, 0xD8));
  return true;
}

// The wide units saturated in each lane and left in that order: the
// characters of a vector come in eighths 0, 2, 1, 3, so the bytes of the
// pairs end up in the 4-byte order 0, 2, 4, 6, 1, 3, 5, 7, which one
// permute puts right. Saturating keeps every unit above 0x7F refused (see
// the SSSE3 level).
inline __m256i WideOrder() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }
inline __m256i SaturatedUnits(const uint16_t* p) {
  return _mm256_packus_epi16(Load(p), Load(p + 16));
}

KORA_NOINLINE bool HexStep(const uint16_t* text, uint8_t* out) {
  const HexTables t = {Table(kHexRefusedLo), Table(kHexRefusedHi), Table(kHexDigitRow),
                       Table(kHexLetterValue), Table(kHexLetterRow)};
  __m256i packed;
  if (!HexPack(SaturatedUnits(text), SaturatedUnits(text + 32), t, &packed)) return false;
  Store(out, _mm256_permutevar8x32_epi32(packed, WideOrder()));
  return true;
}

}  // namespace

namespace {

// 64 characters as the fast path reads them: narrow as they are, wide
// saturated in each lane (HexStep's order).
inline void FastHexLoad(const char* p, __m256i* v0, __m256i* v1) {
  *v0 = Load(p);
  *v1 = Load(p + 32);
}
inline void FastHexLoad(const uint16_t* p, __m256i* v0, __m256i* v1) {
  *v0 = SaturatedUnits(p);
  *v1 = SaturatedUnits(p + 32);
}
inline bool Ssse3HexDecode(const char* text, size_t m, uint8_t* out) {
  return ssse3::HexDecode(text, m, out);
}
inline bool Ssse3HexDecode(const uint16_t* text, size_t m, uint8_t* out) {
  return ssse3::HexDecodeWide(text, m, out);
}
// The packed pairs of 64 characters in order.
inline __m256i InOrder(const char*, __m256i packed, __m256i) {
  return _mm256_permute4x64_epi64(packed, 0xD8);
}
inline __m256i InOrder(const uint16_t*, __m256i packed, __m256i order) {
  return _mm256_permutevar8x32_epi32(packed, order);
}

// Up to `steps` steps of 64 hexadecimal digits into 32 bytes each, by the
// fast path; stops before the first step with any other character.
// Returns the steps done. No call in the loop, so that its constants stay
// in registers.
template <typename Unit>
inline size_t FastHexSteps(const Unit* text, size_t steps, uint8_t* out) {
  const FastHexConsts k = MakeFastHexConsts();
  const __m256i order = WideOrder();
  size_t step = 0;
  for (; step < steps; ++step, text += 64, out += 32) {
    __m256i v0, v1, packed;
    FastHexLoad(text, &v0, &v1);
    if (!FastHexPack(v0, v1, k, &packed)) break;
    Store(out, InOrder(text, packed, order));
  }
  return step;
}

// 64 characters a step. Digits alone take the fast path; a step with
// anything else runs again by the whole rule, out of line.
template <typename Unit>
bool DecodeHex(const Unit* text, size_t m, uint8_t* out) {
  const size_t steps = m / 64;
  size_t done = 0;
  while (done < steps) {
    done += FastHexSteps(text + 64 * done, steps - done, out + 32 * done);
    if (done == steps) break;
    if (!HexStep(text + 64 * done, out + 32 * done)) return false;
    ++done;
  }
  return Ssse3HexDecode(text + 64 * steps, m - 64 * steps, out + 32 * steps);
}

}  // namespace

bool HexDecode(const char* text, size_t m, uint8_t* out) { return DecodeHex(text, m, out); }

bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  return DecodeHex(text, m, out);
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

// The AVX-512 level of the hexadecimal loops, the length counts and the
// ASCII conversions (built for AVX-512 F, BW, VL and VBMI; the dispatcher
// runs it only when the processor has them and the operating system saves
// their registers). Its Base64 loops are in kernels_avx512_base64.cpp.
//
// Every loop works in 64-byte vectors and ends with masked loads and
// stores instead of a scalar tail: a masked-off byte is neither read nor
// written, so a tail never touches memory past its text or its output.
// An end whose vector would reach into a page its bytes do not touch goes
// to the AVX2 level instead (see ReachesAnotherPage, internal/kernel_avx512.h).
//
// Hexadecimal encoding: vpermb spreads the input bytes so that each 64-bit
// lane holds those of its output, vpmultishiftqb cuts a nibble into every
// output byte, and vpermb over a 64-entry table (the digits four times: it
// reads six index bits) turns nibbles into digits. Hexadecimal decoding:
// vpermi2b over a 128-entry table gives each character's class by its low
// seven bits (a byte above 0x7F is refused by its own top bit). 128
// characters of digits alone (the usual text) need only a multiply-add
// per 64; a step with another letter or a refused character runs again by
// the scalar loop's whole rule, in 16-bit lanes under masks.
//
// i686 builds have eight vector registers: every loop here keeps few
// constants live.
//
// Everything here has internal linkage except the level functions: no
// other unit may end up calling code built for AVX-512.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64

#include "internal/kernel_avx512.h"
#include "internal/kernel_lengths.h"
#include "internal/kernel_tables.h"

namespace TCommon {
namespace kernels {
namespace avx512 {

namespace {

// Hexadecimal encoding: entry i is the digit of the nibble i & 15.
constexpr Bytes64 MakeDigits() {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<uint8_t>(kHexDigits[i & 15]);
  return t;
}
constexpr Bytes64 kDigits = MakeDigits();

// Narrow encoding, output vector c (0 or 1) of 64 digits: lane q takes the
// input bytes 32c + 4q .. 32c + 4q + 3 into its bytes 0..3.
constexpr Bytes64 MakeNarrowSpread(int c) {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<uint8_t>(32 * c + 4 * (i / 8) + (i & 3));
  return t;
}
constexpr Bytes64 kNarrowSpread0 = MakeNarrowSpread(0);
constexpr Bytes64 kNarrowSpread1 = MakeNarrowSpread(1);
// Output byte 2k takes the high nibble of lane byte k, 2k + 1 its low one.
constexpr Bytes64 MakeNarrowCut() {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) {
    const int j = i & 7;
    t.b[i] = static_cast<uint8_t>(8 * (j >> 1) + ((j & 1) ? 0 : 4));
  }
  return t;
}
constexpr Bytes64 kNarrowCut = MakeNarrowCut();

// Wide encoding, output vector v (0..3) of 32 units: lane q takes the input
// bytes 16v + 2q and 16v + 2q + 1 into its bytes 0 and 1; unit u of the
// lane (its byte 2u) takes the high nibble of lane byte u / 2 when u is
// even, the low one when odd. The units' high bytes are zeroed apart.
constexpr Bytes64 MakeWideSpread(int v) {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<uint8_t>(16 * v + 2 * (i / 8) + (i & 1));
  return t;
}
constexpr Bytes64 kWideSpread[4] = {MakeWideSpread(0), MakeWideSpread(1), MakeWideSpread(2),
                                    MakeWideSpread(3)};
constexpr Bytes64 MakeWideCut() {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) {
    const int u = (i & 7) >> 1;
    t.b[i] = (i & 1) ? 0 : static_cast<uint8_t>(8 * (u >> 1) + ((u & 1) ? 0 : 4));
  }
  return t;
}
constexpr Bytes64 kWideCut = MakeWideCut();
constexpr __mmask64 kEvenBytes = 0x5555555555555555ull;

// Hexadecimal decoding: the class of a character by its low seven bits:
// its value for a digit, 16 for any other letter, 0x80 for a refused one.
// Entries 0..63 and 64..127.
constexpr Bytes64 MakeHexClasses(int half) {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) {
    const uint8_t v = kHexValue.value[64 * half + i];
    t.b[i] = v == kHexBad ? 0x80 : v == kHexLetter ? 16 : v;
  }
  return t;
}
constexpr Bytes64 kHexClassesLo = MakeHexClasses(0);
constexpr Bytes64 kHexClassesHi = MakeHexClasses(1);

// vpermb / vpermi2b indexes 0, 2, 4, ..., 126: the low bytes of the
// 16-bit lanes of two vectors, in order.
constexpr Bytes64 MakeLowBytes() {
  Bytes64 t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<uint8_t>(2 * i);
  return t;
}
constexpr Bytes64 kLowBytes = MakeLowBytes();

inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
inline void Store(void* p, __m512i v) { _mm512_storeu_si512(p, v); }

// --- Hexadecimal encoding ---------------------------------------------------

// The 128 digits of 64 bytes, in two vectors.
inline void NarrowDigits(__m512i v, __m512i* first, __m512i* second) {
  const __m512i digits = Table(kDigits), cut = Table(kNarrowCut);
  const __m512i nibbles0 =
      _mm512_multishift_epi64_epi8(cut, _mm512_permutexvar_epi8(Table(kNarrowSpread0), v));
  const __m512i nibbles1 =
      _mm512_multishift_epi64_epi8(cut, _mm512_permutexvar_epi8(Table(kNarrowSpread1), v));
  *first = _mm512_permutexvar_epi8(nibbles0, digits);
  *second = _mm512_permutexvar_epi8(nibbles1, digits);
}

// Units 32k .. 32k + 31 of the digits of 64 bytes.
inline __m512i WideDigits(__m512i v, int k) {
  const __m512i nibbles = _mm512_multishift_epi64_epi8(
      Table(kWideCut), _mm512_permutexvar_epi8(Table(kWideSpread[k]), v));
  return _mm512_maskz_permutexvar_epi8(kEvenBytes, nibbles, Table(kDigits));
}

// --- Hexadecimal decoding ---------------------------------------------------

// The classes of 64 characters by their low seven bits: a digit's value,
// 16 for another letter, 0x80 for a refused one.
inline __m512i Classes(__m512i chars) {
  return _mm512_permutex2var_epi8(Table(kHexClassesLo), chars, Table(kHexClassesHi));
}

// The 32 pair values of 64 classes (each in the low byte of its 16-bit
// lane): first * 16 + second for two digits. PlainPairs() holds when no
// class is a letter; Pairs() holds for any: a second letter gives the
// first alone (the lane's low byte), a first letter 0.
inline __m512i PlainPairs(__m512i cls) {
  return _mm512_maddubs_epi16(cls, _mm512_set1_epi16(0x0110));
}
inline __m512i Pairs(__m512i cls) {
  const __mmask32 secondLetter = _mm512_test_epi16_mask(cls, _mm512_set1_epi16(0x1000));
  const __mmask32 firstDigit = _mm512_testn_epi16_mask(cls, _mm512_set1_epi16(0x0010));
  return _mm512_maskz_mov_epi16(firstDigit,
                                _mm512_mask_mov_epi16(PlainPairs(cls), secondLetter, cls));
}

// A character is refused when its class has bit 7 set or, as the table
// reads only seven bits, the character itself has; a wide unit also when
// it is above 0xFF. Refused() takes the or of the units read (*units of
// Chars, below) and of the classes.
inline bool Refused(const char*, __m512i units, __m512i cls) {
  return _mm512_test_epi8_mask(_mm512_or_si512(units, cls),
                               _mm512_set1_epi8(static_cast<char>(0x80))) != 0;
}
inline bool Refused(const uint16_t*, __m512i units, __m512i cls) {
  // units | (cls & 0x8080) in each 16-bit lane, tested for 0xFF80.
  const __m512i any =
      _mm512_ternarylogic_epi32(units, cls, _mm512_set1_epi16(static_cast<short>(0x8080)), 0xF8);
  return _mm512_test_epi16_mask(any, _mm512_set1_epi16(static_cast<short>(0xFF80))) != 0;
}

// Neither refused nor a letter among the characters (the fast path).
inline bool Plain(const char*, __m512i units, __m512i cls) {
  // (units & 0x80) | cls, tested for 0x90.
  const __m512i any =
      _mm512_ternarylogic_epi32(units, cls, _mm512_set1_epi8(static_cast<char>(0x80)), 0xEC);
  return _mm512_test_epi8_mask(any, _mm512_set1_epi8(static_cast<char>(0x90))) == 0;
}
inline bool Plain(const uint16_t*, __m512i units, __m512i cls) {
  return (_mm512_test_epi16_mask(units, _mm512_set1_epi16(static_cast<short>(0xFF80))) |
          _mm512_test_epi8_mask(cls, _mm512_set1_epi8(static_cast<char>(0x90)))) == 0;
}

// 64 characters of narrow or wide text from p, and in *units the or of
// what was read. The masked forms read only the characters of mask (the
// others are 0).
inline __m512i Chars(const char* p, __m512i* units) {
  const __m512i v = Load(p);
  *units = v;
  return v;
}
inline __m512i Chars(const uint16_t* p, __m512i* units) {
  const __m512i a = Load(p), b = Load(p + 32);
  *units = _mm512_or_si512(a, b);
  return _mm512_permutex2var_epi8(a, Table(kLowBytes), b);
}
inline __m512i MaskedChars(const char* p, __mmask64 mask, __m512i* units) {
  const __m512i v = _mm512_maskz_loadu_epi8(mask, p);
  *units = v;
  return v;
}
inline __m512i MaskedChars(const uint16_t* p, __mmask64 mask, __m512i* units) {
  const __m512i a = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask), p);
  const __m512i b = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask >> 32), p + 32);
  *units = _mm512_or_si512(a, b);
  return _mm512_permutex2var_epi8(a, Table(kLowBytes), b);
}

inline bool Avx2HexDecode(const char* text, size_t m, uint8_t* out) {
  return avx2::HexDecode(text, m, out);
}
inline bool Avx2HexDecode(const uint16_t* text, size_t m, uint8_t* out) {
  return avx2::HexDecodeWide(text, m, out);
}

template <typename Unit>
bool DecodeHex(const Unit* text, size_t m, uint8_t* out) {
  size_t i = 0;
  // 128 characters into 64 bytes a step. Digits alone take the fast path;
  // a step with anything else runs again by every rule.
  for (; i + 128 <= m; i += 128) {
    __m512i units0, units1;
    const __m512i cls0 = Classes(Chars(text + i, &units0));
    const __m512i cls1 = Classes(Chars(text + i + 64, &units1));
    const __m512i units = _mm512_or_si512(units0, units1), cls = _mm512_or_si512(cls0, cls1);
    __m512i pairs0, pairs1;
    if (Plain(text, units, cls)) {
      pairs0 = PlainPairs(cls0);
      pairs1 = PlainPairs(cls1);
    } else {
      if (Refused(text, units, cls)) return false;
      pairs0 = Pairs(cls0);
      pairs1 = Pairs(cls1);
    }
    Store(out + i / 2, _mm512_permutex2var_epi8(pairs0, Table(kLowBytes), pairs1));
  }
  // Then up to two masked vectors of 64 characters by every rule (the
  // classes of the characters not read are cleared).
  for (; i < m; i += 64) {
    const size_t chars = m - i < 64 ? m - i : 64;
    if (ReachesAnotherPage(text + i, chars * sizeof(Unit), 64 * sizeof(Unit)) ||
        ReachesAnotherPage(out + i / 2, chars / 2, 32))
      return Avx2HexDecode(text + i, m - i, out + i / 2);
    const __mmask64 mask = First64(m - i);
    __m512i units;
    const __m512i cls = _mm512_maskz_mov_epi8(mask, Classes(MaskedChars(text + i, mask, &units)));
    if (Refused(text, units, cls)) return false;
    _mm256_mask_storeu_epi8(out + i / 2, First32((m - i) / 2), _mm512_cvtepi16_epi8(Pairs(cls)));
  }
  return true;
}

// --- Length counts ------------------------------------------------------------

// The length counts' blocks (see internal/kernel_lengths.h): one mask bit
// a unit.
struct LengthVector {
  using Block = __m512i;
  static constexpr size_t kBytes = 64;
  static Block Load(const char* p) { return _mm512_load_si512(p); }
  static constexpr bool kSpansToTheEnd = false;
  static constexpr unsigned BytesPerBit(const char*) { return 1; }
  static constexpr unsigned BytesPerBit(const uint16_t*) { return 2; }
  static uint64_t Zeros(const char*, Block v) { return _mm512_testn_epi8_mask(v, v); }
  static uint32_t Zeros(const uint16_t*, Block v) { return _mm512_testn_epi16_mask(v, v); }
  static Block StepFlags(const char*, const char* p) {
    return _mm512_min_epu8(_mm512_min_epu8(Load(p), Load(p + 64)),
                           _mm512_min_epu8(Load(p + 128), Load(p + 192)));
  }
  static Block StepFlags(const uint16_t*, const char* p) {
    return _mm512_min_epu16(_mm512_min_epu16(Load(p), Load(p + 64)),
                            _mm512_min_epu16(Load(p + 128), Load(p + 192)));
  }
  static Block Combine(const char*, Block a, Block b) { return _mm512_min_epu8(a, b); }
  static Block Combine(const uint16_t*, Block a, Block b) { return _mm512_min_epu16(a, b); }
  static bool Any(const char* text, Block flags) { return Zeros(text, flags) != 0; }
  static bool Any(const uint16_t* text, Block flags) { return Zeros(text, flags) != 0; }
};

}  // namespace

// An output of kEncodeStreamFrom bytes or more goes to the AVX2 level,
// whose loops write it with streaming stores (kernels_avx2.cpp).
void HexEncode(const uint8_t* in, size_t n, char* out) {
  if (StreamedOutput(out, n, 2)) return avx2::HexEncode(in, n, out);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i first, second;
    NarrowDigits(Load(in + i), &first, &second);
    Store(out + 2 * i, first);
    Store(out + 2 * i + 64, second);
  }
  if (i < n) {
    const size_t left = n - i;  // 1..63 bytes, 2..126 digits
    if (ReachesAnotherPage(in + i, left, 64) ||
        ReachesAnotherPage(out + 2 * i, 2 * left, left > 32 ? 128 : 64))
      return avx2::HexEncode(in + i, left, out + 2 * i);
    __m512i first, second;
    NarrowDigits(_mm512_maskz_loadu_epi8(First64(left), in + i), &first, &second);
    _mm512_mask_storeu_epi8(out + 2 * i, First64(2 * left), first);
    if (left > 32) _mm512_mask_storeu_epi8(out + 2 * i + 64, First64(2 * left - 64), second);
  }
  out[2 * n] = 0;
}

void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) {
  if (StreamedOutput(out, n, 4)) return avx2::HexEncodeWide(in, n, out);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i v = Load(in + i);
    uint16_t* o = out + 2 * i;
    Store(o, WideDigits(v, 0));
    Store(o + 32, WideDigits(v, 1));
    Store(o + 64, WideDigits(v, 2));
    Store(o + 96, WideDigits(v, 3));
  }
  if (i < n) {
    const size_t left = n - i;  // 1..63 bytes, 2..126 units
    if (ReachesAnotherPage(in + i, left, 64) ||
        ReachesAnotherPage(out + 2 * i, 4 * left, (4 * left + 63) / 64 * 64))
      return avx2::HexEncodeWide(in + i, left, out + 2 * i);
    const __m512i v = _mm512_maskz_loadu_epi8(First64(left), in + i);
    for (int k = 0; 32 * k < static_cast<int>(2 * left); ++k)
      _mm512_mask_storeu_epi16(out + 2 * i + 32 * k, First32(2 * left - 32 * k), WideDigits(v, k));
  }
  out[2 * n] = 0;
}

bool HexDecode(const char* text, size_t m, uint8_t* out) { return DecodeHex(text, m, out); }

bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  return DecodeHex(text, m, out);
}

size_t NarrowLength(const char* text) { return CountUnits<LengthVector>(text); }
size_t WideLength(const uint16_t* text) { return CountUnits<LengthVector>(text); }
size_t NarrowLength(const char* text, size_t max) { return CountUnits<LengthVector>(text, max); }
size_t WideLength(const uint16_t* text, size_t max) { return CountUnits<LengthVector>(text, max); }

void WidenAscii(const char* in, size_t n, uint16_t* out) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    Store(out + i, _mm512_cvtepu8_epi16(Load256(in + i)));
    Store(out + i + 32, _mm512_cvtepu8_epi16(Load256(in + i + 32)));
  }
  for (; i < n; i += 32) {
    const size_t left = n - i < 32 ? n - i : 32;
    if (ReachesAnotherPage(in + i, left, 32) || ReachesAnotherPage(out + i, 2 * left, 64))
      return avx2::WidenAscii(in + i, n - i, out + i);
    const __mmask32 mask = First32(n - i);
    const __m256i chars = _mm256_maskz_loadu_epi8(mask, in + i);
    _mm512_mask_storeu_epi16(out + i, mask, _mm512_cvtepu8_epi16(chars));
  }
}

bool NarrowAscii(const uint16_t* in, size_t n, char* out) {
  const __m512i high = _mm512_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i a = Load(in + i), b = Load(in + i + 32);
    if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), high) != 0) return false;
    Store(out + i, _mm512_permutex2var_epi8(a, Table(kLowBytes), b));
  }
  if (i < n) {
    if (ReachesAnotherPage(in + i, 2 * (n - i), 128) || ReachesAnotherPage(out + i, n - i, 64))
      return avx2::NarrowAscii(in + i, n - i, out + i);
    const __mmask64 mask = First64(n - i);
    const __m512i a = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask), in + i);
    const __m512i b = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask >> 32), in + i + 32);
    if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), high) != 0) return false;
    _mm512_mask_storeu_epi8(out + i, mask, _mm512_permutex2var_epi8(a, Table(kLowBytes), b));
  }
  return true;
}

}  // namespace avx512
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

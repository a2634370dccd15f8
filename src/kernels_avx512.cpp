// The AVX-512 level of the hexadecimal loops, the length counts and the
// ASCII conversions (built for AVX-512 F, BW, VL and VBMI; the dispatcher
// runs it only when the processor has them and the operating system saves
// their registers). Its Base64 loops are in kernels_avx512_base64.cpp.
//
// Every loop works in 64-byte vectors and ends with masked loads and
// stores instead of a scalar tail: a masked-off byte is neither read nor
// written, so a tail never touches memory past its text or its output.
// An end whose vector would reach into a page its bytes do not touch goes
// to the AVX2 level instead (see ReachesAnotherPage).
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

// GCC 12 reads the self-initialised placeholder that its own headers'
// _mm512_undefined_* return (the untouched lanes of an unmasked operation)
// as a use of an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "internal/kernel_tables.h"

namespace TCommon {
namespace kernels {
namespace avx512 {

namespace {

struct Bytes64 {
  uint8_t b[64];
};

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

inline __m512i Table(const Bytes64& t) { return _mm512_loadu_si512(t.b); }
inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }
inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
inline void Store(void* p, __m512i v) { _mm512_storeu_si512(p, v); }

// The first n bits (n up to the mask's width).
inline __mmask64 First64(size_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }
inline __mmask32 First32(size_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// Whether a masked access of span bytes at p, of which the first used
// (1 or more) are the caller's, has lanes in a page those bytes do not
// touch. Such lanes are masked off and cannot fault, but where their page
// is not present (unmapped, or never touched yet) the processor takes a
// slow assist of a few hundred cycles on the access; the loops hand those
// ends to the AVX2 level instead.
inline bool ReachesAnotherPage(const void* p, size_t used, size_t span) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return ((a + used - 1) ^ (a + span - 1)) >= 4096;
}

inline unsigned LowestSetBit64(uint64_t v) {
  const uint32_t low = static_cast<uint32_t>(v);
  return low ? internal::LowestSetBit(low)
             : 32 + internal::LowestSetBit(static_cast<uint32_t>(v >> 32));
}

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

inline __m512i LoadAligned(const char* p) { return _mm512_load_si512(p); }
inline uint64_t ZeroBytes(__m512i v) { return _mm512_testn_epi8_mask(v, v); }
inline uint32_t ZeroUnits(__m512i v) { return _mm512_testn_epi16_mask(v, v); }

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

size_t NarrowLength(const char* text) {
  // Aligned blocks only: the first one masked to the text's start, then
  // single blocks up to a 256-byte boundary, then four at a time.
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  const char* p = reinterpret_cast<const char*>(start & ~static_cast<uintptr_t>(63));
  uint64_t mask = ZeroBytes(LoadAligned(p)) >> (start & 63);
  if (mask) return LowestSetBit64(mask);
  for (;;) {
    p += 64;
    if ((reinterpret_cast<uintptr_t>(p) & 255) == 0) break;
    mask = ZeroBytes(LoadAligned(p));
    if (mask) return static_cast<size_t>(p - text) + LowestSetBit64(mask);
  }
  for (;; p += 256) {
    const __m512i a0 = LoadAligned(p), a1 = LoadAligned(p + 64);
    const __m512i a2 = LoadAligned(p + 128), a3 = LoadAligned(p + 192);
    const __m512i least = _mm512_min_epu8(_mm512_min_epu8(a0, a1), _mm512_min_epu8(a2, a3));
    if (ZeroBytes(least) == 0) continue;
    const size_t at = static_cast<size_t>(p - text);
    if ((mask = ZeroBytes(a0)) != 0) return at + LowestSetBit64(mask);
    if ((mask = ZeroBytes(a1)) != 0) return at + 64 + LowestSetBit64(mask);
    if ((mask = ZeroBytes(a2)) != 0) return at + 128 + LowestSetBit64(mask);
    return at + 192 + LowestSetBit64(ZeroBytes(a3));
  }
}

size_t WideLength(const uint16_t* text) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  if (start & 1) return scalar::WideLength(text);  // units off their alignment
  // As NarrowLength, one mask bit a unit.
  const char* const from = reinterpret_cast<const char*>(text);
  const char* p = reinterpret_cast<const char*>(start & ~static_cast<uintptr_t>(63));
  uint32_t mask = ZeroUnits(LoadAligned(p)) >> ((start & 63) / 2);
  if (mask) return internal::LowestSetBit(mask);
  for (;;) {
    p += 64;
    if ((reinterpret_cast<uintptr_t>(p) & 255) == 0) break;
    mask = ZeroUnits(LoadAligned(p));
    if (mask) return static_cast<size_t>(p - from) / 2 + internal::LowestSetBit(mask);
  }
  for (;; p += 256) {
    const __m512i a0 = LoadAligned(p), a1 = LoadAligned(p + 64);
    const __m512i a2 = LoadAligned(p + 128), a3 = LoadAligned(p + 192);
    const __m512i least = _mm512_min_epu16(_mm512_min_epu16(a0, a1), _mm512_min_epu16(a2, a3));
    if (ZeroUnits(least) == 0) continue;
    const size_t at = static_cast<size_t>(p - from) / 2;
    if ((mask = ZeroUnits(a0)) != 0) return at + internal::LowestSetBit(mask);
    if ((mask = ZeroUnits(a1)) != 0) return at + 32 + internal::LowestSetBit(mask);
    if ((mask = ZeroUnits(a2)) != 0) return at + 64 + internal::LowestSetBit(mask);
    return at + 96 + internal::LowestSetBit(ZeroUnits(a3));
  }
}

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

namespace {
inline __m512i Least8(__m512i a, __m512i b) { return _mm512_min_epu8(a, b); }
inline __m512i Least16(__m512i a, __m512i b) { return _mm512_min_epu16(a, b); }
}  // namespace

// The bounded counts: as above, but no block is read that starts at or
// past text + max (the block holding the last unit before it is one the
// text touches), and max is returned when none of the first max units is 0.
size_t NarrowLength(const char* text, size_t max) {
  if (max == 0) return 0;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  const uintptr_t end = start + max;
  const char* p = reinterpret_cast<const char*>(start & ~static_cast<uintptr_t>(63));
  uint64_t mask = ZeroBytes(LoadAligned(p)) >> (start & 63);
  if (mask) return AtMost(LowestSetBit64(mask), max);
  // Single blocks up to a boundary of four, then four at a time.
  for (p += 64; (reinterpret_cast<uintptr_t>(p) & 255) != 0; p += 64) {
    if (reinterpret_cast<uintptr_t>(p) >= end) return max;
    mask = ZeroBytes(LoadAligned(p));
    if (mask) return AtMost(static_cast<size_t>(p - text) + LowestSetBit64(mask), max);
  }
  for (; reinterpret_cast<uintptr_t>(p) + 256 <= end; p += 256) {
    const __m512i a0 = LoadAligned(p), a1 = LoadAligned(p + 64);
    const __m512i a2 = LoadAligned(p + 128), a3 = LoadAligned(p + 192);
    if (ZeroBytes(Least8(Least8(a0, a1), Least8(a2, a3))) == 0) continue;
    break;
  }
  for (; reinterpret_cast<uintptr_t>(p) < end; p += 64) {
    mask = ZeroBytes(LoadAligned(p));
    if (mask) return AtMost(static_cast<size_t>(p - text) + LowestSetBit64(mask), max);
  }
  return max;
}

size_t WideLength(const uint16_t* text, size_t max) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  if ((start & 1) || max == 0) return scalar::WideLength(text, max);
  const uintptr_t end = start + 2 * max;
  const char* const from = reinterpret_cast<const char*>(text);
  const char* p = reinterpret_cast<const char*>(start & ~static_cast<uintptr_t>(63));
  uint64_t mask = ZeroUnits(LoadAligned(p)) >> ((start & 63) / 2);
  if (mask) return AtMost(LowestSetBit64(mask), max);
  // Single blocks up to a boundary of four, then four at a time.
  for (p += 64; (reinterpret_cast<uintptr_t>(p) & 255) != 0; p += 64) {
    if (reinterpret_cast<uintptr_t>(p) >= end) return max;
    mask = ZeroUnits(LoadAligned(p));
    if (mask) return AtMost(static_cast<size_t>(p - from) / 2 + LowestSetBit64(mask), max);
  }
  for (; reinterpret_cast<uintptr_t>(p) + 256 <= end; p += 256) {
    const __m512i a0 = LoadAligned(p), a1 = LoadAligned(p + 64);
    const __m512i a2 = LoadAligned(p + 128), a3 = LoadAligned(p + 192);
    if (ZeroUnits(Least16(Least16(a0, a1), Least16(a2, a3))) == 0) continue;
    break;
  }
  for (; reinterpret_cast<uintptr_t>(p) < end; p += 64) {
    mask = ZeroUnits(LoadAligned(p));
    if (mask) return AtMost(static_cast<size_t>(p - from) / 2 + LowestSetBit64(mask), max);
  }
  return max;
}

}  // namespace avx512
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

// The codec loops and text-length counts, over plain bytes and 16-bit
// units. No Windows header: this unit also builds natively (sanitizers,
// fuzzers).
//
// Every loop exists at several instruction-set levels. The scalar level is
// the reference and runs on any processor; the others give exactly the
// same result for every input. The level in use is chosen once, from cpuid
// and, for AVX2 and AVX-512, xgetbv (the operating system must save the
// wide registers); ForceLevel lowers it for tests and benchmarks.
#ifndef KORAUTILS_INTERNAL_KERNELS_H
#define KORAUTILS_INTERNAL_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace TCommon {
namespace kernels {

enum Level : int {
  kScalar = 0,
  kSsse3 = 1,
  kAvx2 = 2,
  kAvx512 = 3,  // F, BW, VL and VBMI
};

// The highest level this processor and operating system run.
Level Detected();

// The level the library's own calls use: Detected(), unless ForceLevel
// lowered it.
Level Active();

// The level's name for reports: "scalar", "ssse3", "avx2" or "avx512"
// ("?" for any other value). The string is static.
const char* Name(Level level);

// Test and benchmark switch: from now on the library uses the lower of
// level and Detected(). Returns the level now in force. Not thread-safe
// against calls that are running at the same time.
Level ForceLevel(Level level);

// Each function below takes the level to run at (a level above Detected()
// runs at Detected()). Call with Active() for the library's own use.

// Writes the Base64 text of n bytes (4 * ceil(n / 3) characters, "="
// padded) followed by a terminator.
void Base64Encode(Level level, const uint8_t* in, size_t n, char* out);
// The same text as 16-bit units.
void Base64EncodeWide(Level level, const uint8_t* in, size_t n, uint16_t* out);

// Decodes len characters of Base64 text under the library's tolerance
// rules (leading blanks, trailing blanks, line breaks and hyphens, "="
// anywhere as a zero sextet, a character read by its low seven bits).
// out must hold Base64DecodedCapacity(len) bytes. Returns false when the
// text is refused; otherwise true with the byte count in *count. Bytes of
// out are unspecified after a refusal.
bool Base64Decode(Level level, const uint8_t* text, size_t len, uint8_t* out, size_t* count);

// Decodes len units of wide Base64 text exactly as Base64Decode decodes the
// same text narrowed unit for unit, provided every unit is below 0x80.
// Returns false (bytes of out unspecified) when the text is refused or
// holds any unit above 0x7F: only the ANSI code page can say what bytes
// such a unit stands for.
bool Base64DecodeWide(Level level, const uint16_t* text, size_t len, uint8_t* out,
                      size_t* count);

// The decoder's end rules alone, as Base64Decode applies them first: drops
// the leading blanks and the trailing blanks, line breaks and hyphens
// (while more than three characters remain) from *text / *len.
void Base64Trim(const uint8_t** text, size_t* len);
void Base64Trim(const uint16_t** text, size_t* len);

// (len * 3) / 4, computed without overflow.
inline size_t Base64DecodedCapacity(size_t len) { return len / 4 * 3 + (len % 4) * 3 / 4; }

// Writes the lower-case hexadecimal text of n bytes (2 * n units) followed
// by a terminator.
void HexEncode(Level level, const uint8_t* in, size_t n, char* out);
void HexEncodeWide(Level level, const uint8_t* in, size_t n, uint16_t* out);

// Decodes m (even) characters of hexadecimal text into m / 2 bytes under
// the library's rules (a pair stops at its first non-digit; any character
// that is not an ASCII letter or digit refuses the text). Returns false
// when refused (bytes of out unspecified).
bool HexDecode(Level level, const char* text, size_t m, uint8_t* out);
bool HexDecodeWide(Level level, const uint16_t* text, size_t m, uint8_t* out);

// Units before the terminator. Past the terminator only whole aligned
// blocks are read, so no read reaches a page the text does not touch.
size_t NarrowLength(Level level, const char* text);
size_t WideLength(Level level, const uint16_t* text);

// Units before the terminator among the first max units, or max when none
// of them is 0. The same reading rule, and no block is read that starts at
// or past text + max: a text that runs on past max may end in a page that
// cannot be read.
size_t NarrowLength(Level level, const char* text, size_t max);
size_t WideLength(Level level, const uint16_t* text, size_t max);

// n ASCII bytes widened to n units (no terminator written).
void WidenAscii(Level level, const char* in, size_t n, uint16_t* out);

// Narrows n units to n bytes when every unit is below 0x80 and returns
// true; returns false (out unspecified) when any unit is not ASCII.
bool NarrowAscii(Level level, const uint16_t* in, size_t n, char* out);

}  // namespace kernels
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_KERNELS_H

// The alphabets and character classes of the codec loops, as compile-time
// tables. The scalar loops look characters up in them; the SIMD loops
// derive their 16-entry shuffle tables from them at compile time, so every
// level classifies characters by the very same table.
//
// Everything here is constexpr and has internal linkage: the SIMD units,
// built with wider instruction-set flags, include this header too.
#ifndef KORAUTILS_INTERNAL_KERNEL_TABLES_H
#define KORAUTILS_INTERNAL_KERNEL_TABLES_H

#include <stdint.h>

namespace TCommon {
namespace kernels {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

// Class markers of the Base64 decoding table. The four tolerated ones share
// (marker | 0x13) == 0xF3; no sextet value and not the invalid marker does.
constexpr uint8_t kBlank = 0xE0;  // tab, space
constexpr uint8_t kLineFeed = 0xF0;
constexpr uint8_t kReturn = 0xF1;
constexpr uint8_t kHyphen = 0xF2;
constexpr uint8_t kInvalid = 0xFF;

struct DecodeTable {
  uint8_t entry[128];
};

// The Base64 decoding table: 128 entries indexed by a character's low seven
// bits, each a sextet value or a marker with the high bit set. "=" is the
// sextet 0.
constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  for (int i = 0; i < 128; ++i) t.entry[i] = kInvalid;
  for (int i = 0; i < 64; ++i)
    t.entry[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  t.entry[static_cast<uint8_t>('=')] = 0;
  t.entry[static_cast<uint8_t>('\t')] = kBlank;
  t.entry[static_cast<uint8_t>(' ')] = kBlank;
  t.entry[static_cast<uint8_t>('\n')] = kLineFeed;
  t.entry[static_cast<uint8_t>('\r')] = kReturn;
  t.entry[static_cast<uint8_t>('-')] = kHyphen;
  return t;
}
constexpr DecodeTable kDecode = MakeDecodeTable();

static_assert((kBlank | 0x13) == 0xF3 && (kLineFeed | 0x13) == 0xF3 &&
                  (kReturn | 0x13) == 0xF3 && (kHyphen | 0x13) == 0xF3 &&
                  (kInvalid | 0x13) != 0xF3,
              "trailing-trim markers");

// Hexadecimal decoding: 0..15 for a hexadecimal digit, kHexLetter for the
// other ASCII letters, kHexBad for everything else (bytes above 0x7F too).
constexpr uint8_t kHexLetter = 0x40;
constexpr uint8_t kHexBad = 0x80;
struct HexDecodeTable {
  uint8_t value[256];
};
constexpr HexDecodeTable MakeHexDecodeTable() {
  HexDecodeTable t{};
  for (int c = 0; c < 256; ++c) t.value[c] = kHexBad;
  for (int c = '0'; c <= '9'; ++c) t.value[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) {
    const uint8_t v = c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10) : kHexLetter;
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
constexpr uint8_t HexPair(unsigned hi, unsigned lo) {
  return hi >= 16 ? 0 : lo >= 16 ? static_cast<uint8_t>(hi) : static_cast<uint8_t>(hi * 16 + lo);
}

// Character classes for a vector shuffle: c is in the class exactly when
// (lo[c & 15] & hi[c >> 4]) != 0. Each distinct set of low nibbles that a
// high nibble admits gets one bit, so this works while there are at most
// eight such sets (ok tells).
struct NibbleClass {
  uint8_t lo[16];
  uint8_t hi[16];
  bool ok;
};
constexpr NibbleClass MakeNibbleClass(bool (*member)(unsigned c)) {
  NibbleClass k{};
  k.ok = true;
  unsigned sets[16] = {};
  int bitOf[16] = {};
  int classes = 0;
  for (unsigned h = 0; h < 16; ++h) {
    unsigned set = 0;
    for (unsigned l = 0; l < 16; ++l)
      if (member(h << 4 | l)) set |= 1u << l;
    if (set == 0) {
      k.hi[h] = 0;
      continue;
    }
    int bit = -1;
    for (int j = 0; j < classes; ++j)
      if (sets[j] == set) bit = bitOf[j];
    if (bit < 0) {
      if (classes == 8) {
        k.ok = false;
        return k;
      }
      sets[classes] = set;
      bitOf[classes] = classes;
      bit = classes++;
    }
    k.hi[h] = static_cast<uint8_t>(1u << bit);
    for (unsigned l = 0; l < 16; ++l)
      if (set & (1u << l)) k.lo[l] = static_cast<uint8_t>(k.lo[l] | (1u << bit));
  }
  return k;
}

// The characters the Base64 loops refuse inside the text (every marker),
// by their low seven bits; and those the hexadecimal loops refuse.
constexpr bool Base64Refused(unsigned c) { return (kDecode.entry[c & 0x7F] & 0x80) != 0; }
constexpr bool HexRefused(unsigned c) { return kHexValue.value[c & 0xFF] == kHexBad; }
constexpr NibbleClass kBase64RefusedClass = MakeNibbleClass(Base64Refused);
constexpr NibbleClass kHexRefusedClass = MakeNibbleClass(HexRefused);
static_assert(kBase64RefusedClass.ok && kHexRefusedClass.ok, "character classes");

// The bytes that take a Base64 vector off the SIMD loops' fast path, by
// all eight bits: the refused characters, "=" (whose place decides whether
// it counts as a pad) and every byte above 0x7F (read by its low seven
// bits). A vector without any is plain alphabet. The wide loops saturate
// units to bytes there: a unit above 0x7F becomes 0x80..0xFF, or 0 from
// 0x8000 up, so it stops too.
constexpr bool Base64Stops(unsigned c) { return c >= 0x80 || c == '=' || Base64Refused(c); }
constexpr NibbleClass kBase64StopClass = MakeNibbleClass(Base64Stops);
static_assert(kBase64StopClass.ok && Base64Stops(0) && Base64Stops(0xFF), "fast-path classes");

}  // namespace
}  // namespace kernels
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_KERNEL_TABLES_H

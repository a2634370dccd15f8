// Decoding a text whose length is not given while reading it once. No
// Windows header: this unit also builds natively (sanitizers, fuzzers).
//
// A decoder sizes its result block from the text's length, and counting a
// text that does not fit the caches reads it from memory a second time.
// Here the text is counted one window at a time and each window decoded
// right after, while it is still in the cache, into a block sized from a
// bound the caller knows cheaply: the units that can be read from the
// text's start on.
//
// Walk gives exactly what the decoder gives on the whole counted text, or
// hands the text back: kShort for a text that ends inside the first window
// (with its length, so it is not counted again), kDeclined (nothing
// allocated) for anything unusual, which the caller then counts and
// decodes whole: a text that reaches past the bound, a window edge on a
// character the Base64 end rules treat specially, a block that cannot be
// had, and every refusal the codec cannot call final.
#ifndef KORAUTILS_INTERNAL_WINDOWED_DECODE_H
#define KORAUTILS_INTERNAL_WINDOWED_DECODE_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "internal/kernels.h"

namespace TCommon {
namespace windowed {

// Units per window: 64 KiB of text, well inside a second-level cache; a
// multiple of 4 (Base64 groups) and of 2 (hexadecimal pairs).
template <typename Unit>
constexpr size_t WindowUnits() {
  return 65536 / sizeof(Unit);
}

inline size_t Length(const uint8_t* text, size_t max) {
  return kernels::NarrowLength(kernels::Active(), reinterpret_cast<const char*>(text), max);
}
inline size_t Length(const uint16_t* text, size_t max) {
  return kernels::WideLength(kernels::Active(), text, max);
}

enum Outcome {
  kShort,     // ended inside the first window: result->length is set
  kDeclined,  // nothing allocated: count and decode the whole text
  kRefused,   // the decoder refuses the text: nothing allocated
  kDecoded,   // result is set
};

// A decoded text: the result block (from malloc, trimmed to its bytes),
// their count and the text's length.
struct Decoded {
  uint8_t* block;
  size_t count;
  size_t length;
};

// The units readable from text on (0 when that cannot be told); asked only
// once a text proves longer than one window.
using ReadableUnits = size_t (*)(const void* text, size_t unitSize);

// A codec supplies Capacity(len) (result bytes for len units), kMaxUnits
// (the longest text it takes), Window(p, n, out, &bytes) for a whole
// window without its terminator and Last(p, n, out, &bytes) for the n units
// before it, each adding bytes to the block (kDecoded), or kDeclined or
// kRefused; and Count(written), the result's byte count.
template <typename Unit, typename Codec>
Outcome Walk(const Unit* text, ReadableUnits bound, Codec& codec, Decoded* result) {
  const size_t window = WindowUnits<Unit>();
  size_t n = Length(text, window);
  if (n < window) {
    result->length = n;
    return kShort;
  }
  size_t readable = bound(text, sizeof(Unit));
  if (readable > Codec::kMaxUnits) readable = Codec::kMaxUnits;
  if (readable <= window) return kDeclined;
  const uint64_t size = Codec::Capacity(readable);
  if (size > 0xFFFFFFFFu || size > SIZE_MAX) return kDeclined;
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (!block) return kDeclined;
  size_t done = 0, written = 0;
  Outcome outcome;
  for (;;) {
    size_t bytes = 0;
    if (n == window) {  // a whole window, no terminator in it
      if ((outcome = codec.Window(text + done, n, block + written, &bytes)) != kDecoded) break;
      done += n;
      written += bytes;
      const size_t max = readable - done < window ? readable - done : window;
      n = Length(text + done, max);
      if (n == max && max < window) {  // the text reaches past the bound
        outcome = kDeclined;
        break;
      }
      continue;
    }
    if ((outcome = codec.Last(text + done, n, block + written, &bytes)) != kDecoded) break;
    result->length = done + n;
    result->count = codec.Count(written + bytes);
    const size_t exact = static_cast<size_t>(Codec::Capacity(result->length));
    uint8_t* trimmed = static_cast<uint8_t*>(realloc(block, exact ? exact : 1));
    result->block = trimmed ? trimmed : block;
    return kDecoded;
  }
  free(block);
  return outcome;
}

// Base64 under the decoder's end rules. Windows are whole groups from the
// text's start, so a window decodes as its groups do inside the whole text
// when the end rules leave it as it is: a leading blank or a trailing
// blank, line break or hyphen at a window's edge would be refused inside
// the whole text, or trimmed from its end, and is left to the whole-text
// decoder. The "=" of a group lowers the count while the groups stay three
// bytes apart in the block. Refusals are final only where the caller says
// so (finalRefusals): a wide text the decoder refuses takes another way.
template <typename Unit>
struct Base64Codec {
  static constexpr size_t kMaxUnits = sizeof(Unit) == 1 ? SIZE_MAX : INT32_MAX - 1;
  static uint64_t Capacity(size_t len) { return kernels::Base64DecodedCapacity(len); }
  explicit Base64Codec(bool finalRefusals) : refused(finalRefusals ? kRefused : kDeclined) {}
  Outcome Window(const Unit* p, size_t n, uint8_t* out, size_t* bytes) {
    const Unit* from = p;
    size_t m = n;
    kernels::Base64Trim(&from, &m);
    if (from != p || m != n) return kDeclined;
    return Groups(p, n, out, bytes);
  }
  Outcome Last(const Unit* p, size_t n, uint8_t* out, size_t* bytes) {
    // The text's trailing run lies inside this piece: the window before
    // ends on a character that is not trimmed.
    const Unit* from = p;
    kernels::Base64Trim(&from, &n);
    if (n == 0) return kDecoded;
    if (from != p) return kDeclined;  // blanks that are not trailing
    if (n % 4 != 0) return n > 3 ? refused : kDeclined;
    return Groups(p, n, out, bytes);
  }
  size_t Count(size_t written) const { return written - pads; }

 private:
  Outcome Groups(const Unit* p, size_t n, uint8_t* out, size_t* bytes) {
    size_t count = 0;
    if (!Decode(p, n, out, &count)) return refused;
    *bytes = n / 4 * 3;
    pads += *bytes - count;
    return kDecoded;
  }
  static bool Decode(const uint8_t* p, size_t n, uint8_t* out, size_t* count) {
    return kernels::Base64Decode(kernels::Active(), p, n, out, count);
  }
  static bool Decode(const uint16_t* p, size_t n, uint8_t* out, size_t* count) {
    return kernels::Base64DecodeWide(kernels::Active(), p, n, out, count);
  }
  const Outcome refused;
  size_t pads = 0;
};

// Hexadecimal: every pair stands alone, so a window decodes as it does in
// the whole text, and any refusal is the whole text's.
template <typename Unit>
struct HexCodec {
  static constexpr size_t kMaxUnits = SIZE_MAX;
  static uint64_t Capacity(size_t len) { return len / 2; }
  static Outcome Window(const Unit* p, size_t n, uint8_t* out, size_t* bytes) {
    *bytes = n / 2;
    return Decode(p, n, out) ? kDecoded : kRefused;
  }
  static Outcome Last(const Unit* p, size_t n, uint8_t* out, size_t* bytes) {
    if (n % 2 != 0) return kRefused;
    *bytes = n / 2;
    return n == 0 || Decode(p, n, out) ? kDecoded : kRefused;
  }
  static size_t Count(size_t written) { return written; }

 private:
  static bool Decode(const uint8_t* p, size_t n, uint8_t* out) {
    return kernels::HexDecode(kernels::Active(), reinterpret_cast<const char*>(p), n, out);
  }
  static bool Decode(const uint16_t* p, size_t n, uint8_t* out) {
    return kernels::HexDecodeWide(kernels::Active(), p, n, out);
  }
};

}  // namespace windowed
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_WINDOWED_DECODE_H

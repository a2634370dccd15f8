// Decoding a text whose length is not given while reading it once. No
// Windows header: this unit also builds natively (sanitizers, fuzzers).
//
// A decoder sizes its result block from the text's length, and counting a
// text that does not fit the caches reads it from memory a second time.
// Counting a text that does fit them costs less than anything that avoids
// it, and so does counting a text again rather than growing a large block
// (a grown block is copied and its pages faulted in afresh). So a text is
// counted first up to CountFirstUnits(), and on until its units read are at
// least 1 / kBlockPerRead of the units readable from its start (the run of
// committed pages it starts in); one that ends meanwhile is handed back
// with its length (kShort) and decoded whole. The rest of a longer text is
// counted one window at a time and each window decoded right after, while
// it is still in the cache, into one block sized for the readable units:
// never more than kBlockPerRead times what has been read.
//
// Walk gives exactly what the decoder gives on the whole counted text, or
// hands the text back: kShort as above, kDeclined (nothing allocated) for
// anything unusual, which the caller then counts and decodes whole: a text
// that runs past its pages or is longer than the codec takes, a window edge
// on a character the Base64 end rules treat specially, a block that cannot
// be had, and every refusal the codec cannot call final.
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

// Units of text counted before the rest may be read once: 2 MiB of narrow
// text, 4 MiB of wide. Measured with TBuffer's decoders under Wine, i686
// and x86_64, AVX2 level (tbuffer_reading_bench, median of 61 rounds),
// reading once from the second window on against counting first, by
// decoded bytes: 16 to 256 KiB 0.11-0.97 x (the text is still in the caches
// when it is decoded, and a block sized for its pages is seldom one the
// heap has just freed); 512 KiB to 2 MiB 0.98-1.0 x on i686, on x86_64 0.60
// x to 1.08 x (0.74-0.78 x for every form at 768 KiB); 4 MiB 1.02-1.18 x;
// 16 and 64 MiB 1.05-1.18 x.
constexpr size_t kCountFirstUnits = size_t(2) << 20;

// The units counted first: kCountFirstUnits, or what a benchmark or a test
// of the static build sets (SIZE_MAX: every text is counted first; 0: every
// text longer than a window may be read once).
inline size_t g_countFirstUnits = kCountFirstUnits;

// Units counted first: whole windows, at least one.
template <typename Unit>
size_t CountFirstUnits() {
  const size_t window = WindowUnits<Unit>();
  const size_t units = g_countFirstUnits / window * window;
  return units < window ? window : units;
}

// The block is sized for at most this many times the units read.
constexpr size_t kBlockPerRead = 8;

inline size_t Length(const uint8_t* text, size_t max) {
  return kernels::NarrowLength(kernels::Active(), reinterpret_cast<const char*>(text), max);
}
inline size_t Length(const uint16_t* text, size_t max) {
  return kernels::WideLength(kernels::Active(), text, max);
}

enum Outcome {
  kShort,     // counted whole before reading it once: result->length is set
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
// once a text proves longer than CountFirstUnits().
using ReadableUnits = size_t (*)(const void* text, size_t unitSize);

// The units a block may be sized for: the codec's longest text, halved
// until its bytes fit a size_t and a 32-bit count.
template <typename Codec>
size_t MostUnits() {
  size_t most = Codec::kMaxUnits;
  while (Codec::Capacity(most) > 0xFFFFFFFFu || Codec::Capacity(most) > SIZE_MAX) most /= 2;
  return most;
}

// A codec supplies Capacity(len) (result bytes for len units), kMaxUnits
// (the longest text it takes), Window(p, n, out, &bytes) for a whole
// window without its terminator and Last(p, n, out, &bytes) for the n units
// before it, each adding bytes to the block (kDecoded), or kDeclined or
// kRefused; and Count(written), the result's byte count.
template <typename Unit, typename Codec>
Outcome Walk(const Unit* text, ReadableUnits bound, Codec& codec, Decoded* result) {
  const size_t window = WindowUnits<Unit>();
  const size_t first = CountFirstUnits<Unit>();
  size_t counted = Length(text, first);
  if (counted < first) {
    result->length = counted;
    return kShort;
  }
  // Count on to 1 / kBlockPerRead of the readable units (all of a text
  // whose pages cannot be told), in whole windows.
  const size_t most = MostUnits<Codec>();
  size_t readable = bound(text, sizeof(Unit));
  if (readable > most) readable = most;
  size_t goal = readable ? readable / kBlockPerRead / window * window : SIZE_MAX - 1;
  if (goal > counted) {
    const size_t more = Length(text + counted, goal - counted);
    counted += more;
    if (counted < goal) {
      result->length = counted;
      return kShort;
    }
  }
  if (readable <= counted) return kDeclined;  // runs past its pages
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(Codec::Capacity(readable))));
  if (!block) return kDeclined;
  size_t done = 0, written = 0;
  Outcome outcome;
  for (;;) {
    size_t bytes = 0;
    // The units before the terminator, up to one window (those counted
    // first are whole windows) and never past the readable ones.
    size_t n = window;
    if (done >= counted) {
      const size_t max = readable - done < window ? readable - done : window;
      n = Length(text + done, max);
      if (n == max && max < window) {  // the text runs past its pages
        outcome = kDeclined;
        break;
      }
    }
    if (n == window) {  // a whole window, no terminator in it
      if ((outcome = codec.Window(text + done, n, block + written, &bytes)) != kDecoded) break;
      done += n;
      written += bytes;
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

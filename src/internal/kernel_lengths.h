// The text-length counts of the SIMD levels, written once over a small
// vector-traits type. Each level's unit (kernels_ssse3.cpp, kernels_avx2.cpp,
// kernels_avx512.cpp) defines its traits inside its own namespace, includes
// this header and defines its four level functions as
// CountUnits<Traits>(text) and CountUnits<Traits>(text, max).
//
// The traits type, V (text, a pointer to the text, only picks the unit
// type):
//   Block                       a vector register;
//   kBytes                      its width in bytes (a power of two, at
//                               most 256: sixteen blocks fit a page);
//   Load(p)                     the aligned block at p;
//   Zeros(text, v)              a mask of the zero units of v: a bit for
//                               each of their bytes, or one a unit where
//                               BytesPerBit(text) is the unit's size;
//   StepFlags(text, p)          flags of the four blocks from p: a vector
//                               that Any() finds a zero unit in exactly
//                               when one of the blocks has one;
//   Combine(text, a, b)         the flags of both a and b;
//   Any(text, flags)            whether the flags show a zero unit;
//   kSpansToTheEnd              whether spans are checked whole beyond
//                               kFarBytes too (see below).
//
// The reading rule: only whole aligned blocks are read, the first one
// holding the text's start, and past the terminator nothing beyond the
// aligned span (sixteen blocks) that holds it, so no read reaches a page
// the text does not touch. The bounded counts read no block that starts at
// or past text + max.
//
// Internal linkage throughout: each level's unit is built with its own
// instruction-set flags, and each instantiates these with traits of its own.
#ifndef KORAUTILS_INTERNAL_KERNEL_LENGTHS_H
#define KORAUTILS_INTERNAL_KERNEL_LENGTHS_H

#include <stddef.h>
#include <stdint.h>

#include "internal/compiler.h"
#include "internal/kernel_levels.h"

namespace TCommon {
namespace kernels {
namespace {

inline unsigned LowestMaskBit(uint32_t mask) { return internal::LowestSetBit(mask); }
inline unsigned LowestMaskBit(uint64_t mask) {
  // Two halves: i686 has no 64-bit general registers for the bit scan.
  const uint32_t low = static_cast<uint32_t>(mask);
  return low ? internal::LowestSetBit(low)
             : 32 + internal::LowestSetBit(static_cast<uint32_t>(mask >> 32));
}

inline size_t ScalarLength(const char* text) { return scalar::NarrowLength(text); }
inline size_t ScalarLength(const uint16_t* text) { return scalar::WideLength(text); }
inline size_t ScalarLength(const char* text, size_t max) { return scalar::NarrowLength(text, max); }
inline size_t ScalarLength(const uint16_t* text, size_t max) {
  return scalar::WideLength(text, max);
}

// The size switch. Texts are scanned in steps of four blocks, in three
// bands of aligned spans of sixteen blocks:
// - up to kNearBytes past the start, each step checked on its own (four to
//   a span, so that the loop's own work is shared by four steps): a short
//   text pays for no more than the step that holds its terminator;
// - up to kFarBytes, one check a span (a terminator found is looked for
//   again step by step): a quarter of the checks, which lets a text in the
//   first-level cache (and in the second, just) go faster than one step
//   at a time;
// - beyond, one check a step again: from the second-level cache on, the
//   loop waits for memory, and g++'s span loop (which loads each step's
//   blocks in reverse order) fell behind there. Not so at the SSSE3 level
//   (kSpansToTheEnd): with 16-byte blocks its step loop is held back by its
//   own instructions at every size, and one check a span stays ahead to
//   the end (256 KiB to 8 MiB: 0.77-0.92 x strlen against 0.71-0.89 a
//   step at a time).
// Measured natively on this project's build machine (AMD EPYC, Zen 3:
// 32 KiB first-level data cache, 512 KiB second-level, AVX2 the highest
// level), the AVX2 narrow count, x the C library's strlen of the same
// text, median of 201 rounds, clang 14 / g++ 12:
//   one check a step throughout:   4 KiB 0.96/0.96  16 KiB 0.98/0.98
//                                  32 KiB 0.98/1.00  64 KiB 1.00/1.00
//   one check a span throughout:   4 KiB 0.87/0.92  16 KiB 1.10/1.11
//                                  32 KiB 1.24/1.23  64 KiB 0.99/0.94
//                                  8 MiB 1.00/0.83  64 MiB 1.00/0.82
// Spans checked step by step for the first 16 KiB gave 0.95-0.97 at
// 4 KiB, 1.13 at 16 KiB and 1.17-1.22 at 32 KiB. The switch as it stands
// (bench-native.sh --lengths, median of three runs), against one check a
// step throughout before it:
//   4 KiB 0.96/0.97 (0.91/0.96)   16 KiB 1.15/1.16 (0.95/0.97)
//   32 KiB 1.23/1.22 (0.93/0.95)  64 KiB to 1 MiB 0.99-1.01 (0.99-1.00)
//   8 MiB 1.05/1.04 (0.98/0.99)   64 MiB 1.00/1.01 (0.99/0.97)
constexpr size_t kNearBytes = 16 << 10;
constexpr size_t kFarBytes = 64 << 10;

// Hides a pointer's value from the optimiser: the step that holds the
// terminator is loaded again from it, so that the scanning loops keep no
// block alive for the exit (compilers otherwise keep all four, which
// keeps the loads out of the comparisons' operands and, with i686's eight
// vector registers, spills them).
template <typename T>
inline T Reloaded(T p) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(p));
#endif
  return p;
}

template <typename V, typename Unit>
struct Scan {
  static constexpr size_t kBlock = V::kBytes, kStep = 4 * V::kBytes, kSpan = 16 * V::kBytes;
  static_assert(kSpan <= 4096, "a span fits a page");
  // The spans of the second band (with kSpansToTheEnd more than any text
  // can hold).
  static constexpr size_t kFarSpans =
      V::kSpansToTheEnd ? SIZE_MAX / kSpan : (kFarBytes - kNearBytes) / kSpan;

  static bool StepHasZero(const Unit* text, const char* p) {
    return V::Any(text, V::StepFlags(text, p));
  }
  static bool SpanHasZero(const Unit* text, const char* p) {
    return V::Any(text, V::Combine(text, V::Combine(text, V::StepFlags(text, p),
                                                     V::StepFlags(text, p + kStep)),
                                   V::Combine(text, V::StepFlags(text, p + 2 * kStep),
                                              V::StepFlags(text, p + 3 * kStep))));
  }

  // The units before the lowest zero of a mask read at byte offset `at`.
  template <typename Mask>
  static size_t UnitsTo(const Unit* text, size_t at, Mask mask) {
    return (at + LowestMaskBit(mask) * V::BytesPerBit(text)) / sizeof(Unit);
  }

  // The units before the first zero of the step at p, which holds one.
  static size_t UnitsInStep(const Unit* text, const char* p) {
    const size_t at = static_cast<size_t>(p - reinterpret_cast<const char*>(text));
    auto mask = V::Zeros(text, V::Load(p));
    if (mask) return UnitsTo(text, at, mask);
    if ((mask = V::Zeros(text, V::Load(p + kBlock))) != 0) return UnitsTo(text, at + kBlock, mask);
    if ((mask = V::Zeros(text, V::Load(p + 2 * kBlock))) != 0)
      return UnitsTo(text, at + 2 * kBlock, mask);
    return UnitsTo(text, at + 3 * kBlock, V::Zeros(text, V::Load(p + 3 * kBlock)));
  }
};

// Units before the terminator. A wide text at an odd address goes to the
// scalar loop (its units would straddle the blocks).
template <typename V, typename Unit>
KORA_NO_SANITIZE_ADDRESS size_t CountUnits(const Unit* text) {
  using S = Scan<V, Unit>;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  if (start % sizeof(Unit) != 0) return ScalarLength(text);
  const char* const from = reinterpret_cast<const char*>(text);
  // The first block masked to the text's start, then single blocks up to
  // a step boundary, then steps up to a span boundary.
  const char* p = reinterpret_cast<const char*>(start & ~static_cast<uintptr_t>(S::kBlock - 1));
  auto mask = V::Zeros(text, V::Load(p)) >> (start % S::kBlock / V::BytesPerBit(text));
  if (mask) return S::UnitsTo(text, 0, mask);
  for (p += S::kBlock; reinterpret_cast<uintptr_t>(p) % S::kStep != 0; p += S::kBlock) {
    mask = V::Zeros(text, V::Load(p));
    if (mask) return S::UnitsTo(text, static_cast<size_t>(p - from), mask);
  }
  for (; reinterpret_cast<uintptr_t>(p) % S::kSpan != 0; p += S::kStep)
    if (S::StepHasZero(text, p)) return S::UnitsInStep(text, Reloaded(p));
  for (size_t k = kNearBytes / S::kSpan; k != 0; --k, p += S::kSpan) {
    if (S::StepHasZero(text, p)) return S::UnitsInStep(text, Reloaded(p));
    if (S::StepHasZero(text, p + S::kStep)) return S::UnitsInStep(text, Reloaded(p + S::kStep));
    if (S::StepHasZero(text, p + 2 * S::kStep))
      return S::UnitsInStep(text, Reloaded(p + 2 * S::kStep));
    if (S::StepHasZero(text, p + 3 * S::kStep))
      return S::UnitsInStep(text, Reloaded(p + 3 * S::kStep));
  }
  for (size_t k = S::kFarSpans; k != 0; --k, p += S::kSpan)
    if (S::SpanHasZero(text, p)) break;
  for (p = Reloaded(p);; p += S::kStep)
    if (S::StepHasZero(text, p)) return S::UnitsInStep(text, Reloaded(p));
}

// Units before the terminator among the first max, or max. The caller
// (the dispatcher) holds max to the end of the address space, so that
// text + max does not wrap.
template <typename V, typename Unit>
KORA_NO_SANITIZE_ADDRESS size_t CountUnits(const Unit* text, size_t max) {
  using S = Scan<V, Unit>;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  if (max == 0) return 0;
  if (start % sizeof(Unit) != 0) return ScalarLength(text, max);
  const uintptr_t end = start + max * sizeof(Unit);
  const char* const from = reinterpret_cast<const char*>(text);
  auto before = [end](const char* q, size_t bytes) {
    return reinterpret_cast<uintptr_t>(q) + bytes <= end;
  };
  const char* p = reinterpret_cast<const char*>(start & ~static_cast<uintptr_t>(S::kBlock - 1));
  auto mask = V::Zeros(text, V::Load(p)) >> (start % S::kBlock / V::BytesPerBit(text));
  if (mask) return AtMost(S::UnitsTo(text, 0, mask), max);
  for (p += S::kBlock; reinterpret_cast<uintptr_t>(p) % S::kStep != 0; p += S::kBlock) {
    if (reinterpret_cast<uintptr_t>(p) >= end) return max;
    mask = V::Zeros(text, V::Load(p));
    if (mask) return AtMost(S::UnitsTo(text, static_cast<size_t>(p - from), mask), max);
  }
  // Whole steps and spans before the bound, in the bands of the count
  // above; then the step with a zero, or what is left before the bound,
  // block by block.
  for (; reinterpret_cast<uintptr_t>(p) % S::kSpan != 0 && before(p, S::kStep); p += S::kStep)
    if (S::StepHasZero(text, p)) return AtMost(S::UnitsInStep(text, Reloaded(p)), max);
  if (before(p, S::kSpan)) {
    const size_t spans = (end - reinterpret_cast<uintptr_t>(p)) / S::kSpan;
    size_t nearSpans = AtMost(kNearBytes / S::kSpan, spans);
    size_t farSpans = AtMost(S::kFarSpans, spans - nearSpans);
    for (; nearSpans != 0; --nearSpans, p += S::kSpan) {
      if (S::StepHasZero(text, p)) return AtMost(S::UnitsInStep(text, Reloaded(p)), max);
      if (S::StepHasZero(text, p + S::kStep))
        return AtMost(S::UnitsInStep(text, Reloaded(p + S::kStep)), max);
      if (S::StepHasZero(text, p + 2 * S::kStep))
        return AtMost(S::UnitsInStep(text, Reloaded(p + 2 * S::kStep)), max);
      if (S::StepHasZero(text, p + 3 * S::kStep))
        return AtMost(S::UnitsInStep(text, Reloaded(p + 3 * S::kStep)), max);
    }
    for (; farSpans != 0; --farSpans, p += S::kSpan)
      if (S::SpanHasZero(text, p)) break;
  }
  for (p = Reloaded(p); before(p, S::kStep); p += S::kStep)
    if (S::StepHasZero(text, p)) break;
  for (p = Reloaded(p); reinterpret_cast<uintptr_t>(p) < end; p += S::kBlock) {
    mask = V::Zeros(text, V::Load(p));
    if (mask) return AtMost(S::UnitsTo(text, static_cast<size_t>(p - from), mask), max);
  }
  return max;
}

}  // namespace
}  // namespace kernels
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_KERNEL_LENGTHS_H

// What the AVX-512 level's two units share (kernels_avx512.cpp: the
// hexadecimal loops, the length counts and the ASCII conversions;
// kernels_avx512_base64.cpp: the Base64 loops): the instruction-set
// header, 64-byte tables, and the masks and page test of the masked ends.
// Included only by units built for AVX-512 F, BW, VL and VBMI.
//
// Internal linkage throughout: no other unit may end up calling code
// built for AVX-512.
#ifndef KORAUTILS_INTERNAL_KERNEL_AVX512_H
#define KORAUTILS_INTERNAL_KERNEL_AVX512_H

#include <stddef.h>
#include <stdint.h>

// GCC 12 reads the self-initialised placeholder that its own headers'
// _mm512_undefined_* return (the untouched lanes of an unmasked operation)
// as a use of an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "internal/kernel_levels.h"

namespace TCommon {
namespace kernels {
namespace avx512 {
namespace {

// A 64-byte table, aligned for a whole-vector load.
struct alignas(64) Bytes64 {
  uint8_t b[64];
};

inline __m512i Table(const Bytes64& t) { return _mm512_load_si512(t.b); }
inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }

// The first n bits (n up to the mask's width, more gives them all). Plain
// shifts: i686 has no 64-bit general registers for the bit instructions.
inline __mmask64 First64(size_t n) {
  return n >= 64 ? ~static_cast<__mmask64>(0) : (static_cast<__mmask64>(1) << n) - 1;
}
inline __mmask32 First32(size_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// Whether a masked access of span bytes at p, of which the first used
// (1 or more) are the caller's, has lanes in a page those bytes do not
// touch. Such lanes are masked off and cannot fault, but where their page
// is not present (unmapped, or never touched yet) the processor takes a
// slow assist of several hundred cycles on every such access; the loops
// hand those ends to the AVX2 level instead.
inline bool ReachesAnotherPage(const void* p, size_t used, size_t span) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return ((a + used - 1) ^ (a + span - 1)) >= 4096;
}

}  // namespace
}  // namespace avx512
}  // namespace kernels
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_KERNEL_AVX512_H

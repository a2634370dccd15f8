// Compiler-specific pieces the library needs, behind one set of names so
// that the sources build with GCC, Clang and MSVC alike.
//
// GCC and Clang get their builtins, MSVC its intrinsics. Defining
// KORA_NO_COMPILER_BUILTINS (for instance with
// -DCMAKE_CXX_FLAGS=-DKORA_NO_COMPILER_BUILTINS) makes GCC and Clang take
// the plain C++ versions instead, which is how the branches MSVC does not
// share with them are built and tested here. Where no plain C++ version
// exists (a function's return address, keeping a function out of line) the
// compiler's own form stays in use.
#ifndef KORAUTILS_INTERNAL_COMPILER_H
#define KORAUTILS_INTERNAL_COMPILER_H

#include <stdint.h>

#if defined(_MSC_VER) && !defined(__clang__)
#  include <intrin.h>
#  include <stdlib.h>
#  pragma intrinsic(_ReturnAddress)
#endif

// --- Processor ------------------------------------------------------------

// KORA_ARCH_X86: 32-bit x86; KORA_ARCH_X64: x86-64. Arm64EC, which MSVC
// also reports as _M_X64, counts as neither and takes the plain paths.
#if defined(__i386__) || defined(_M_IX86)
#  define KORA_ARCH_X86 1
#else
#  define KORA_ARCH_X86 0
#endif
#if defined(__x86_64__) || (defined(_M_X64) && !defined(_M_ARM64EC))
#  define KORA_ARCH_X64 1
#else
#  define KORA_ARCH_X64 0
#endif

// Marks a function whose body uses SSE2 intrinsics (<emmintrin.h>). GCC and
// Clang compile such a body only for an SSE2 target, so on 32-bit x86
// without -msse2 the function alone is built for one; callers there check
// the processor first. MSVC compiles SSE2 intrinsics for every x86 target
// and needs nothing.
#if (defined(__GNUC__) || defined(__clang__)) && KORA_ARCH_X86 && !defined(__SSE2__)
#  define KORA_TARGET_SSE2 __attribute__((target("sse2")))
#else
#  define KORA_TARGET_SSE2
#endif

// --- Functions that look at their caller ------------------------------------

// Keeps a function out of line, so that KORA_RETURN_ADDRESS() inside it is
// an address in its caller's code.
#if defined(_MSC_VER) && !defined(__clang__)
#  define KORA_NOINLINE __declspec(noinline)
#else
#  define KORA_NOINLINE __attribute__((noinline))
#endif

// The return address of the function this appears in. A macro, not a
// function: it must be evaluated in that function's own frame.
#if defined(_MSC_VER) && !defined(__clang__)
#  define KORA_RETURN_ADDRESS() _ReturnAddress()
#else
#  define KORA_RETURN_ADDRESS() __builtin_return_address(0)
#endif

// --- Bit operations ---------------------------------------------------------

#if !defined(KORA_NO_COMPILER_BUILTINS) && (defined(__GNUC__) || defined(__clang__))
#  define KORA_GNU_BUILTINS 1
#else
#  define KORA_GNU_BUILTINS 0
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#  define KORA_MSVC_INTRINSICS 1
#else
#  define KORA_MSVC_INTRINSICS 0
#endif

namespace TCommon {
namespace internal {

// The bytes of v in the opposite order.
inline uint32_t ByteSwap32(uint32_t v) {
#if KORA_GNU_BUILTINS
  return __builtin_bswap32(v);
#elif KORA_MSVC_INTRINSICS
  return static_cast<uint32_t>(_byteswap_ulong(v));
#else
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}

inline uint64_t ByteSwap64(uint64_t v) {
#if KORA_GNU_BUILTINS
  return __builtin_bswap64(v);
#elif KORA_MSVC_INTRINSICS
  return static_cast<uint64_t>(_byteswap_uint64(v));
#else
  return static_cast<uint64_t>(ByteSwap32(static_cast<uint32_t>(v))) << 32 |
         ByteSwap32(static_cast<uint32_t>(v >> 32));
#endif
}

// Index of the lowest set bit of v, which must not be 0.
inline unsigned LowestSetBit(uint32_t v) {
#if KORA_GNU_BUILTINS
  return static_cast<unsigned>(__builtin_ctz(v));
#elif KORA_MSVC_INTRINSICS
  unsigned long index;
  _BitScanForward(&index, static_cast<unsigned long>(v));
  return static_cast<unsigned>(index);
#else
  unsigned index = 0;
  while (!(v & 1u)) {
    v >>= 1;
    ++index;
  }
  return index;
#endif
}

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_COMPILER_H

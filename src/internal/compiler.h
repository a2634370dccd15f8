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

// Processor feature queries, for the one place that chooses the
// instruction-set level of the codec loops (kernels.cpp). Only on x86 and
// x86-64.
//
// CpuId: the four registers eax, ebx, ecx, edx of cpuid leaf, subleaf sub;
// false (regs zero) when the processor has no such leaf.
// Xcr0: the low 32 bits of extended control register 0, the register
// states the operating system saves; only valid when cpuid reports
// OSXSAVE (leaf 1, ecx bit 27).
#if KORA_ARCH_X86 || KORA_ARCH_X64
#  if defined(_MSC_VER) && !defined(__clang__)
#    include <immintrin.h>
#  else
#    include <cpuid.h>
#  endif
namespace TCommon {
namespace internal {
static inline bool CpuId(unsigned leaf, unsigned sub, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#  if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuid(r, static_cast<int>(leaf & 0x80000000u));
  if (static_cast<unsigned>(r[0]) < leaf) return false;
  __cpuidex(r, static_cast<int>(leaf), static_cast<int>(sub));
  for (int i = 0; i < 4; ++i) regs[i] = static_cast<uint32_t>(r[i]);
  return true;
#  else
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(leaf, sub, &a, &b, &c, &d)) return false;
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
  return true;
#  endif
}

static inline uint32_t Xcr0() {
#  if defined(_MSC_VER) && !defined(__clang__)
  return static_cast<uint32_t>(_xgetbv(0));
#  else
  uint32_t lo, hi;
  // xgetbv, spelled as bytes for assemblers that predate it.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  return lo;
#  endif
}
}  // namespace internal
}  // namespace TCommon
#endif

// Keeps AddressSanitizer's checks out of a function that reads whole
// aligned blocks around a text (the length counts): such reads stay in the
// text's pages but may cover bytes outside its allocation.
#if defined(__clang__) || defined(__GNUC__)
#  define KORA_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#  define KORA_NO_SANITIZE_ADDRESS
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

// The helpers below have internal linkage: units built with wider
// instruction-set flags (the SIMD codec loops) include this header too,
// and no other unit may end up calling their copy.
namespace TCommon {
namespace internal {

// The bytes of v in the opposite order.
static inline uint32_t ByteSwap32(uint32_t v) {
#if KORA_GNU_BUILTINS
  return __builtin_bswap32(v);
#elif KORA_MSVC_INTRINSICS
  return static_cast<uint32_t>(_byteswap_ulong(v));
#else
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}

static inline uint64_t ByteSwap64(uint64_t v) {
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
static inline unsigned LowestSetBit(uint32_t v) {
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

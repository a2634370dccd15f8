// The instruction-set levels of the codec kernels that this processor and
// its operating system allow, read here with cpuid and xgetbv themselves
// (not through the library's helpers), so that a test can tell a level the
// machine lacks from one the library's detection wrongly denies. Levels
// are numbered as TCommon::kernels::Level: 0 scalar, 1 SSSE3, 2 AVX2,
// 3 AVX-512. A new level is one more group of rows in kConditions.
#ifndef KORAUTILS_TESTS_CPU_LEVELS_H
#define KORAUTILS_TESTS_CPU_LEVELS_H

#include <stdint.h>

#if defined(_MSC_VER) && !defined(__clang__)
#  include <intrin.h>
#  include <immintrin.h>
#endif

namespace cpu_levels {

// One thing a level needs: bits of a cpuid register, or of XCR0 (the
// register states the operating system saves). A level needs its own rows
// and those of every level below it.
struct Condition {
  int level;
  const char* what;
  unsigned leaf;  // cpuid leaf (subleaf 0), or kXcr0
  int reg;        // 0 eax, 1 ebx, 2 ecx, 3 edx; unused for kXcr0
  uint32_t bits;  // all of them must be set
};

constexpr unsigned kXcr0 = ~0u;

constexpr Condition kConditions[] = {
    {1, "SSE2", 1, 3, 1u << 26},
    {1, "SSE3", 1, 2, 1u << 0},
    {1, "SSSE3", 1, 2, 1u << 9},
    {2, "SSE4.1", 1, 2, 1u << 19},
    {2, "SSE4.2", 1, 2, 1u << 20},
    {2, "POPCNT", 1, 2, 1u << 23},
    {2, "OSXSAVE", 1, 2, 1u << 27},
    {2, "AVX", 1, 2, 1u << 28},
    {2, "XCR0 SSE and AVX state (bits 1, 2)", kXcr0, 0, (1u << 1) | (1u << 2)},
    {2, "AVX2", 7, 1, 1u << 5},
    {3, "AVX-512 F", 7, 1, 1u << 16},
    {3, "AVX-512 BW", 7, 1, 1u << 30},
    {3, "AVX-512 VL", 7, 1, 1u << 31},
    {3, "AVX-512 VBMI", 7, 2, 1u << 1},
    {3, "XCR0 opmask and ZMM state (bits 5, 6, 7)", kXcr0, 0, (1u << 5) | (1u << 6) | (1u << 7)},
};

struct Regs {
  uint32_t r[4];
};

inline Regs Cpuid(unsigned leaf) {
  Regs out = {};
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#  if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuidex(r, static_cast<int>(leaf), 0);
  for (int i = 0; i < 4; ++i) out.r[i] = static_cast<uint32_t>(r[i]);
#  else
  __asm__ volatile("cpuid"
                   : "=a"(out.r[0]), "=b"(out.r[1]), "=c"(out.r[2]), "=d"(out.r[3])
                   : "a"(leaf), "c"(0u));
#  endif
#else
  (void)leaf;
#endif
  return out;
}

// XCR0, or 0 when the operating system has not enabled xgetbv (no OSXSAVE).
inline uint64_t Xcr0() {
  if ((Cpuid(1).r[2] & (1u << 27)) == 0) return 0;
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#elif defined(__i386__) || defined(__x86_64__)
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
  return static_cast<uint64_t>(hi) << 32 | lo;
#else
  return 0;
#endif
}

inline bool Holds(const Condition& c) {
  if (c.leaf == kXcr0) return (Xcr0() & c.bits) == c.bits;
  if (Cpuid(0).r[0] < c.leaf) return false;  // no such leaf
  return (Cpuid(c.leaf).r[c.reg] & c.bits) == c.bits;
}

// The first condition of level or a level below it that does not hold, or
// null when the machine allows level.
inline const char* Missing(int level) {
  for (const Condition& c : kConditions)
    if (c.level <= level && !Holds(c)) return c.what;
  return nullptr;
}

// The highest level the machine allows.
inline int Allowed() {
  int level = 0;
  for (const Condition& c : kConditions)
    if (c.level > level && !Missing(c.level)) level = c.level;
  return level;
}

}  // namespace cpu_levels

#endif  // KORAUTILS_TESTS_CPU_LEVELS_H

// The level choice of the codec loops and text-length counts, and the calls
// that run the chosen level (internal/kernels.h).
//
// Detection runs once, on first use: LevelOf(ReadCpu()). The readings and
// the choice are apart so that a test can hand LevelOf readings of other
// processors. SSSE3 needs cpuid's SSE2, SSE3 and SSSE3 bits (every Windows
// that runs this library saves the SSE registers). AVX2 needs cpuid's AVX2
// bit, the SSE4.1, SSE4.2 and POPCNT bits (the compilers' AVX2 target
// includes them and may use them in that unit) and, since its registers
// are wider, OSXSAVE and AVX with the operating system's XCR0 saying it
// saves both the SSE and the AVX state (bits 1 and 2).
// AVX-512 needs all that, cpuid leaf 7's AVX-512 F, BW and VL bits (ebx
// bits 16, 30, 31) and its VBMI bit (ecx bit 1), and XCR0 saying the
// operating system also saves the opmask registers and both halves of the
// 32 wide registers (bits 5, 6 and 7).
#include "internal/kernels.h"

#include <atomic>

#include "internal/compiler.h"
#include "internal/kernel_levels.h"

namespace TCommon {
namespace kernels {

Level LevelOf(const CpuReadings& r) {
  const uint32_t ecx1 = r.leaf1[2], edx1 = r.leaf1[3];
  const bool sse2 = (edx1 & (1u << 26)) != 0;
  const bool sse3 = (ecx1 & (1u << 0)) != 0;
  const bool ssse3 = (ecx1 & (1u << 9)) != 0;
  if (!r.hasLeaf1 || !sse2 || !sse3 || !ssse3) return kScalar;
  const uint32_t sse4 = (1u << 19) | (1u << 20) | (1u << 23);  // SSE4.1, SSE4.2, POPCNT
  const bool osxsave = (ecx1 & (1u << 27)) != 0;
  const bool avx = (ecx1 & (1u << 28)) != 0;
  if ((ecx1 & sse4) != sse4 || !osxsave || !avx) return kSsse3;
  if ((r.xcr0 & 6u) != 6u) return kSsse3;
  const uint32_t ebx7 = r.leaf7[1], ecx7 = r.leaf7[2];
  if (!r.hasLeaf7 || (ebx7 & (1u << 5)) == 0) return kSsse3;
  const uint32_t avx512 = (1u << 16) | (1u << 30) | (1u << 31);  // F, BW, VL
  const bool vbmi = (ecx7 & (1u << 1)) != 0;
  if ((ebx7 & avx512) != avx512 || !vbmi) return kAvx2;
  const uint32_t zmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
  if ((r.xcr0 & zmmState) != zmmState) return kAvx2;
  return kAvx512;
}

CpuReadings ReadCpu() {
  CpuReadings r = {};
#if KORA_ARCH_X86 || KORA_ARCH_X64
  r.hasLeaf1 = internal::CpuId(1, 0, r.leaf1);
  r.hasLeaf7 = internal::CpuId(7, 0, r.leaf7);
  // xgetbv faults unless the operating system has enabled it (OSXSAVE).
  if (r.hasLeaf1 && (r.leaf1[2] & (1u << 27)) != 0) r.xcr0 = internal::Xcr0();
#endif
  return r;
}

namespace {

Level DetectLevel() {
#if KORA_ARCH_X86 || KORA_ARCH_X64
  return LevelOf(ReadCpu());
#else
  return kScalar;
#endif
}

// -1 until first use. Relaxed is enough: every thread that computes the
// level computes the same one.
std::atomic<int> g_detected{-1};
std::atomic<int> g_active{-1};

// The level a call really runs at: never above what the processor has.
inline Level Runnable(Level level) {
  const Level detected = Detected();
  return level > detected ? detected : level;
}

}  // namespace

Level Detected() {
  int level = g_detected.load(std::memory_order_relaxed);
  if (level < 0) {
    level = DetectLevel();
    g_detected.store(level, std::memory_order_relaxed);
  }
  return static_cast<Level>(level);
}

Level Active() {
  int level = g_active.load(std::memory_order_relaxed);
  if (level < 0) {
    level = Detected();
    g_active.store(level, std::memory_order_relaxed);
  }
  return static_cast<Level>(level);
}

const char* Name(Level level) {
  switch (level) {
    case kScalar: return "scalar";
    case kSsse3: return "ssse3";
    case kAvx2: return "avx2";
    case kAvx512: return "avx512";
  }
  return "?";
}

Level ForceLevel(Level level) {
  const Level runnable = Runnable(level < kScalar ? kScalar : level);
  g_active.store(runnable, std::memory_order_relaxed);
  return runnable;
}

// Runs one level function, the highest of the requested level that this
// processor has.
#if KORA_ARCH_X86 || KORA_ARCH_X64
#  define KORA_RUN_LEVEL(level, call) \
    switch (Runnable(level)) {        \
      case kAvx512:                   \
        return avx512::call;          \
      case kAvx2:                     \
        return avx2::call;            \
      case kSsse3:                    \
        return ssse3::call;           \
      default:                        \
        return scalar::call;          \
    }
#else
#  define KORA_RUN_LEVEL(level, call) return scalar::call
#endif

void Base64Encode(Level level, const uint8_t* in, size_t n, char* out) {
  KORA_RUN_LEVEL(level, Base64Encode(in, n, out));
}

void Base64EncodeWide(Level level, const uint8_t* in, size_t n, uint16_t* out) {
  KORA_RUN_LEVEL(level, Base64Encode(in, n, out));
}

namespace {

template <typename Unit>
bool DecodeGroups(Level level, const Unit* text, size_t groups, uint8_t* out, size_t* pads) {
  KORA_RUN_LEVEL(level, Base64DecodeGroups(text, groups, out, pads));
}

template <typename Unit>
bool DecodeBase64(Level level, const Unit* text, size_t len, uint8_t* out, size_t* count) {
  Base64Trim(&text, &len);
  if (len % 4 != 0) return false;
  const size_t groups = len / 4;
  size_t pads = 0;
  if (groups > 0 && !DecodeGroups(level, text, groups, out, &pads)) return false;
  *count = groups * 3 - pads;
  return true;
}

}  // namespace

bool Base64Decode(Level level, const uint8_t* text, size_t len, uint8_t* out, size_t* count) {
  return DecodeBase64(level, text, len, out, count);
}

bool Base64DecodeWide(Level level, const uint16_t* text, size_t len, uint8_t* out,
                      size_t* count) {
  return DecodeBase64(level, text, len, out, count);
}

void HexEncode(Level level, const uint8_t* in, size_t n, char* out) {
  KORA_RUN_LEVEL(level, HexEncode(in, n, out));
}

void HexEncodeWide(Level level, const uint8_t* in, size_t n, uint16_t* out) {
  KORA_RUN_LEVEL(level, HexEncodeWide(in, n, out));
}

bool HexDecode(Level level, const char* text, size_t m, uint8_t* out) {
  KORA_RUN_LEVEL(level, HexDecode(text, m, out));
}

bool HexDecodeWide(Level level, const uint16_t* text, size_t m, uint8_t* out) {
  KORA_RUN_LEVEL(level, HexDecodeWide(text, m, out));
}

size_t NarrowLength(Level level, const char* text) {
  KORA_RUN_LEVEL(level, NarrowLength(text));
}

size_t WideLength(Level level, const uint16_t* text) {
  KORA_RUN_LEVEL(level, WideLength(text));
}

// A bound past the end of the address space is held to that end.
size_t NarrowLength(Level level, const char* text, size_t max) {
  max = AtMost(max, UINTPTR_MAX - reinterpret_cast<uintptr_t>(text));
  KORA_RUN_LEVEL(level, NarrowLength(text, max));
}

size_t WideLength(Level level, const uint16_t* text, size_t max) {
  max = AtMost(max, (UINTPTR_MAX - reinterpret_cast<uintptr_t>(text)) / 2);
  KORA_RUN_LEVEL(level, WideLength(text, max));
}

void WidenAscii(Level level, const char* in, size_t n, uint16_t* out) {
  KORA_RUN_LEVEL(level, WidenAscii(in, n, out));
}

bool NarrowAscii(Level level, const uint16_t* in, size_t n, char* out) {
  KORA_RUN_LEVEL(level, NarrowAscii(in, n, out));
}

#undef KORA_RUN_LEVEL

}  // namespace kernels
}  // namespace TCommon

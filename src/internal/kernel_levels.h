// The loops of each instruction-set level behind internal/kernels.h. Only
// kernels.cpp (the dispatcher) and the level units call these directly:
// everyone else goes through kernels.h, which never runs a level the
// processor lacks.
//
// The SIMD levels do their bulk in vectors and hand what is left over (a
// tail shorter than a vector, the last Base64 group) to the scalar loop, so
// every level ends exactly as the scalar one does.
#ifndef KORAUTILS_INTERNAL_KERNEL_LEVELS_H
#define KORAUTILS_INTERNAL_KERNEL_LEVELS_H

#include <stddef.h>
#include <stdint.h>

#include "internal/compiler.h"
#include "internal/kernels.h"

namespace TCommon {
namespace kernels {

// The Base64 decoder's end handling, shared by every level: drops the
// leading blanks and the trailing blanks, line breaks and hyphens (while
// more than three characters remain) from *text / *len. The wide form
// reads units above 0x7F as no blank, line break or hyphen.
void Base64Trim(const uint8_t** text, size_t* len);
void Base64Trim(const uint16_t** text, size_t* len);

// What the level choice reads from the processor: cpuid leaves 1 and 7
// (subleaf 0) as eax, ebx, ecx, edx, each with whether the processor has
// it, and the low half of XCR0 (0 when OSXSAVE is off: xgetbv would fault).
struct CpuReadings {
  bool hasLeaf1, hasLeaf7;
  uint32_t leaf1[4], leaf7[4];
  uint32_t xcr0;
};

// This processor's readings (all zero off x86).
CpuReadings ReadCpu();

// The highest level that readings allow. SSSE3 needs SSE2, SSE3 and SSSE3.
// AVX2 also needs SSE4.1, SSE4.2 and POPCNT (the compilers' AVX2 target
// may use them), OSXSAVE, AVX, AVX2 and XCR0 bits 1 and 2. AVX-512 also
// needs leaf 7's F, BW, VL (ebx bits 16, 30, 31) and VBMI (ecx bit 1), and
// XCR0 bits 5, 6 and 7 (opmasks and both halves of the 32 wide registers).
Level LevelOf(const CpuReadings& readings);

// The lower of a count and the bound it is held to.
inline size_t AtMost(size_t n, size_t max) { return n < max ? n : max; }

// The encoders write an output of at least this many bytes with streaming
// stores (the AVX2 level's loops; the AVX-512 level hands such outputs to
// them). Measured: see the figures beside the AVX2 encoders
// (kernels_avx2.cpp).
constexpr size_t kEncodeStreamFrom = 5u << 20;

// Whether an encoder's output of `steps` steps of stepBytes bytes each (a
// Base64 group, the digits of a byte), at out, goes out with streaming
// stores: from kEncodeStreamFrom bytes on, where whole steps bring out to a
// 32-byte boundary.
inline bool StreamedOutput(const void* out, size_t steps, size_t stepBytes) {
  return steps >= kEncodeStreamFrom / stepBytes &&
         (reinterpret_cast<uintptr_t>(out) & 31) % stepBytes == 0;
}

#define KORA_KERNEL_LEVEL_FUNCTIONS                                                   \
  void Base64Encode(const uint8_t* in, size_t n, char* out);                          \
  void Base64Encode(const uint8_t* in, size_t n, uint16_t* out);                      \
  /* groups * 4 characters, no blank or line break left: false on any */            \
  /* character that is not a sextet, otherwise true with the "=" count */            \
  /* of third and fourth places added to *pads. out holds groups * 3. */             \
  /* The wide form also returns false on any unit above 0x7F. */                     \
  bool Base64DecodeGroups(const uint8_t* text, size_t groups, uint8_t* out,           \
                          size_t* pads);                                              \
  bool Base64DecodeGroups(const uint16_t* text, size_t groups, uint8_t* out,          \
                          size_t* pads);                                              \
  void HexEncode(const uint8_t* in, size_t n, char* out);                             \
  void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out);                     \
  bool HexDecode(const char* text, size_t m, uint8_t* out);                           \
  bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out);                   \
  KORA_NO_SANITIZE_ADDRESS size_t NarrowLength(const char* text);                     \
  KORA_NO_SANITIZE_ADDRESS size_t WideLength(const uint16_t* text);                   \
  KORA_NO_SANITIZE_ADDRESS size_t NarrowLength(const char* text, size_t max);         \
  KORA_NO_SANITIZE_ADDRESS size_t WideLength(const uint16_t* text, size_t max);       \
  void WidenAscii(const char* in, size_t n, uint16_t* out);                           \
  bool NarrowAscii(const uint16_t* in, size_t n, char* out);

namespace scalar {
KORA_KERNEL_LEVEL_FUNCTIONS
}  // namespace scalar

#if KORA_ARCH_X86 || KORA_ARCH_X64
// SSSE3 (with SSE2 and SSE3), AVX2 and AVX-512 (F, BW, VL, VBMI), each in
// units built for their level. The AVX-512 level's Base64 loops have a
// unit of their own (kernels_avx512_base64.cpp), the rest are in
// kernels_avx512.cpp.
namespace ssse3 {
KORA_KERNEL_LEVEL_FUNCTIONS
}  // namespace ssse3
namespace avx2 {
KORA_KERNEL_LEVEL_FUNCTIONS
}  // namespace avx2
namespace avx512 {
KORA_KERNEL_LEVEL_FUNCTIONS
}  // namespace avx512
#endif

#undef KORA_KERNEL_LEVEL_FUNCTIONS

}  // namespace kernels
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_KERNEL_LEVELS_H

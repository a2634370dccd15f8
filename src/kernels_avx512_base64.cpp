// The AVX-512 level's Base64 loops (built for AVX-512 F, BW, VL and VBMI;
// the dispatcher runs them only when the processor has them and the
// operating system saves their registers). For now they hand every call to
// the AVX2 level.
//
// Everything here has internal linkage except the level functions: no
// other unit may end up calling code built for AVX-512.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64

namespace TCommon {
namespace kernels {
namespace avx512 {

void Base64Encode(const uint8_t* in, size_t n, char* out) { avx2::Base64Encode(in, n, out); }
void Base64Encode(const uint8_t* in, size_t n, uint16_t* out) { avx2::Base64Encode(in, n, out); }

bool Base64DecodeGroups(const uint8_t* text, size_t groups, uint8_t* out, size_t* pads) {
  return avx2::Base64DecodeGroups(text, groups, out, pads);
}
bool Base64DecodeGroups(const uint16_t* text, size_t groups, uint8_t* out, size_t* pads) {
  return avx2::Base64DecodeGroups(text, groups, out, pads);
}

}  // namespace avx512
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

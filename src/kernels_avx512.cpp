// The AVX-512 level of the hexadecimal loops, the length counts and the
// ASCII conversions (built for AVX-512 F, BW, VL and VBMI; the dispatcher
// runs it only when the processor has them and the operating system saves
// their registers). Its Base64 loops are in kernels_avx512_base64.cpp.
//
// Everything here has internal linkage except the level functions: no
// other unit may end up calling code built for AVX-512.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64

namespace TCommon {
namespace kernels {
namespace avx512 {

void HexEncode(const uint8_t* in, size_t n, char* out) { avx2::HexEncode(in, n, out); }
void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) { avx2::HexEncodeWide(in, n, out); }
bool HexDecode(const char* text, size_t m, uint8_t* out) { return avx2::HexDecode(text, m, out); }
bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  return avx2::HexDecodeWide(text, m, out);
}
size_t NarrowLength(const char* text) { return avx2::NarrowLength(text); }
size_t WideLength(const uint16_t* text) { return avx2::WideLength(text); }
void WidenAscii(const char* in, size_t n, uint16_t* out) { avx2::WidenAscii(in, n, out); }
bool NarrowAscii(const uint16_t* in, size_t n, char* out) {
  return avx2::NarrowAscii(in, n, out);
}

}  // namespace avx512
}  // namespace kernels
}  // namespace TCommon

#endif  // KORA_ARCH_X86 || KORA_ARCH_X64

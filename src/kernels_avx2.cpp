// Placeholder: the avx2 level runs the scalar loops.
#include "internal/kernel_levels.h"

#if KORA_ARCH_X86 || KORA_ARCH_X64
namespace TCommon {
namespace kernels {
namespace avx2 {

void Base64Encode(const uint8_t* in, size_t n, char* out) { scalar::Base64Encode(in, n, out); }
bool Base64DecodeGroups(const uint8_t* text, size_t groups, uint8_t* out, size_t* pads) {
  return scalar::Base64DecodeGroups(text, groups, out, pads);
}
void HexEncode(const uint8_t* in, size_t n, char* out) { scalar::HexEncode(in, n, out); }
void HexEncodeWide(const uint8_t* in, size_t n, uint16_t* out) { scalar::HexEncodeWide(in, n, out); }
bool HexDecode(const char* text, size_t m, uint8_t* out) { return scalar::HexDecode(text, m, out); }
bool HexDecodeWide(const uint16_t* text, size_t m, uint8_t* out) {
  return scalar::HexDecodeWide(text, m, out);
}
size_t NarrowLength(const char* text) { return scalar::NarrowLength(text); }
size_t WideLength(const uint16_t* text) { return scalar::WideLength(text); }
void WidenAscii(const char* in, size_t n, uint16_t* out) { scalar::WidenAscii(in, n, out); }
bool NarrowAscii(const uint16_t* in, size_t n, char* out) { return scalar::NarrowAscii(in, n, out); }

}  // namespace avx2
}  // namespace kernels
}  // namespace TCommon
#endif

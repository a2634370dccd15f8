// The kernels' calls as plain function pointers, levels as int, so that the
// native benchmark can link two builds of the kernels side by side: the
// current one and an earlier one whose sources were compiled with their
// namespace renamed (scripts/bench-native.sh, bench/kernels_native_base.cpp).
#ifndef KORAUTILS_BENCH_KERNELS_API_H
#define KORAUTILS_BENCH_KERNELS_API_H

#include <stddef.h>
#include <stdint.h>

// Erases each build's own Level type behind plain int, so one caller can drive two kernel
// namespaces through the same table type. KORA_KERNEL_API fills the table with captureless
// lambdas, which convert to function pointers; each casts the int to NS::Level and forwards its
// arguments and result unchanged. The cast checks nothing, so the caller must pass a level that
// the build has and the processor runs. The table is filled by position: members and lambdas must
// keep the same order, and since base64Encode and hexEncode share one signature, as do their wide
// forms, swapping those would still compile and call the wrong kernel.
struct KernelApi {
  const char* (*name)(int level);
  void (*base64Encode)(int, const uint8_t*, size_t, char*);
  void (*base64EncodeWide)(int, const uint8_t*, size_t, uint16_t*);
  bool (*base64Decode)(int, const uint8_t*, size_t, uint8_t*, size_t*);
  bool (*base64DecodeWide)(int, const uint16_t*, size_t, uint8_t*, size_t*);
  void (*hexEncode)(int, const uint8_t*, size_t, char*);
  void (*hexEncodeWide)(int, const uint8_t*, size_t, uint16_t*);
  bool (*hexDecode)(int, const char*, size_t, uint8_t*);
  bool (*hexDecodeWide)(int, const uint16_t*, size_t, uint8_t*);
  size_t (*narrowLength)(int, const char*);
  size_t (*wideLength)(int, const uint16_t*);
  size_t (*narrowLengthMax)(int, const char*, size_t);
  size_t (*wideLengthMax)(int, const uint16_t*, size_t);
  void (*widenAscii)(int, const char*, size_t, uint16_t*);
  bool (*narrowAscii)(int, const uint16_t*, size_t, char*);
};

// The table of the kernels namespace NS (internal/kernels.h included).
#define KORA_KERNEL_API(NS)                                                                   \
  KernelApi {                                                                                 \
    [](int l) { return NS::Name(static_cast<NS::Level>(l)); },                                \
    [](int l, const uint8_t* in, size_t n, char* out) {                                       \
      NS::Base64Encode(static_cast<NS::Level>(l), in, n, out);                                \
    },                                                                                        \
    [](int l, const uint8_t* in, size_t n, uint16_t* out) {                                   \
      NS::Base64EncodeWide(static_cast<NS::Level>(l), in, n, out);                            \
    },                                                                                        \
    [](int l, const uint8_t* t, size_t m, uint8_t* out, size_t* count) {                      \
      return NS::Base64Decode(static_cast<NS::Level>(l), t, m, out, count);                   \
    },                                                                                        \
    [](int l, const uint16_t* t, size_t m, uint8_t* out, size_t* count) {                     \
      return NS::Base64DecodeWide(static_cast<NS::Level>(l), t, m, out, count);               \
    },                                                                                        \
    [](int l, const uint8_t* in, size_t n, char* out) {                                       \
      NS::HexEncode(static_cast<NS::Level>(l), in, n, out);                                   \
    },                                                                                        \
    [](int l, const uint8_t* in, size_t n, uint16_t* out) {                                   \
      NS::HexEncodeWide(static_cast<NS::Level>(l), in, n, out);                               \
    },                                                                                        \
    [](int l, const char* t, size_t m, uint8_t* out) {                                        \
      return NS::HexDecode(static_cast<NS::Level>(l), t, m, out);                             \
    },                                                                                        \
    [](int l, const uint16_t* t, size_t m, uint8_t* out) {                                    \
      return NS::HexDecodeWide(static_cast<NS::Level>(l), t, m, out);                         \
    },                                                                                        \
    [](int l, const char* t) { return NS::NarrowLength(static_cast<NS::Level>(l), t); },      \
    [](int l, const uint16_t* t) { return NS::WideLength(static_cast<NS::Level>(l), t); },    \
    [](int l, const char* t, size_t max) {                                                    \
      return NS::NarrowLength(static_cast<NS::Level>(l), t, max);                             \
    },                                                                                        \
    [](int l, const uint16_t* t, size_t max) {                                                \
      return NS::WideLength(static_cast<NS::Level>(l), t, max);                               \
    },                                                                                        \
    [](int l, const char* in, size_t n, uint16_t* out) {                                      \
      NS::WidenAscii(static_cast<NS::Level>(l), in, n, out);                                  \
    },                                                                                        \
    [](int l, const uint16_t* in, size_t n, char* out) {                                      \
      return NS::NarrowAscii(static_cast<NS::Level>(l), in, n, out);                          \
    },                                                                                        \
  }

#endif  // KORAUTILS_BENCH_KERNELS_API_H

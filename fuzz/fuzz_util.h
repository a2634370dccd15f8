// Helpers shared by the fuzz targets: the kernel levels this processor
// runs, failure reports, and the text forms an input is read as.
#ifndef KORAUTILS_FUZZ_UTIL_H
#define KORAUTILS_FUZZ_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "internal/kernels.h"

namespace fuzz {

namespace kernels = TCommon::kernels;

// Every level from the scalar loop up to the highest this processor and
// operating system run. A level above that is left out, not emulated.
inline std::vector<kernels::Level> Levels() {
  std::vector<kernels::Level> levels;
  for (int l = kernels::kScalar; l <= kernels::Detected(); ++l)
    levels.push_back(static_cast<kernels::Level>(l));
  return levels;
}

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, const char* detail = "") {
  fprintf(stderr, "fuzz mismatch: %s %s\n", what, detail);
  fflush(stderr);
  abort();
}

inline void Check(bool ok, const char* what, kernels::Level level) {
  if (!ok) Fail(what, kernels::Name(level));
}

// The input read as UTF-16 units the way a fuzzer finds interesting ones
// quickly: a byte below 0xF0 is one unit of that value; 0xF0 and above
// starts a unit made of the next two bytes (any value, surrogates
// included). Zero units are kept; callers decide what they mean.
inline std::vector<uint16_t> Units(const uint8_t* data, size_t size) {
  std::vector<uint16_t> units;
  units.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0xF0 || i + 2 >= size) {
      units.push_back(data[i]);
    } else {
      units.push_back(static_cast<uint16_t>(data[i + 1] | data[i + 2] << 8));
      i += 2;
    }
  }
  return units;
}

// A copy of n elements in a heap block of exactly n elements, so that the
// address sanitizer catches a read or write past the end (a zero-sized
// block admits no access at all).
template <typename T>
struct Exact {
  explicit Exact(size_t n) : size(n), p(static_cast<T*>(malloc(n * sizeof(T)))) {
    if (!p && n) abort();
  }
  Exact(const T* src, size_t n) : Exact(n) {
    for (size_t i = 0; i < n; ++i) p[i] = src[i];
  }
  ~Exact() { free(p); }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  size_t size;
  T* p;
};

// n elements copied to an address `offset` elements past the start of a
// block that ends right after them: the start takes any alignment while
// the end stays exact.
template <typename T>
struct Placed {
  Placed(const T* src, size_t n, size_t offset) : block(n + offset), p(block.p + offset) {
    for (size_t i = 0; i < n; ++i) p[i] = src[i];
  }
  Exact<T> block;
  T* p;
};

// An offset of 0 to 31 elements picked by the input itself, so that the
// fuzzer also explores where a block starts.
inline size_t PickOffset(const uint8_t* data, size_t size) {
  return size ? data[size / 2] & 31 : 0;
}

}  // namespace fuzz

#endif  // KORAUTILS_FUZZ_UTIL_H

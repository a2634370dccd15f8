// A small benchmark harness: two pieces of work are timed alternately in
// one process, several rounds, and the median of the per-round ratios is
// printed. Ratios measured side by side hold up on a noisy machine where
// absolute times do not.
#ifndef KORAUTILS_BENCH_H
#define KORAUTILS_BENCH_H

#include <windows.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

inline double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Seconds that one call of f takes.
template <typename F>
double Time(F&& f) {
  double start = Now();
  f();
  return Now() - start;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Result {
  double ratio;      // median of time(a) / time(b)
  double secondsA;   // median time of a
  double secondsB;   // median time of b
};

// Runs a and b alternately `rounds` times (after one warm-up of each).
template <typename A, typename B>
Result Compare(A&& a, B&& b, int rounds = 7) {
  a();
  b();
  std::vector<double> ratios, ta, tb;
  for (int i = 0; i < rounds; ++i) {
    double x = Time(a);
    double y = Time(b);
    ta.push_back(x);
    tb.push_back(y);
    ratios.push_back(y > 0 ? x / y : 0.0);
  }
  return Result{Median(ratios), Median(ta), Median(tb)};
}

// n bytes of a fixed pseudo-random sequence (xorshift), every byte written
// (so the block is touched before anything is timed).
inline std::vector<unsigned char> RandomBytes(size_t n) {
  std::vector<unsigned char> v(n);
  unsigned x = 0x9E3779B9u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

// One line per figure: "bench <name>: <value> <what the value means>".
inline void Print(const char* name, double value, const char* meaning) {
  std::printf("bench %-48s %10.3f  %s\n", name, value, meaning);
  std::fflush(stdout);
}

// Keeps the optimiser from discarding a result. (MSVC has no inline asm on
// x64: there the value's address escapes through a volatile store.)
#if defined(_MSC_VER) && !defined(__clang__)
inline const void* volatile g_keepSink;
#endif
template <typename T>
inline void Keep(const T& value) {
#if defined(_MSC_VER) && !defined(__clang__)
  g_keepSink = &value;
  _ReadWriteBarrier();
#else
  asm volatile("" : : "g"(&value) : "memory");
#endif
}

// What every call that allocates an output block of `size` bytes afresh
// must pay for it: malloc, one write per 4 KiB page, free.
inline void FreshBlock(size_t size) {
  char* p = static_cast<char*>(std::malloc(size));
  for (size_t i = 0; i < size; i += 4096) p[i] = 1;
  p[size - 1] = 0;
  Keep(p);
  std::free(p);
}

}  // namespace bench

#endif  // KORAUTILS_BENCH_H

// The codec and length kernels themselves, natively (no Wine, no TBuffer),
// at every level this processor runs, beside the C library's memcpy of the
// same bytes (strlen for the length counts). Built and run by
// scripts/bench-native.sh with each compiler it names.
//
// For 4 KiB, 64 KiB, 1 MiB and 64 MiB of bytes (the encoders' input, the
// decoders' output, the length counts' and ASCII conversions' text in
// bytes), each kernel's input and output are allocated once; before
// anything is timed every level's result is compared with the scalar
// level's. Then, round after round, the reference call and every level
// take turns, and each figure is the median over the rounds of
// reference time / kernel time: above 1 the kernel is faster than memcpy
// (strlen) of the same bytes.
//
//   kernels_native [--quick]   (--quick: 4 KiB and 64 KiB only)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/kernels.h"

namespace kernels = TCommon::kernels;

namespace {

// Through pointers the compiler cannot see through, so that each call
// really runs the C library's function.
void* (*volatile g_memcpy)(void*, const void*, size_t) = std::memcpy;
size_t (*volatile g_strlen)(const char*) = std::strlen;
volatile size_t g_sink;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* LevelName(kernels::Level level) {
  switch (level) {
    case kernels::kScalar: return "scalar";
    case kernels::kSsse3: return "ssse3";
    case kernels::kAvx2: return "avx2";
    case kernels::kAvx512: return "avx512";
  }
  return "?";
}

struct Size {
  const char* name;
  size_t bytes;
  int reps;    // calls per timed sample
  int rounds;  // samples of each; the median ratio counts
};

const Size kSizes[] = {
    {"4KiB", 4u << 10, 256, 41},
    {"64KiB", 64u << 10, 16, 31},
    {"1MiB", 1u << 20, 2, 21},
    {"64MiB", 64u << 20, 1, 7},
};

// One kernel: run(level) is one call; result(level) makes one call and
// returns what it left (success flag, count and output bytes) for the
// comparison with the scalar level.
struct Kernel {
  const char* name;
  bool againstStrlen;
  std::function<void(kernels::Level)> run;
  std::function<std::string(kernels::Level)> result;
};

template <typename T>
std::string Bytes(const T* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n * sizeof(T));
}

// The inputs of one size, built with the scalar loops, and the outputs,
// each allocated once.
struct Data {
  explicit Data(size_t n) : n(n) {
    std::mt19937 rng(12345);
    bytes.resize(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    ascii.resize(n + 1);
    for (size_t i = 0; i < n; ++i) ascii[i] = static_cast<char>(1 + rng() % 127);
    ascii[n - 1] = 0;  // n bytes with the terminator
    wide.resize(n / 2);
    for (size_t i = 0; i < n / 2; ++i) wide[i] = static_cast<uint16_t>(1 + rng() % 127);
    wide[n / 2 - 1] = 0;
    b64Len = (n + 2) / 3 * 4;
    hexLen = 2 * n;
  }
  size_t n, b64Len, hexLen;
  std::vector<uint8_t> bytes;
  std::vector<char> ascii;      // n - 1 ASCII characters and a terminator
  std::vector<uint16_t> wide;   // n / 2 - 1 ASCII units and a terminator
};

std::vector<Kernel> Kernels(Data& d) {
  // Inputs of the decoders, outputs of every kernel.
  auto b64A = std::make_shared<std::vector<uint8_t>>(d.b64Len + 1);
  auto b64W = std::make_shared<std::vector<uint16_t>>(d.b64Len + 1);
  auto hexA = std::make_shared<std::vector<char>>(d.hexLen + 1);
  auto hexW = std::make_shared<std::vector<uint16_t>>(d.hexLen + 1);
  kernels::Base64Encode(kernels::kScalar, d.bytes.data(), d.n,
                        reinterpret_cast<char*>(b64A->data()));
  kernels::Base64EncodeWide(kernels::kScalar, d.bytes.data(), d.n, b64W->data());
  kernels::HexEncode(kernels::kScalar, d.bytes.data(), d.n, hexA->data());
  kernels::HexEncodeWide(kernels::kScalar, d.bytes.data(), d.n, hexW->data());
  auto text = std::make_shared<std::vector<char>>(d.hexLen + 1);
  auto units = std::make_shared<std::vector<uint16_t>>(d.hexLen + 1);
  auto out = std::make_shared<std::vector<uint8_t>>(d.n);
  const size_t b64Len = d.b64Len, hexLen = d.hexLen, n = d.n;
  const uint8_t* in = d.bytes.data();
  const char* ascii = d.ascii.data();
  const uint16_t* wide = d.wide.data();

  std::vector<Kernel> k;
  k.push_back({"Base64Encode", false,
               [=](kernels::Level l) { kernels::Base64Encode(l, in, n, text->data()); },
               [=](kernels::Level l) {
                 kernels::Base64Encode(l, in, n, text->data());
                 return Bytes(text->data(), b64Len + 1);
               }});
  k.push_back({"Base64EncodeWide", false,
               [=](kernels::Level l) { kernels::Base64EncodeWide(l, in, n, units->data()); },
               [=](kernels::Level l) {
                 kernels::Base64EncodeWide(l, in, n, units->data());
                 return Bytes(units->data(), b64Len + 1);
               }});
  auto decoded = [=](bool ok, size_t count) {
    return std::to_string(ok) + ":" + std::to_string(count) + ":" +
           Bytes(out->data(), ok ? count : 0);
  };
  k.push_back({"Base64Decode", false,
               [=](kernels::Level l) {
                 size_t count;
                 g_sink = kernels::Base64Decode(l, b64A->data(), b64Len, out->data(), &count);
               },
               [=](kernels::Level l) {
                 size_t count = 0;
                 const bool ok =
                     kernels::Base64Decode(l, b64A->data(), b64Len, out->data(), &count);
                 return decoded(ok, count);
               }});
  k.push_back({"Base64DecodeWide", false,
               [=](kernels::Level l) {
                 size_t count;
                 g_sink = kernels::Base64DecodeWide(l, b64W->data(), b64Len, out->data(), &count);
               },
               [=](kernels::Level l) {
                 size_t count = 0;
                 const bool ok =
                     kernels::Base64DecodeWide(l, b64W->data(), b64Len, out->data(), &count);
                 return decoded(ok, count);
               }});
  k.push_back({"HexEncode", false,
               [=](kernels::Level l) { kernels::HexEncode(l, in, n, text->data()); },
               [=](kernels::Level l) {
                 kernels::HexEncode(l, in, n, text->data());
                 return Bytes(text->data(), hexLen + 1);
               }});
  k.push_back({"HexEncodeWide", false,
               [=](kernels::Level l) { kernels::HexEncodeWide(l, in, n, units->data()); },
               [=](kernels::Level l) {
                 kernels::HexEncodeWide(l, in, n, units->data());
                 return Bytes(units->data(), hexLen + 1);
               }});
  k.push_back({"HexDecode", false,
               [=](kernels::Level l) {
                 g_sink = kernels::HexDecode(l, hexA->data(), hexLen, out->data());
               },
               [=](kernels::Level l) {
                 const bool ok = kernels::HexDecode(l, hexA->data(), hexLen, out->data());
                 return decoded(ok, n);
               }});
  k.push_back({"HexDecodeWide", false,
               [=](kernels::Level l) {
                 g_sink = kernels::HexDecodeWide(l, hexW->data(), hexLen, out->data());
               },
               [=](kernels::Level l) {
                 const bool ok = kernels::HexDecodeWide(l, hexW->data(), hexLen, out->data());
                 return decoded(ok, n);
               }});
  k.push_back({"NarrowLength", true,
               [=](kernels::Level l) { g_sink = kernels::NarrowLength(l, ascii); },
               [=](kernels::Level l) { return std::to_string(kernels::NarrowLength(l, ascii)); }});
  k.push_back({"WideLength", true, [=](kernels::Level l) { g_sink = kernels::WideLength(l, wide); },
               [=](kernels::Level l) { return std::to_string(kernels::WideLength(l, wide)); }});
  k.push_back({"WidenAscii", false,
               [=](kernels::Level l) { kernels::WidenAscii(l, ascii, n, units->data()); },
               [=](kernels::Level l) {
                 kernels::WidenAscii(l, ascii, n, units->data());
                 return Bytes(units->data(), n);
               }});
  k.push_back({"NarrowAscii", false,
               [=](kernels::Level l) {
                 g_sink = kernels::NarrowAscii(l, wide, n / 2, text->data());
               },
               [=](kernels::Level l) {
                 const bool ok = kernels::NarrowAscii(l, wide, n / 2, text->data());
                 return std::to_string(ok) + Bytes(text->data(), n / 2);
               }});
  return k;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ratio[kernel][level] of one size.
std::vector<std::vector<double>> RunSize(const Size& s, const std::vector<kernels::Level>& levels,
                                         bool* mismatch) {
  Data d(s.bytes);
  std::vector<Kernel> ks = Kernels(d);
  std::vector<char> from(s.bytes, 1), to(s.bytes, 2);
  from.back() = 0;
  std::vector<std::vector<double>> ratios(ks.size(), std::vector<double>(levels.size()));
  for (size_t k = 0; k < ks.size(); ++k) {
    const Kernel& kernel = ks[k];
    const std::string expected = kernel.result(kernels::kScalar);
    for (kernels::Level level : levels) {
      if (kernel.result(level) != expected) {
        std::printf("MISMATCH: %s at %s, %s: not the scalar level's result\n", kernel.name,
                    LevelName(level), s.name);
        *mismatch = true;
      }
    }
    auto reference = [&] {
      if (kernel.againstStrlen) {
        g_sink = g_strlen(from.data());
      } else {
        g_memcpy(to.data(), from.data(), s.bytes);
      }
    };
    auto sample = [&](auto&& f) {
      const double start = Now();
      for (int r = 0; r < s.reps; ++r) f();
      return Now() - start;
    };
    std::vector<std::vector<double>> perRound(levels.size());
    for (int round = 0; round < s.rounds; ++round) {
      const double ref = sample(reference);
      for (size_t l = 0; l < levels.size(); ++l) {
        const kernels::Level level = levels[l];
        perRound[l].push_back(ref / sample([&] { kernel.run(level); }));
      }
    }
    for (size_t l = 0; l < levels.size(); ++l) ratios[k][l] = Median(perRound[l]);
  }
  return ratios;
}

struct Goal {
  const char* kernel;
  double atSize[4];  // 4 KiB, 64 KiB, 1 MiB, 64 MiB; 0: none
};

// The highest level's goals, x memcpy (x strlen for the length counts).
const Goal kGoals[] = {
    {"Base64Encode", {0.65, 0.65, 0.85, 0}},  {"Base64Decode", {0.45, 0.55, 0.9, 0}},
    {"HexEncode", {0.45, 0.5, 0.8, 0}},       {"HexDecode", {0.3, 0.35, 0.7, 0}},
    {"NarrowLength", {1.0, 1.0, 1.0, 1.0}},   {"WideLength", {1.0, 1.0, 1.0, 1.0}},
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::vector<kernels::Level> levels;
  for (int l = kernels::kScalar; l <= kernels::Detected(); ++l)
    levels.push_back(static_cast<kernels::Level>(l));
  const size_t sizes = quick ? 2 : sizeof kSizes / sizeof kSizes[0];
  std::printf("Highest level of this processor: %s. Each figure: median over the rounds of\n"
              "memcpy (length counts: strlen) of the same bytes / the kernel, in one run.\n",
              LevelName(kernels::Detected()));
  bool mismatch = false;
  std::vector<std::vector<std::vector<double>>> all;
  for (size_t s = 0; s < sizes; ++s) all.push_back(RunSize(kSizes[s], levels, &mismatch));

  Data names(64);
  const std::vector<Kernel> ks = Kernels(names);
  std::printf("\n%-18s %-7s", "kernel", "level");
  for (size_t s = 0; s < sizes; ++s) std::printf(" %8s", kSizes[s].name);
  std::printf("\n");
  for (size_t k = 0; k < ks.size(); ++k) {
    for (size_t l = 0; l < levels.size(); ++l) {
      std::printf("%-18s %-7s", ks[k].name, LevelName(levels[l]));
      for (size_t s = 0; s < sizes; ++s) std::printf(" %8.3f", all[s][k][l]);
      std::printf("\n");
    }
  }
  std::printf("\nGoals of the highest level (%s):\n", LevelName(levels.back()));
  for (const Goal& g : kGoals) {
    size_t k = 0;
    while (std::strcmp(ks[k].name, g.kernel) != 0) ++k;
    for (size_t s = 0; s < sizes; ++s) {
      if (g.atSize[s] == 0) continue;
      const double got = all[s][k][levels.size() - 1];
      std::printf("goal %-14s %-6s >= %.2f: %.3f %s\n", g.kernel, kSizes[s].name, g.atSize[s], got,
                  got >= g.atSize[s] ? "met" : "MISSED");
    }
  }
  if (mismatch) std::printf("\nFAILED: a level's result differs from the scalar level's\n");
  return mismatch ? 1 : 0;
}

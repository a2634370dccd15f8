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
// (strlen) of the same bytes. The reference copies the encoders' input
// bytes (n of them for every kernel but the length counts) into a block
// of its own and counts the narrow length count's own text. Inputs start
// on a page and outputs 2 KiB past one (see Block), the reference's too.
//
//   kernels_native [--quick | --lengths | SIZE...] [only=KERNEL,...]
//   (--quick: 4KiB 64KiB; SIZE: 1MiB...; default 4KiB 64KiB 1MiB 64MiB;
//   only= times the kernels named, e.g. only=Base64Encode,HexEncode;
//   --lengths the length counts alone, by default at every size)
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
#include "kernels_api.h"

namespace kernels = TCommon::kernels;

// The current build's kernels, and (when the script links one) an earlier
// build's, compiled in a namespace of their own.
const KernelApi kNowKernels = KORA_KERNEL_API(TCommon::kernels);
#ifdef KORA_BENCH_BASE
extern const KernelApi kBaseKernels;
#endif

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

struct Size {
  const char* name;
  size_t bytes;
  int reps;    // calls per timed sample
  int rounds;  // samples of each; the median ratio counts
  bool byDefault;
};

// The four sizes of the goals by default; the others when named.
// From 4 MiB on, the kernels and memcpy run from the last-level cache or
// memory, which the machine's other work shares: more rounds there.
const Size kSizes[] = {
    {"4KiB", 4u << 10, 256, 41, true},      {"16KiB", 16u << 10, 64, 41, false},
    {"32KiB", 32u << 10, 32, 41, false},    {"64KiB", 64u << 10, 16, 31, true},
    {"128KiB", 128u << 10, 8, 31, false},   {"256KiB", 256u << 10, 8, 31, false},  {"1MiB", 1u << 20, 2, 21, true},
    {"2MiB", 2u << 20, 1, 21, false},     {"4MiB", 4u << 20, 1, 31, false},
    {"8MiB", 8u << 20, 1, 21, false},     {"16MiB", 16u << 20, 1, 21, false},
    {"64MiB", 64u << 20, 1, 11, true},
};
constexpr size_t kGoalSizes = 4;
// A goal's figure by the size's place among the four default sizes.
int GoalPlace(size_t bytes) {
  const size_t goalSizes[kGoalSizes] = {4u << 10, 64u << 10, 1u << 20, 64u << 20};
  for (size_t i = 0; i < kGoalSizes; ++i)
    if (goalSizes[i] == bytes) return static_cast<int>(i);
  return -1;
}

// One kernel: run(level) is one call, which leaves in *last what it
// returned (decoders: the byte count, or ~0 for a refusal); output() is
// what the last call wrote, compared with the scalar level's.
struct Kernel {
  const char* name;
  bool againstStrlen;
  std::function<void(int)> run;
  std::function<std::string()> output;
  std::shared_ptr<size_t> last;
  std::string Result(int level) const {
    run(level);
    return std::to_string(*last) + ":" + output();
  }
};

template <typename T>
std::string Bytes(const T* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n * sizeof(T));
}

// n elements at `offset` bytes past a page boundary. Every input starts
// on a page and every output (the reference's too) 2 KiB past one, so
// that no loop's loads and stores alias by their low twelve address bits,
// whatever the allocator hands out.
template <typename T>
class Block {
 public:
  Block(size_t n, size_t offset) : raw_(n * sizeof(T) + offset + 2 * kPage) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw_.data());
    p_ = reinterpret_cast<T*>((base + kPage - 1) / kPage * kPage + offset);
  }
  T* data() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  static constexpr size_t kPage = 4096;
  std::vector<uint8_t> raw_;
  T* p_;
};
constexpr size_t kInput = 0, kOutput = 2048;

// The inputs of one size; Kernels() builds the decoders' inputs from them
// with the scalar loops and allocates the outputs, each once.
struct Data {
  explicit Data(size_t n)
      : n(n), b64Len((n + 2) / 3 * 4), hexLen(2 * n), bytes(n, kInput), ascii(n, kInput),
        wide(n / 2, kInput) {
    std::mt19937 rng(12345);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < n; ++i) ascii[i] = static_cast<char>(1 + rng() % 127);
    ascii[n - 1] = 0;  // n bytes with the terminator
    for (size_t i = 0; i < n / 2; ++i) wide[i] = static_cast<uint16_t>(1 + rng() % 127);
    wide[n / 2 - 1] = 0;
  }
  size_t n, b64Len, hexLen;
  Block<uint8_t> bytes;
  Block<char> ascii;     // n - 1 ASCII characters and a terminator
  Block<uint16_t> wide;  // n / 2 - 1 ASCII units and a terminator
};

std::vector<Kernel> Kernels(Data& d, const KernelApi& api) {
  // Inputs of the decoders, outputs of every kernel.
  auto b64A = std::make_shared<Block<uint8_t>>(d.b64Len + 1, kInput);
  auto b64W = std::make_shared<Block<uint16_t>>(d.b64Len + 1, kInput);
  auto hexA = std::make_shared<Block<char>>(d.hexLen + 1, kInput);
  auto hexW = std::make_shared<Block<uint16_t>>(d.hexLen + 1, kInput);
  kernels::Base64Encode(kernels::kScalar, d.bytes.data(), d.n,
                        reinterpret_cast<char*>(b64A->data()));
  kernels::Base64EncodeWide(kernels::kScalar, d.bytes.data(), d.n, b64W->data());
  kernels::HexEncode(kernels::kScalar, d.bytes.data(), d.n, hexA->data());
  kernels::HexEncodeWide(kernels::kScalar, d.bytes.data(), d.n, hexW->data());
  auto text = std::make_shared<Block<char>>(d.hexLen + 1, kOutput);
  auto units = std::make_shared<Block<uint16_t>>(d.hexLen + 1, kOutput);
  auto out = std::make_shared<Block<uint8_t>>(d.n, kOutput);
  const size_t b64Len = d.b64Len, hexLen = d.hexLen, n = d.n;
  const uint8_t* in = d.bytes.data();
  const char* ascii = d.ascii.data();
  const uint16_t* wide = d.wide.data();

  auto last = std::make_shared<size_t>(0);
  const size_t refused = ~size_t(0);
  auto textOf = [=](size_t chars) { return [=] { return Bytes(text->data(), chars); }; };
  auto unitsOf = [=](size_t count) { return [=] { return Bytes(units->data(), count); }; };
  auto decoded = [=] { return Bytes(out->data(), *last == refused ? 0 : *last); };
  std::vector<Kernel> k = {
      {"Base64Encode", false,
       [=, &api](int l) { api.base64Encode(l, in, n, text->data()); },
       textOf(b64Len + 1), last},
      {"Base64EncodeWide", false,
       [=, &api](int l) { api.base64EncodeWide(l, in, n, units->data()); },
       unitsOf(b64Len + 1), last},
      {"Base64Decode", false,
       [=, &api](int l) {
         size_t count = 0;
         const bool ok = api.base64Decode(l, b64A->data(), b64Len, out->data(), &count);
         *last = ok ? count : refused;
       },
       decoded, last},
      {"Base64DecodeWide", false,
       [=, &api](int l) {
         size_t count = 0;
         const bool ok = api.base64DecodeWide(l, b64W->data(), b64Len, out->data(), &count);
         *last = ok ? count : refused;
       },
       decoded, last},
      {"HexEncode", false, [=, &api](int l) { api.hexEncode(l, in, n, text->data()); },
       textOf(hexLen + 1), last},
      {"HexEncodeWide", false,
       [=, &api](int l) { api.hexEncodeWide(l, in, n, units->data()); },
       unitsOf(hexLen + 1), last},
      {"HexDecode", false,
       [=, &api](int l) {
         *last = api.hexDecode(l, hexA->data(), hexLen, out->data()) ? n : refused;
       },
       decoded, last},
      {"HexDecodeWide", false,
       [=, &api](int l) {
         *last = api.hexDecodeWide(l, hexW->data(), hexLen, out->data()) ? n : refused;
       },
       decoded, last},
      {"NarrowLength", true, [=, &api](int l) { *last = api.narrowLength(l, ascii); },
       [] { return std::string(); }, last},
      {"WideLength", true, [=, &api](int l) { *last = api.wideLength(l, wide); },
       [] { return std::string(); }, last},
      // The bounded counts with a bound past the terminator: the same work.
      {"NarrowLengthMax", true,
       [=, &api](int l) { *last = api.narrowLengthMax(l, ascii, n + 1); },
       [] { return std::string(); }, last},
      {"WideLengthMax", true,
       [=, &api](int l) { *last = api.wideLengthMax(l, wide, n / 2 + 1); },
       [] { return std::string(); }, last},
      {"WidenAscii", false,
       [=, &api](int l) { api.widenAscii(l, ascii, n, units->data()); },
       unitsOf(n), last},
      {"NarrowAscii", false,
       [=, &api](int l) { *last = api.narrowAscii(l, wide, n / 2, text->data()); },
       textOf(n / 2), last},
  };
  return k;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One column of the figures: a build's kernels at one level.
struct Variant {
  const char* build;  // "now" or "base"
  const KernelApi* api;
  int level;
};

// Kernels the run times ("only=NAME,NAME..."; empty: all).
std::string g_only;
// --lengths: the length counts alone, by default at every size (their
// loops change with the distance from the text's start).
bool g_lengthsOnly = false;
bool IsLengthCount(const char* name) { return std::strstr(name, "Length") != nullptr; }
bool Timed(const char* name) {
  if (g_lengthsOnly && !IsLengthCount(name)) return false;
  if (g_only.empty()) return true;
  const std::string list = "," + g_only + ",";
  return list.find("," + std::string(name) + ",") != std::string::npos;
}

// ratio[kernel][variant] of one size (0 for a kernel not timed).
std::vector<std::vector<double>> RunSize(const Size& s, const std::vector<Variant>& variants,
                                         bool* mismatch) {
  Data d(s.bytes);
  std::vector<std::vector<Kernel>> ks;  // [variant][kernel]
  for (const Variant& v : variants) ks.push_back(Kernels(d, *v.api));
  Block<uint8_t> to(s.bytes, kOutput);
  const size_t kernelCount = ks[0].size();
  std::vector<std::vector<double>> ratios(kernelCount, std::vector<double>(variants.size()));
  for (size_t k = 0; k < kernelCount; ++k) {
    if (!Timed(ks[0][k].name)) continue;
    const std::string expected = ks[0][k].Result(kernels::kScalar);
    for (size_t v = 0; v < variants.size(); ++v) {
      if (ks[v][k].Result(variants[v].level) != expected) {
        std::printf("MISMATCH: %s at %s (%s), %s: not the scalar level's result\n",
                    ks[v][k].name, variants[v].api->name(variants[v].level), variants[v].build,
                    s.name);
        *mismatch = true;
      }
    }
    // strlen is called the way the counts are, through a std::function that
    // takes the level, so that the harness's own call (a few nanoseconds, a
    // tenth of a 4 KiB count) weighs on both sides alike; the dispatcher's
    // choice of level stays on the counts' side.
    const std::function<void(kernels::Level)> countReference = [&](kernels::Level) {
      g_sink = g_strlen(d.ascii.data());
    };
    auto reference = [&] {
      if (ks[0][k].againstStrlen) {
        countReference(kernels::kScalar);
      } else {
        g_memcpy(to.data(), d.bytes.data(), s.bytes);
      }
    };
    auto sample = [&](auto&& f) {
      const double start = Now();
      for (int r = 0; r < s.reps; ++r) f();
      return Now() - start;
    };
    std::vector<std::vector<double>> perRound(variants.size());
    for (int round = 0; round < s.rounds; ++round) {
      const double ref = sample(reference);
      for (size_t v = 0; v < variants.size(); ++v) {
        const Kernel& kernel = ks[v][k];
        const int level = variants[v].level;
        perRound[v].push_back(ref / sample([&] { kernel.run(level); }));
      }
    }
    for (size_t v = 0; v < variants.size(); ++v) ratios[k][v] = Median(perRound[v]);
  }
  return ratios;
}

struct Goal {
  const char* kernel;
  int level;
  double atSize[4];  // 4 KiB, 64 KiB, 1 MiB, 64 MiB; 0: none
};

// Goals x memcpy (x strlen for the length counts).
const Goal kGoals[] = {
    {"Base64Encode", kernels::kAvx512, {0.70, 0.70, 0.90, 1.0}},
    {"HexEncode", kernels::kAvx512, {0.5, 0.5, 0.8, 0.8}},
    {"NarrowLength", kernels::kAvx512, {1.0, 1.0, 1.0, 1.0}},
    {"WideLength", kernels::kAvx512, {1.0, 1.0, 1.0, 1.0}},
};

// The loops whose speed must not fall against the earlier build, by level.
const char* const kUnchanged[] = {"Base64Decode", "Base64DecodeWide", "HexDecode",
                                  "HexDecodeWide"};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Size> sizes;
  int sizeArgs = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--lengths") == 0) {
      g_lengthsOnly = true;
      continue;
    }
    if (std::strncmp(argv[a], "only=", 5) == 0) {
      g_only = argv[a] + 5;
      continue;
    }
    ++sizeArgs;
    for (const Size& s : kSizes) {
      if (std::strcmp(argv[a], s.name) == 0 ||
          (std::strcmp(argv[a], "--quick") == 0 && s.byDefault && s.bytes <= (64u << 10)))
        sizes.push_back(s);
    }
  }
  if (sizeArgs == 0)
    for (const Size& s : kSizes)
      if (s.byDefault || g_lengthsOnly) sizes.push_back(s);
  if (sizes.empty()) {
    std::fprintf(stderr, "usage: kernels_native [--quick | --lengths | SIZE...], SIZE one of 4KiB 16KiB 32KiB 64KiB 128KiB 256KiB 1MiB "
                         "2MiB 4MiB 8MiB 16MiB 64MiB\n");
    return 2;
  }
  const int top = kernels::Detected();
  std::vector<Variant> variants;
  for (int l = kernels::kScalar; l <= top; ++l) variants.push_back({"now", &kNowKernels, l});
#ifdef KORA_BENCH_BASE
  // The earlier build at the vector levels that changed.
  for (int l = kernels::kAvx2; l <= top; ++l) variants.push_back({"base", &kBaseKernels, l});
#endif
  std::printf("Highest level of this processor: %s. Each figure: median over the rounds of\n"
              "memcpy (length counts: strlen) of the same bytes / the kernel, in one run.\n"
              "Rows \"base\": the earlier build the script linked beside this one.\n",
              kernels::Name(kernels::Detected()));
  bool mismatch = false;
  std::vector<std::vector<std::vector<double>>> all;  // [size][kernel][variant]
  for (const Size& size : sizes) all.push_back(RunSize(size, variants, &mismatch));

  Data names(64);
  const std::vector<Kernel> ks = Kernels(names, kNowKernels);
  std::printf("\n%-18s %-7s %-5s", "kernel", "level", "build");
  for (const Size& size : sizes) std::printf(" %8s", size.name);
  std::printf("\n");
  for (size_t k = 0; k < ks.size(); ++k) {
    if (!Timed(ks[k].name)) continue;
    for (size_t v = 0; v < variants.size(); ++v) {
      std::printf("%-18s %-7s %-5s", ks[k].name, kernels::Name(kernels::Level(variants[v].level)),
                  variants[v].build);
      for (size_t s = 0; s < sizes.size(); ++s) std::printf(" %8.3f", all[s][k][v]);
      std::printf("\n");
    }
  }
  auto kernelIndex = [&](const char* name) {
    size_t k = 0;
    while (std::strcmp(ks[k].name, name) != 0) ++k;
    return k;
  };
  auto variantIndex = [&](const char* build, int level) {
    for (size_t v = 0; v < variants.size(); ++v)
      if (std::strcmp(variants[v].build, build) == 0 && variants[v].level == level) return v;
    return variants.size();
  };
  std::printf("\nGoals (x memcpy; lengths x strlen):\n");
  for (const Goal& g : kGoals) {
    const size_t k = kernelIndex(g.kernel), v = variantIndex("now", g.level);
    if (!Timed(g.kernel)) continue;
    if (v == variants.size()) {
      std::printf("goal %-14s %-6s: not measured (this processor runs %s at most)\n", g.kernel,
                  kernels::Name(kernels::Level(g.level)), kernels::Name(kernels::Level(top)));
      continue;
    }
    for (size_t s = 0; s < sizes.size(); ++s) {
      const int at = GoalPlace(sizes[s].bytes);
      if (at < 0) continue;
      const double goal = g.atSize[at];
      if (goal == 0) continue;
      const double got = all[s][k][v];
      std::printf("goal %-14s %-6s %-6s >= %.2f: %.3f %s\n", g.kernel,
                  kernels::Name(kernels::Level(g.level)), sizes[s].name, goal, got,
                  got >= goal ? "met" : "MISSED");
    }
  }
  if (variantIndex("base", kernels::kAvx2) != variants.size()) {
    std::printf("\nThis build / the earlier one, same level (above 1: faster now):\n");
    std::printf("%-18s %-7s", "kernel", "level");
    for (const Size& size : sizes) std::printf(" %8s", size.name);
    std::printf("\n");
    for (size_t k = 0; k < ks.size(); ++k) {
      if (!Timed(ks[k].name)) continue;
      for (int l = kernels::kAvx2; l <= top; ++l) {
        const size_t now = variantIndex("now", l), base = variantIndex("base", l);
        std::printf("%-18s %-7s", ks[k].name, kernels::Name(kernels::Level(l)));
        bool unchanged = false;
        for (const char* name : kUnchanged) unchanged = unchanged || !std::strcmp(name, ks[k].name);
        bool fell = false;
        for (size_t s = 0; s < sizes.size(); ++s) {
          const double r = all[s][k][now] / all[s][k][base];
          fell = fell || r < 0.95;
          std::printf(" %8.3f", r);
        }
        std::printf("%s\n", unchanged && fell ? "  (slower by more than 5%)" : "");
      }
    }
  }
  if (mismatch) std::printf("\nFAILED: a level's result differs from the scalar level's\n");
  return mismatch ? 1 : 0;
}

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
// strlen is called the way the counts are, through a std::function that
// takes the level, so that the harness's own call (a few nanoseconds, a
// tenth of a 4 KiB count) weighs on both sides alike; the dispatcher's
// choice of level stays on the counts' side.
//
// --lengths times the length counts alone, at more sizes (from 4 KiB to
// 64 MiB, around each cache level), as their loops change with the
// distance from the text's start.
//
//   kernels_native [--quick | --lengths | SIZE...]   (--quick: 4KiB 64KiB;
//   SIZE: 1MiB...)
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

// --lengths: the length counts alone, at these sizes.
const Size kLengthSizes[] = {
    {"4KiB", 4u << 10, 256, 101},   {"16KiB", 16u << 10, 64, 101}, {"32KiB", 32u << 10, 32, 101},
    {"64KiB", 64u << 10, 16, 101},  {"128KiB", 128u << 10, 8, 61}, {"256KiB", 256u << 10, 4, 61},
    {"1MiB", 1u << 20, 2, 41},      {"8MiB", 8u << 20, 1, 15},     {"64MiB", 64u << 20, 1, 9},
};
bool g_lengthsOnly = false;

// One kernel: run(level) is one call, which leaves in *last what it
// returned (decoders: the byte count, or ~0 for a refusal); output() is
// what the last call wrote, compared with the scalar level's.
struct Kernel {
  const char* name;
  bool againstStrlen;
  std::function<void(kernels::Level)> run;
  std::function<std::string()> output;
  std::shared_ptr<size_t> last;
  std::string Result(kernels::Level level) const {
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

std::vector<Kernel> Kernels(Data& d) {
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
       [=](kernels::Level l) { kernels::Base64Encode(l, in, n, text->data()); },
       textOf(b64Len + 1), last},
      {"Base64EncodeWide", false,
       [=](kernels::Level l) { kernels::Base64EncodeWide(l, in, n, units->data()); },
       unitsOf(b64Len + 1), last},
      {"Base64Decode", false,
       [=](kernels::Level l) {
         size_t count = 0;
         const bool ok = kernels::Base64Decode(l, b64A->data(), b64Len, out->data(), &count);
         *last = ok ? count : refused;
       },
       decoded, last},
      {"Base64DecodeWide", false,
       [=](kernels::Level l) {
         size_t count = 0;
         const bool ok = kernels::Base64DecodeWide(l, b64W->data(), b64Len, out->data(), &count);
         *last = ok ? count : refused;
       },
       decoded, last},
      {"HexEncode", false, [=](kernels::Level l) { kernels::HexEncode(l, in, n, text->data()); },
       textOf(hexLen + 1), last},
      {"HexEncodeWide", false,
       [=](kernels::Level l) { kernels::HexEncodeWide(l, in, n, units->data()); },
       unitsOf(hexLen + 1), last},
      {"HexDecode", false,
       [=](kernels::Level l) {
         *last = kernels::HexDecode(l, hexA->data(), hexLen, out->data()) ? n : refused;
       },
       decoded, last},
      {"HexDecodeWide", false,
       [=](kernels::Level l) {
         *last = kernels::HexDecodeWide(l, hexW->data(), hexLen, out->data()) ? n : refused;
       },
       decoded, last},
      {"NarrowLength", true, [=](kernels::Level l) { *last = kernels::NarrowLength(l, ascii); },
       [] { return std::string(); }, last},
      {"WideLength", true, [=](kernels::Level l) { *last = kernels::WideLength(l, wide); },
       [] { return std::string(); }, last},
      // The bounded counts with a bound past the terminator: the same work.
      {"NarrowLengthMax", true,
       [=](kernels::Level l) { *last = kernels::NarrowLength(l, ascii, n + 1); },
       [] { return std::string(); }, last},
      {"WideLengthMax", true,
       [=](kernels::Level l) { *last = kernels::WideLength(l, wide, n / 2 + 1); },
       [] { return std::string(); }, last},
      {"WidenAscii", false,
       [=](kernels::Level l) { kernels::WidenAscii(l, ascii, n, units->data()); },
       unitsOf(n), last},
      {"NarrowAscii", false,
       [=](kernels::Level l) { *last = kernels::NarrowAscii(l, wide, n / 2, text->data()); },
       textOf(n / 2), last},
  };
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
  Block<uint8_t> to(s.bytes, kOutput);
  std::vector<std::vector<double>> ratios(ks.size(), std::vector<double>(levels.size()));
  for (size_t k = 0; k < ks.size(); ++k) {
    const Kernel& kernel = ks[k];
    if (g_lengthsOnly && !kernel.againstStrlen) continue;
    const std::string expected = kernel.Result(kernels::kScalar);
    for (kernels::Level level : levels) {
      if (kernel.Result(level) != expected) {
        std::printf("MISMATCH: %s at %s, %s: not the scalar level's result\n", kernel.name,
                    kernels::Name(level), s.name);
        *mismatch = true;
      }
    }
    const std::function<void(kernels::Level)> countReference = [&](kernels::Level) {
      g_sink = g_strlen(d.ascii.data());
    };
    auto reference = [&] {
      if (kernel.againstStrlen) {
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
  std::vector<Size> sizes;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--lengths") == 0) {
      g_lengthsOnly = true;
      if (argc == 2) sizes.assign(std::begin(kLengthSizes), std::end(kLengthSizes));
      continue;
    }
    for (const Size& s : g_lengthsOnly ? std::vector<Size>(std::begin(kLengthSizes),
                                                           std::end(kLengthSizes))
                                       : std::vector<Size>(std::begin(kSizes), std::end(kSizes))) {
      if (std::strcmp(argv[a], s.name) == 0 ||
          (std::strcmp(argv[a], "--quick") == 0 && s.bytes <= (64u << 10)))
        sizes.push_back(s);
    }
  }
  if (argc == 1) sizes.assign(std::begin(kSizes), std::end(kSizes));
  if (sizes.empty()) {
    std::fprintf(stderr,
                 "usage: kernels_native [--quick | 4KiB 64KiB 1MiB 64MiB | --lengths [SIZE...]]\n");
    return 2;
  }
  std::vector<kernels::Level> levels;
  for (int l = kernels::kScalar; l <= kernels::Detected(); ++l)
    levels.push_back(static_cast<kernels::Level>(l));
  std::printf("Highest level of this processor: %s. Each figure: median over the rounds of\n"
              "memcpy (length counts: strlen) of the same bytes / the kernel, in one run.\n",
              kernels::Name(kernels::Detected()));
  bool mismatch = false;
  std::vector<std::vector<std::vector<double>>> all;
  for (const Size& size : sizes) all.push_back(RunSize(size, levels, &mismatch));

  Data names(64);
  const std::vector<Kernel> ks = Kernels(names);
  std::printf("\n%-18s %-7s", "kernel", "level");
  for (const Size& size : sizes) std::printf(" %8s", size.name);
  std::printf("\n");
  for (size_t k = 0; k < ks.size(); ++k) {
    if (g_lengthsOnly && !ks[k].againstStrlen) continue;
    for (size_t l = 0; l < levels.size(); ++l) {
      std::printf("%-18s %-7s", ks[k].name, kernels::Name(levels[l]));
      for (size_t s = 0; s < sizes.size(); ++s) std::printf(" %8.3f", all[s][k][l]);
      std::printf("\n");
    }
  }
  std::printf("\nGoals of the highest level (%s):\n", kernels::Name(levels.back()));
  for (const Goal& g : kGoals) {
    size_t k = 0;
    while (std::strcmp(ks[k].name, g.kernel) != 0) ++k;
    if (g_lengthsOnly && !ks[k].againstStrlen) continue;
    for (size_t s = 0; s < sizes.size(); ++s) {
      size_t at = 0;  // the size's place in kSizes
      while (at < 4 && kSizes[at].bytes != sizes[s].bytes) ++at;
      if (at == 4) continue;  // a size of --lengths alone: no goal
      const double goal = g.atSize[at];
      if (goal == 0) continue;
      const double got = all[s][k][levels.size() - 1];
      std::printf("goal %-14s %-6s >= %.2f: %.3f %s\n", g.kernel, sizes[s].name, goal, got,
                  got >= goal ? "met" : "MISSED");
    }
  }
  if (mismatch) std::printf("\nFAILED: a level's result differs from the scalar level's\n");
  return mismatch ? 1 : 0;
}

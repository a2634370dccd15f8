// How TBuffer's decoders read a text, timed side by side in one run against
// the static build (which lets this program choose the way):
//   "chosen"      the decoders as shipped: counted first up to a size, read
//                 once above it;
//   "count first" every text counted whole, then decoded;
//   "read once"   every text longer than one 64 KiB window counted a window
//                 at a time and each window decoded while it is in the
//                 cache;
//   "again"       the count-first way once more (the spread of the same
//                 work on this machine).
// Each line is a ratio of medians over many rounds; above 1.0 the first
// way named is faster. At 64 KiB each decoder is also set against its
// fresh-block limit: malloc of its output size, one write per 4 KiB page,
// free (1.0 = the decoder costs no more than getting its output block).
//   KORA_BENCH_QUICK=1  fewer rounds
#include <korautils.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "internal/windowed_decode.h"

using TCommon::TBuffer;
namespace windowed = TCommon::windowed;

namespace {

// kAgain is the count-first way once more: its ratio to the first is the
// spread of the same work on this machine.
enum Way { kChosen, kCountFirst, kReadOnce, kAgain, kWays };
const char* const kWayNames[kWays] = {"chosen", "count first", "read once", "again"};

void SetWay(Way way) {
  if (way == kChosen) windowed::g_countFirstUnits = windowed::kCountFirstUnits;
  if (way == kCountFirst || way == kAgain) windowed::g_countFirstUnits = SIZE_MAX;
  if (way == kReadOnce) windowed::g_countFirstUnits = 0;
}

struct Texts {
  std::string b64, hex;
  std::wstring wb64, whex;
};

struct Decoder {
  const char* name;
  int (*decode)(TBuffer&, const Texts&);
};

const Decoder kDecoders[] = {
    {"Base64Decode(char*)",
     [](TBuffer& b, const Texts& t) { return b.Base64Decode(t.b64.c_str()); }},
    {"Base64Decode(wchar_t*)",
     [](TBuffer& b, const Texts& t) { return b.Base64Decode(t.wb64.c_str()); }},
    {"HexDecode(char*)", [](TBuffer& b, const Texts& t) { return b.HexDecode(t.hex.c_str()); }},
    {"HexDecode(wchar_t*)", [](TBuffer& b, const Texts& t) { return b.HexDecode(t.whex.c_str()); }},
};

// Runs every piece once per round, in an order shuffled afresh each round
// (so that no piece always follows the same one), and keeps each one's
// times.
std::vector<std::vector<double>> Rounds(const std::vector<std::function<void()>>& pieces,
                                        int rounds) {
  std::vector<std::vector<double>> times(pieces.size());
  for (const auto& p : pieces) p();  // warm-up
  std::vector<size_t> order(pieces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  unsigned x = 0x2545F491u;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = order.size() - 1; i > 0; --i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::swap(order[i], order[x % (i + 1)]);
    }
    for (size_t i : order) times[i].push_back(bench::Time(pieces[i]));
  }
  return times;
}

double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0.0);
  return bench::Median(r);
}

void Run(size_t bytes, bool quick) {
  const std::vector<unsigned char> src = bench::RandomBytes(bytes);
  TBuffer enc(src.data(), static_cast<unsigned long>(bytes));
  Texts t;
  t.b64 = enc.Base64EncodeA();
  t.wb64 = enc.Base64Encode();
  t.hex = enc.HexEncodeA();
  t.whex = enc.HexEncode();
  // Calls per timed piece: about 8 MiB of text, at least one.
  const int repeat = static_cast<int>(std::max<size_t>(1, (size_t(8) << 20) / (bytes * 2)));
  const int rounds = quick ? 7 : bytes > (size_t(8) << 20) ? 15 : 61;
  char size[32];
  if (bytes % 1024 == 0)
    std::snprintf(size, sizeof size, bytes >= (1u << 20) ? "%zuMiB" : "%zuKiB",
                  bytes >= (1u << 20) ? bytes >> 20 : bytes >> 10);
  else
    std::snprintf(size, sizeof size, "%zuB", bytes);
  for (const Decoder& d : kDecoders) {
    TBuffer out;
    std::vector<std::function<void()>> pieces;
    for (int w = 0; w < kWays; ++w) {
      pieces.push_back([&, w] {
        SetWay(static_cast<Way>(w));
        for (int r = 0; r < repeat; ++r) bench::Keep(d.decode(out, t));
      });
    }
    pieces.push_back([&] {
      for (int r = 0; r < repeat; ++r) bench::FreshBlock(bytes);
    });
    const auto times = Rounds(pieces, rounds);
    SetWay(kChosen);
    char name[96];
    std::snprintf(name, sizeof name, "%s %s chosen", d.name, size);
    bench::Print(name, MedianRatio(times[kCountFirst], times[kChosen]), "x count first");
    std::snprintf(name, sizeof name, "%s %s read once", d.name, size);
    bench::Print(name, MedianRatio(times[kCountFirst], times[kReadOnce]), "x count first");
    std::snprintf(name, sizeof name, "%s %s count first again", d.name, size);
    bench::Print(name, MedianRatio(times[kCountFirst], times[kAgain]), "x count first");
    if (bytes == 65536 || std::getenv("KORA_BENCH_LIMITS")) {
      std::snprintf(name, sizeof name, "%s %s chosen vs limit", d.name, size);
      bench::Print(name, MedianRatio(times[kWays], times[kChosen]), "x its fresh-block limit");
      std::snprintf(name, sizeof name, "%s %s count first vs limit", d.name, size);
      bench::Print(name, MedianRatio(times[kWays], times[kCountFirst]), "x its fresh-block limit");
    }
    if (std::getenv("KORA_BENCH_TIMES")) {
      std::printf("    us per call:");
      for (int w = 0; w < kWays; ++w)
        std::printf(" %s %.1f", kWayNames[w], bench::Median(times[w]) * 1e6 / repeat);
      std::printf(" limit %.1f\n", bench::Median(times[kWays]) * 1e6 / repeat);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = std::getenv("KORA_BENCH_QUICK") != nullptr;
  std::vector<size_t> sizes = {4u << 10,  16u << 10,  48000,     64u << 10, 100000,
                               128u << 10, 256u << 10, 512u << 10, 768u << 10, 1u << 20,
                               2u << 20,  4u << 20,   16u << 20, 64u << 20};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 0));
  }
  std::printf("decoded bytes per call; text counted first up to %zu units\n",
              windowed::kCountFirstUnits);
  for (size_t bytes : sizes) Run(bytes, quick);
  return 0;
}

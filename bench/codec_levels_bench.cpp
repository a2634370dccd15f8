// Codec and string speed at every SIMD level, in one run.
//
// For 4 KiB, 64 KiB, 1 MiB, 8 MiB and 64 MiB of bytes, each TBuffer codec
// is called through its public interface at every level this processor
// runs (kernels::ForceLevel, from the library's static build), beside:
//   - memcpy of the same number of bytes into a block already in use;
//   - the fresh-block limit of the call: malloc of the block the call must
//     hand back (the text an encoder returns, the bytes a decoder keeps),
//     memcpy of that many bytes into it from a block already in use, and
//     free of the block it replaces (the previous call's). A call that
//     allocates its result cannot beat it by much.
// Every figure is the best of many rounds, the pieces of work of one size
// taking turns within each round. Throughput counts the buffer's bytes
// (the encoder's input, the decoder's output) per second.
//
// Then 100,000 single-character TString appends at every level against
// std::wstring doing the same.
//
// The figures also go to a CSV file: the first argument, or
// codec_levels_<arch>.csv in the current folder.
#include <korautils.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "internal/kernels.h"

namespace kernels = TCommon::kernels;
using TCommon::TBuffer;
using TCommon::TString;

namespace {

#if defined(_WIN64)
const char kArch[] = "x86_64";
#else
const char kArch[] = "i686";
#endif

std::vector<kernels::Level> Levels() {
  std::vector<kernels::Level> levels;
  for (int l = kernels::kScalar; l <= kernels::Detected(); ++l)
    levels.push_back(static_cast<kernels::Level>(l));
  return levels;
}

struct Size {
  const char* name;
  size_t bytes;
  int reps;    // calls per timed sample, so that a sample lasts long enough
  int rounds;  // samples of each piece of work; the best one counts
};

const Size kSizes[] = {
    {"4KiB", 4u << 10, 512, 25},  {"64KiB", 64u << 10, 32, 25}, {"1MiB", 1u << 20, 2, 15},
    {"8MiB", 8u << 20, 1, 9},     {"64MiB", 64u << 20, 1, 5},
};

// Best time of one call of a piece of work over all its samples.
struct Best {
  double seconds = 1e300;
  void Add(double s, int reps) {
    if (s / reps < seconds) seconds = s / reps;
  }
};

template <typename F>
void Sample(Best& best, int reps, F&& f) {
  const double start = bench::Now();
  for (int r = 0; r < reps; ++r) f();
  best.Add(bench::Now() - start, reps);
}

// FNV-1a of a call's result (its success, then its bytes): the levels'
// results are compared by this, so that no copy of a 256 MiB text is kept.
uint64_t Digest(int ok, const void* p, size_t n) {
  uint64_t h = 1469598103934665603ull ^ static_cast<unsigned>(ok);
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h ^ n;
}

// One codec as a caller uses it: call() is one timed call; result() makes
// one call and digests what it left, compared across levels before
// anything is timed.
struct Codec {
  const char* name;
  const char* narrow;  // for a wide form: the narrow form it is held against
  size_t outBytes;     // bytes of the block the call must hand back
  std::function<void()> call;
  std::function<uint64_t()> result;
};

FILE* g_csv = nullptr;

// A ratio, or an empty field where it does not apply (a negative value).
std::string Field(double value) {
  if (value < 0) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// One row: arch, size in bytes (appends: their count), series, level,
// seconds per call, MB/s of the buffer's bytes, then the ratios.
void CsvRow(size_t size, const std::string& series, const char* level, double seconds,
            double vsMemcpy, double vsLimit, double vsScalar, double vsWstring = -1) {
  std::fprintf(g_csv, "%s,%zu,%s,%s,%.9g,%.6g,%s,%s,%s,%s\n", kArch, size, series.c_str(), level,
               seconds, static_cast<double>(size) / seconds / 1e6, Field(vsMemcpy).c_str(),
               Field(vsLimit).c_str(), Field(vsScalar).c_str(), Field(vsWstring).c_str());
}

// A TBuffer whose text cache can be let go between the codecs' turns, so
// that only one codec's large blocks exist at a time.
struct Buffer : TBuffer {
  using TBuffer::TBuffer;
  void DropCache() { ResetCache(); }
};

double Gbps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e9; }

void RunSize(const Size& s) {
  const std::vector<kernels::Level> levels = Levels();
  const std::vector<unsigned char> data = bench::RandomBytes(s.bytes);
  std::vector<unsigned char> copyTo(s.bytes, 1);

  Buffer enc(data.data(), static_cast<unsigned long>(s.bytes));
  Buffer dec;
  std::string b64A, hexA;
  std::wstring b64W, hexW;

  const size_t b64Len = (s.bytes + 2) / 3 * 4;
  const size_t hexLen = 2 * s.bytes;
  auto textA = [](const char* p) { return Digest(p != nullptr, p, p ? std::strlen(p) : 0); };
  auto textW = [](const wchar_t* p) {
    return Digest(p != nullptr, p, p ? wcslen(p) * sizeof(wchar_t) : 0);
  };
  auto bytes = [&dec](int ok) { return Digest(ok, dec.GetData(), dec.GetLength()); };

  std::vector<Codec> codecs = {
      {"Base64EncodeA", nullptr, b64Len + 1, [&] { bench::Keep(enc.Base64EncodeA()); },
       [&] { return textA(enc.Base64EncodeA()); }},
      {"Base64Encode", "Base64EncodeA", 2 * (b64Len + 1), [&] { bench::Keep(enc.Base64Encode()); },
       [&] { return textW(enc.Base64Encode()); }},
      {"Base64Decode(char*)", nullptr, s.bytes, [&] { bench::Keep(dec.Base64Decode(b64A.c_str())); },
       [&] { return bytes(dec.Base64Decode(b64A.c_str())); }},
      {"Base64Decode(wchar_t*)", "Base64Decode(char*)", s.bytes,
       [&] { bench::Keep(dec.Base64Decode(b64W.c_str())); },
       [&] { return bytes(dec.Base64Decode(b64W.c_str())); }},
      {"HexEncodeA", nullptr, hexLen + 1, [&] { bench::Keep(enc.HexEncodeA()); },
       [&] { return textA(enc.HexEncodeA()); }},
      {"HexEncode", "HexEncodeA", 2 * (hexLen + 1), [&] { bench::Keep(enc.HexEncode()); },
       [&] { return textW(enc.HexEncode()); }},
      {"HexDecode(char*)", nullptr, s.bytes, [&] { bench::Keep(dec.HexDecode(hexA.c_str())); },
       [&] { return bytes(dec.HexDecode(hexA.c_str())); }},
      {"HexDecode(wchar_t*)", "HexDecode(char*)", s.bytes,
       [&] { bench::Keep(dec.HexDecode(hexW.c_str())); },
       [&] { return bytes(dec.HexDecode(hexW.c_str())); }},
  };

  Best copy;
  auto copyOnce = [&] {
    std::memcpy(copyTo.data(), data.data(), s.bytes);
    bench::Keep(copyTo[0]);
  };
  std::vector<double> levelSeconds(codecs.size() * levels.size());
  std::vector<double> limitSeconds(codecs.size());

  for (size_t c = 0; c < codecs.size(); ++c) {
    Codec& codec = codecs[c];
    // Only the input this codec reads and its own results exist while it
    // is timed (64 MiB of bytes as wide hexadecimal text is 256 MiB, and
    // i686 has 2 GiB of address space).
    kernels::ForceLevel(kernels::kScalar);
    b64A.clear(), hexA.clear(), b64W.clear(), hexW.clear();
    b64A.shrink_to_fit(), hexA.shrink_to_fit(), b64W.shrink_to_fit(), hexW.shrink_to_fit();
    if (std::strstr(codec.name, "Base64Decode(char")) b64A = enc.Base64EncodeA();
    if (std::strstr(codec.name, "Base64Decode(wchar")) b64W = enc.Base64Encode();
    if (std::strstr(codec.name, "HexDecode(char")) hexA = enc.HexEncodeA();
    if (std::strstr(codec.name, "HexDecode(wchar")) hexW = enc.HexEncode();
    enc.DropCache();
    dec.Attach(nullptr, 0);

    // Every level gives the scalar result.
    const uint64_t expected = codec.result();
    for (kernels::Level level : levels) {
      kernels::ForceLevel(level);
      if (codec.result() != expected) {
        std::printf("MISMATCH: %s at %s differs from the scalar result (%s)\n", codec.name,
                    kernels::Name(level), s.name);
        std::exit(1);
      }
    }

    Best limit;
    std::vector<Best> at(levels.size());
    // As the codec's result replaces the one before it, the limit's block
    // replaces its own previous block: new block, copy (from the buffer's
    // bytes, over and over for a result larger than they are), old block
    // freed; the sample's last block is freed inside the sample.
    auto limitSample = [&] {
      void* held = nullptr;
      const double start = bench::Now();
      for (int r = 0; r < s.reps; ++r) {
        unsigned char* p = static_cast<unsigned char*>(std::malloc(codec.outBytes));
        if (!p) {
          std::printf("out of memory for a block of %zu bytes\n", codec.outBytes);
          std::exit(1);
        }
        for (size_t at = 0; at < codec.outBytes; at += s.bytes)
          std::memcpy(p + at, data.data(), std::min(s.bytes, codec.outBytes - at));
        bench::Keep(p);
        std::free(held);
        held = p;
      }
      std::free(held);
      limit.Add(bench::Now() - start, s.reps);
    };
    for (int round = 0; round < s.rounds; ++round) {
      Sample(copy, s.reps, copyOnce);
      limitSample();
      for (size_t l = 0; l < levels.size(); ++l) {
        kernels::ForceLevel(levels[l]);
        Sample(at[l], s.reps, codec.call);
      }
    }
    limitSeconds[c] = limit.seconds;
    for (size_t l = 0; l < levels.size(); ++l) levelSeconds[c * levels.size() + l] = at[l].seconds;
  }
  kernels::ForceLevel(kernels::Detected());
  enc.Attach(nullptr, 0);
  dec.Attach(nullptr, 0);

  std::printf("\n== %s (%zu bytes): memcpy %.2f GB/s\n", s.name, s.bytes, Gbps(s.bytes, copy.seconds));
  std::printf("%-24s %-7s %8s %9s %8s %9s %11s\n", "codec", "level", "GB/s", "x memcpy", "x limit",
              "x scalar", "limit GB/s");
  CsvRow(s.bytes, "memcpy", "-", copy.seconds, 1.0, -1, -1);
  const size_t top = levels.size() - 1;
  for (size_t c = 0; c < codecs.size(); ++c) {
    const Codec& codec = codecs[c];
    const double* t = &levelSeconds[c * levels.size()];
    CsvRow(s.bytes, std::string("limit ") + codec.name, "-", limitSeconds[c],
           copy.seconds / limitSeconds[c], 1.0, -1);
    for (size_t l = 0; l < levels.size(); ++l) {
      const double vsMemcpy = copy.seconds / t[l];
      const double vsLimit = limitSeconds[c] / t[l];
      const double vsScalar = t[0] / t[l];
      std::printf("%-24s %-7s %8.3f %9.3f %8.3f %9.2f %11.3f\n", codec.name,
                  kernels::Name(levels[l]), Gbps(s.bytes, t[l]), vsMemcpy, vsLimit, vsScalar,
                  Gbps(s.bytes, limitSeconds[c]));
      CsvRow(s.bytes, codec.name, kernels::Name(levels[l]), t[l], vsMemcpy, vsLimit, vsScalar);
    }
    if (codec.narrow) {
      for (size_t n = 0; n < codecs.size(); ++n) {
        if (std::strcmp(codecs[n].name, codec.narrow) != 0) continue;
        const double ratio = levelSeconds[n * levels.size() + top] / t[top];
        std::printf("%-24s %-7s %8.3f x the throughput of %s\n", codec.name,
                    kernels::Name(levels[top]), ratio, codec.narrow);
      }
    }
  }
  std::fflush(g_csv);
  std::fflush(stdout);
}

// 100,000 single-character appends at every level, against std::wstring.
void Appends() {
  const int kCount = 100000;
  const int kRounds = 5;
  const std::vector<kernels::Level> levels = Levels();
  std::vector<Best> at(levels.size());
  Best wstring;
  size_t tLength = 0, wLength = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t l = 0; l < levels.size(); ++l) {
      kernels::ForceLevel(levels[l]);
      Sample(at[l], 1, [&] {
        TString s;
        for (int i = 0; i < kCount; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
        tLength = static_cast<size_t>(s.GetLength());
        bench::Keep(s);
      });
    }
    Sample(wstring, 1, [&] {
      std::wstring s;
      for (int i = 0; i < kCount; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
      wLength = s.size();
      bench::Keep(s);
    });
  }
  kernels::ForceLevel(kernels::Detected());
  if (tLength != static_cast<size_t>(kCount) || wLength != static_cast<size_t>(kCount))
    std::printf("MISMATCH: append lengths %zu and %zu\n", tLength, wLength);

  std::printf("\n== TString: %d single-character appends\n", kCount);
  std::printf("%-24s %-7s %10s %12s %11s\n", "string", "level", "ms", "x scalar", "x wstring");
  for (size_t l = 0; l < levels.size(); ++l) {
    const double vsScalar = at[0].seconds / at[l].seconds;
    const double vsW = at[l].seconds / wstring.seconds;
    std::printf("%-24s %-7s %10.3f %11.2fx %10.0fx slower\n", "TString", kernels::Name(levels[l]),
                at[l].seconds * 1e3, vsScalar, vsW);
    // x_wstring: std::wstring's speed as a multiple of this one (above 1:
    // TString slower).
    CsvRow(kCount, "TString appends", kernels::Name(levels[l]), at[l].seconds, -1, -1, vsScalar,
           vsW);
  }
  std::printf("%-24s %-7s %10.3f\n", "std::wstring", "-", wstring.seconds * 1e3);
  CsvRow(kCount, "std::wstring appends", "-", wstring.seconds, -1, -1, -1, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string csv = argc > 1 ? argv[1] : std::string("codec_levels_") + kArch + ".csv";
  g_csv = std::fopen(csv.c_str(), "w");
  if (!g_csv) {
    std::printf("cannot write %s\n", csv.c_str());
    return 1;
  }
  std::fprintf(g_csv, "arch,size,series,level,seconds,mb_per_s,x_memcpy,x_limit,x_scalar,x_wstring\n");
  std::printf("codec levels (%s): this processor runs up to %s\n", kArch,
              kernels::Name(kernels::Detected()));
  // KORA_BENCH_SIZES="4KiB 1MiB" runs only those sizes.
  const char* only = std::getenv("KORA_BENCH_SIZES");
  for (const Size& s : kSizes) {
    const std::string padded = std::string(" ") + (only ? only : "") + " ";
    if (!only || padded.find(std::string(" ") + s.name + " ") != std::string::npos) RunSize(s);
  }
  Appends();
  std::fclose(g_csv);
  std::printf("\nfigures written to %s\n", csv.c_str());
  return 0;
}

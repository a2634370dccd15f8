// Throughput of the TBuffer codecs, each as a fraction of memcpy of the
// buffer's bytes (into a block already in use) measured in the same run
// (1.0 = as fast as memcpy), beside the system's CryptBinaryToStringA /
// CryptStringToBinaryA doing the same work.
//
// Every codec call allocates its output block afresh, and a large fresh
// block costs the operating system a page fault per page. The "ceiling"
// line after each codec times just that (malloc of the codec's output size,
// one write per 4 KiB page, free): no codec that allocates per call can beat
// it, however fast its loop. The "vs limit" lines time each codec, wide
// and narrow, directly against that ceiling for its own output size; the
// "read once" lines time a long text's decode against the same text
// counted first and then decoded.
//
// KORA_BENCH_DLLS="name=path.dll,name=path.dll,...": instead, the four
// decoders of each named build of the library, loaded side by side in this
// process, on the same texts: per call, best and median of many rounds, each
// round timing every build in turn (KORA_BENCH_SIZES: decoded bytes, comma
// separated, in place of the default list; KORA_BENCH_ROUNDS: rounds). The
// builds are found by their GNU-mangled names: mingw builds of the library
// only (a Microsoft-dialect build of this program says so and stops).
#include <korautils.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"

using TCommon::TBuffer;

namespace {

struct Case {
  const char* size;       // "64MiB" or "1KiB"
  size_t bytes;           // bytes of the buffer
  int repeat;             // calls per timed piece of work
};

void Line(const Case& c, const char* what, double value, const char* meaning) {
  char name[96];
  std::snprintf(name, sizeof name, "tbuffer %s %s", what, c.size);
  bench::Print(name, value, meaning);
}

// Times f against memcpy of the case's bytes; prints the fraction.
template <typename F>
double VersusMemcpy(const Case& c, const char* what, const std::vector<unsigned char>& src,
                    std::vector<unsigned char>& dst, F&& f) {
  auto copy = [&] {
    for (int r = 0; r < c.repeat; ++r) {
      std::memcpy(dst.data(), src.data(), c.bytes);
      bench::Keep(dst[r % c.bytes]);
    }
  };
  auto work = [&] {
    for (int r = 0; r < c.repeat; ++r) f();
  };
  const bench::Result res = bench::Compare(copy, work, c.bytes > 1 << 20 ? 5 : 9);
  Line(c, what, res.ratio, "x memcpy throughput");
  if (std::getenv("KORA_BENCH_TIMES"))
    std::printf("    memcpy %.6f s, work %.6f s\n", res.secondsA, res.secondsB);
  return res.ratio;
}

// The allocation ceiling for an output block of `size` bytes.
void Ceiling(const Case& c, const char* what, size_t size, const std::vector<unsigned char>& src,
             std::vector<unsigned char>& dst) {
  char name[64];
  std::snprintf(name, sizeof name, "ceiling %s", what);
  VersusMemcpy(c, name, src, dst, [&] { bench::FreshBlock(size); });
}

// The codec against its fresh-block limit, side by side: the ceiling's
// time over the codec's (1.0 = the codec costs no more than getting its
// output block).
template <typename F>
void VersusLimit(const Case& c, const char* what, size_t size, F&& f) {
  auto limit = [&] {
    for (int r = 0; r < c.repeat; ++r) bench::FreshBlock(size);
  };
  auto work = [&] {
    for (int r = 0; r < c.repeat; ++r) f();
  };
  const bench::Result res = bench::Compare(limit, work, c.bytes > 1 << 20 ? 7 : 11);
  char name[64];
  std::snprintf(name, sizeof name, "%s vs limit", what);
  Line(c, name, res.ratio, "x its fresh-block limit");
  if (std::getenv("KORA_BENCH_TIMES"))
    std::printf("    limit %.6f s, codec %.6f s\n", res.secondsA, res.secondsB);
}

// The system's encoder, as a caller would use it: size, allocate, encode.
bool SystemEncode(const std::vector<unsigned char>& src, DWORD flags) {
  const DWORD n = static_cast<DWORD>(src.size());
  DWORD len = 0;
  if (!CryptBinaryToStringA(src.data(), n, flags, nullptr, &len)) return false;
  char* out = static_cast<char*>(std::malloc(len));
  const bool ok = out && CryptBinaryToStringA(src.data(), n, flags, out, &len);
  bench::Keep(out);
  std::free(out);
  return ok;
}

// The system's decoder, likewise.
bool SystemDecode(const std::string& text, DWORD flags) {
  DWORD len = 0;
  if (!CryptStringToBinaryA(text.c_str(), 0, flags, nullptr, &len, nullptr, nullptr)) return false;
  BYTE* out = static_cast<BYTE*>(std::malloc(len ? len : 1));
  const bool ok = out && CryptStringToBinaryA(text.c_str(), 0, flags, out, &len, nullptr, nullptr);
  bench::Keep(out);
  std::free(out);
  return ok;
}

// Times the system's codec when it handles this work at all.
template <typename F>
void SystemLine(const Case& c, const char* what, const std::vector<unsigned char>& src,
                std::vector<unsigned char>& dst, F&& once) {
  if (once()) {
    VersusMemcpy(c, what, src, dst, once);
  } else {
    std::printf("bench tbuffer %s %s: not supported here\n", what, c.size);
  }
}

void Run(const Case& c) {
  const std::vector<unsigned char> src = bench::RandomBytes(c.bytes);
  std::vector<unsigned char> dst(c.bytes, 1);

  TBuffer enc(src.data(), static_cast<unsigned long>(c.bytes));
  const std::string b64 = enc.Base64EncodeA();
  const std::string hex = enc.HexEncodeA();
  TBuffer dec;

  VersusMemcpy(c, "Base64EncodeA", src, dst, [&] { bench::Keep(enc.Base64EncodeA()); });
  Ceiling(c, "Base64EncodeA", b64.size() + 1, src, dst);
  SystemLine(c, "CryptBinaryToStringA base64", src, dst,
             [&] { return SystemEncode(src, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF); });

  VersusMemcpy(c, "Base64Decode(char*)", src, dst,
               [&] { bench::Keep(dec.Base64Decode(b64.c_str())); });
  Ceiling(c, "Base64Decode(char*)", b64.size() / 4 * 3, src, dst);
  SystemLine(c, "CryptStringToBinaryA base64", src, dst,
             [&] { return SystemDecode(b64, CRYPT_STRING_BASE64); });

  VersusMemcpy(c, "HexEncodeA", src, dst, [&] { bench::Keep(enc.HexEncodeA()); });
  Ceiling(c, "HexEncodeA", hex.size() + 1, src, dst);
  SystemLine(c, "CryptBinaryToStringA hexraw", src, dst,
             [&] { return SystemEncode(src, CRYPT_STRING_HEXRAW | CRYPT_STRING_NOCRLF); });

  VersusMemcpy(c, "HexDecode(char*)", src, dst, [&] { bench::Keep(dec.HexDecode(hex.c_str())); });
  Ceiling(c, "HexDecode(char*)", hex.size() / 2, src, dst);
  // Wine's crypt32 does not parse CRYPT_STRING_HEXRAW; CRYPT_STRING_HEX
  // reads the same digits.
  SystemLine(c, "CryptStringToBinaryA hexraw", src, dst,
             [&] { return SystemDecode(hex, CRYPT_STRING_HEXRAW); });
  SystemLine(c, "CryptStringToBinaryA hex", src, dst,
             [&] { return SystemDecode(hex, CRYPT_STRING_HEX); });
}

// The decoders read a text longer than 2 Mi units once, counting and decoding
// it a window at a time; a leading blank sends the same text the whole-text
// way (counted first, then decoded). A shorter text is counted first either
// way (tbuffer_reading_bench sets the ways side by side at every size).
// Also what a text refused at its very end costs against one that is
// decoded.
template <typename A, typename B>
void Versus(const Case& c, const char* what, const char* meaning, A&& a, B&& b) {
  const bench::Result res = bench::Compare(
      [&] {
        for (int r = 0; r < c.repeat; ++r) a();
      },
      [&] {
        for (int r = 0; r < c.repeat; ++r) b();
      },
      c.bytes > 1 << 20 ? 7 : 11);
  Line(c, what, res.ratio, meaning);
}

// The wide codecs against their own limits (a wide text needs twice the
// bytes), and the narrow ones beside them in the same run.
void RunLimits(const Case& c) {
  const std::vector<unsigned char> src = bench::RandomBytes(c.bytes);
  TBuffer enc(src.data(), static_cast<unsigned long>(c.bytes));
  TBuffer dec;
  {
    const std::string b64 = enc.Base64EncodeA();
    const std::wstring wb64 = enc.Base64Encode();
    const size_t n = b64.size() / 4 * 3;
    VersusLimit(c, "Base64EncodeA", b64.size() + 1, [&] { bench::Keep(enc.Base64EncodeA()); });
    VersusLimit(c, "Base64Encode", (wb64.size() + 1) * 2, [&] { bench::Keep(enc.Base64Encode()); });
    VersusLimit(c, "Base64Decode(char*)", n, [&] { bench::Keep(dec.Base64Decode(b64.c_str())); });
    VersusLimit(c, "Base64Decode(wchar_t*)", n,
                [&] { bench::Keep(dec.Base64Decode(wb64.c_str())); });
  }
  {
    const std::string b64 = enc.Base64EncodeA();
    const std::wstring wb64 = enc.Base64Encode();
    const std::string blank = " " + b64;
    const std::wstring wblank = L" " + wb64;
    const char* once = "x counted first, then decoded";
    Versus(c, "Base64Decode(char*) read once", once,
           [&] { bench::Keep(dec.Base64Decode(b64.c_str())); },
           [&] { bench::Keep(dec.Base64Decode(blank.c_str())); });
    Versus(c, "Base64Decode(wchar_t*) read once", once,
           [&] { bench::Keep(dec.Base64Decode(wb64.c_str())); },
           [&] { bench::Keep(dec.Base64Decode(wblank.c_str())); });
    const std::string hex = std::string(enc.HexEncodeA()) + "0";
    const char* late = "x the decode, refused at the text's end";
    Versus(c, "HexDecode(char*) late refusal", late,
           [&] { bench::Keep(dec.HexDecode(hex.c_str())); },
           [&] { bench::Keep(dec.HexDecode(hex.c_str() + 1)); });
  }
  {
    const std::string hex = enc.HexEncodeA();
    const std::wstring whex = enc.HexEncode();
    VersusLimit(c, "HexEncodeA", hex.size() + 1, [&] { bench::Keep(enc.HexEncodeA()); });
    VersusLimit(c, "HexEncode", (whex.size() + 1) * 2, [&] { bench::Keep(enc.HexEncode()); });
    VersusLimit(c, "HexDecode(char*)", hex.size() / 2,
                [&] { bench::Keep(dec.HexDecode(hex.c_str())); });
    VersusLimit(c, "HexDecode(wchar_t*)", whex.size() / 2,
                [&] { bench::Keep(dec.HexDecode(whex.c_str())); });
  }
}

// Appending in small pieces: with exact growth every append past the
// capacity reallocates. Reserving the final size with TBuffer(n) first
// makes it one block.
void AppendCost(unsigned long total, unsigned long piece) {
  const std::vector<unsigned char> src = bench::RandomBytes(piece);
  auto unreserved = [&] {
    TBuffer b;
    for (unsigned long done = 0; done < total; done += piece) b.Append(src.data(), piece);
    bench::Keep(b.GetData());
  };
  auto reserved = [&] {
    TBuffer b(total);
    for (unsigned long done = 0; done < total; done += piece) b.Append(src.data(), piece);
    bench::Keep(b.GetData());
  };
  const bench::Result r = bench::Compare(unreserved, reserved, 5);
  char name[96], meaning[128];
  std::snprintf(name, sizeof name, "cost: Append %lu-byte pieces to %lu KiB", piece, total >> 10);
  std::snprintf(meaning, sizeof meaning, "x reserved first (%.2f ms vs %.2f ms)", r.secondsA * 1e3,
                r.secondsB * 1e3);
  bench::Print(name, r.ratio, meaning);
}

// --- Builds side by side -------------------------------------------------------

#if !defined(_MSC_VER)

#if defined(__i386__)
#define KORA_BENCH_THISCALL __attribute__((thiscall))
#else
#define KORA_BENCH_THISCALL
#endif

// One build of the library: TBuffer's constructor, destructor and decoders
// by their exported names, called on storage of this build's TBuffer size.
struct Build {
  std::string name;
  void(KORA_BENCH_THISCALL* construct)(void*);
  void(KORA_BENCH_THISCALL* destroy)(void*);
  int(KORA_BENCH_THISCALL* decodeA[2])(void*, const char*);   // Base64, hex
  int(KORA_BENCH_THISCALL* decodeW[2])(void*, const wchar_t*);
};

template <typename F>
bool Resolve(HMODULE m, const char* symbol, F* f) {
  FARPROC p = GetProcAddress(m, symbol);
  if (p) *f = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return p != nullptr;
}

bool LoadBuild(const std::string& name, const std::string& path, Build* b) {
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) return false;
  b->name = name;
  return Resolve(m, "_ZN7TCommon7TBufferC1Ev", &b->construct) &&
         Resolve(m, "_ZN7TCommon7TBufferD1Ev", &b->destroy) &&
         Resolve(m, "_ZN7TCommon7TBuffer12Base64DecodeEPKc", &b->decodeA[0]) &&
         Resolve(m, "_ZN7TCommon7TBuffer9HexDecodeEPKc", &b->decodeA[1]) &&
         Resolve(m, "_ZN7TCommon7TBuffer12Base64DecodeEPKw", &b->decodeW[0]) &&
         Resolve(m, "_ZN7TCommon7TBuffer9HexDecodeEPKw", &b->decodeW[1]);
}

void RunBuilds(const std::vector<Build>& builds, const std::vector<size_t>& sizes) {
  static const char* const kNames[4] = {"Base64Decode(char*)", "HexDecode(char*)",
                                        "Base64Decode(wchar_t*)", "HexDecode(wchar_t*)"};
  std::printf("%-24s %10s %10s", "decoder", "bytes", "text");
  for (const Build& b : builds) std::printf(" | %-10.10s best / median us", b.name.c_str());
  std::printf(" | median x %s\n", builds[0].name.c_str());
  for (size_t bytes : sizes) {
    const std::vector<unsigned char> src = bench::RandomBytes(bytes);
    TBuffer enc(src.data(), static_cast<unsigned long>(bytes));
    const std::string b64 = enc.Base64EncodeA(), hex = enc.HexEncodeA();
    const std::wstring wb64 = enc.Base64Encode(), whex = enc.HexEncode();
    const int repeat = static_cast<int>(std::max<size_t>(1, (size_t(8) << 20) / (bytes * 2)));
    const char* const more = std::getenv("KORA_BENCH_ROUNDS");
    const int rounds = more ? std::atoi(more) : bytes > (size_t(8) << 20) ? 9 : 41;
    for (int d = 0; d < 4; ++d) {
      alignas(16) unsigned char storage[sizeof(TBuffer) + 16];
      std::vector<std::vector<double>> times(builds.size());
      auto once = [&](const Build& b) {
        b.construct(storage);
        for (int r = 0; r < repeat; ++r) {
          const int ok = d == 0   ? b.decodeA[0](storage, b64.c_str())
                         : d == 1 ? b.decodeA[1](storage, hex.c_str())
                         : d == 2 ? b.decodeW[0](storage, wb64.c_str())
                                  : b.decodeW[1](storage, whex.c_str());
          bench::Keep(ok);
        }
        b.destroy(storage);
      };
      for (const Build& b : builds) once(b);  // warm-up
      for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < builds.size(); ++k) {
          const size_t i = (r + k) % builds.size();
          times[i].push_back(bench::Time([&] { once(builds[i]); }) / repeat);
        }
      }
      const size_t text = d == 0 || d == 2 ? b64.size() : hex.size();
      std::printf("%-24s %10zu %10zu", kNames[d], bytes, text);
      for (const auto& t : times)
        std::printf(" | %10.1f / %10.1f     ", *std::min_element(t.begin(), t.end()) * 1e6,
                    bench::Median(t) * 1e6);
      std::printf(" |");
      for (size_t i = 1; i < times.size(); ++i)
        std::printf(" %s %.2f", builds[i].name.c_str(),
                    bench::Median(times[0]) / bench::Median(times[i]));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
}

// KORA_BENCH_DLLS and KORA_BENCH_SIZES, read; false when the builds cannot
// be loaded.
bool Builds() {
  const char* list = std::getenv("KORA_BENCH_DLLS");
  std::vector<Build> builds;
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p && *p != ',') {
      item += *p;
      continue;
    }
    const size_t eq = item.find('=');
    Build b;
    if (eq == std::string::npos || !LoadBuild(item.substr(0, eq), item.substr(eq + 1), &b)) {
      std::printf("bench tbuffer builds: cannot load %s\n", item.c_str());
      return false;
    }
    builds.push_back(b);
    item.clear();
    if (!*p) break;
  }
  std::vector<size_t> sizes = {48000,  50000,  65536,   100000,  131072,   200000,   262144,
                               400000, 524288, 1000000, 1048576, 4u << 20, 16u << 20, 64u << 20};
  if (const char* s = std::getenv("KORA_BENCH_SIZES")) {
    sizes.clear();
    for (char* end = nullptr; *s; s = *end ? end + 1 : end) {
      sizes.push_back(std::strtoul(s, &end, 0));
      if (end == s) break;
    }
  }
  RunBuilds(builds, sizes);
  return true;
}

#else  // the Microsoft dialect: other exported names

bool Builds() {
  std::printf("KORA_BENCH_DLLS: builds side by side need the mingw build of this program\n");
  return false;
}

#endif

}  // namespace

int main() {
  if (std::getenv("KORA_BENCH_DLLS")) return Builds() ? 0 : 1;
  if (!std::getenv("KORA_BENCH_LIMITS_ONLY")) Run(Case{"64MiB", 64u << 20, 1});
  RunLimits(Case{"64MiB", 64u << 20, 1});
  RunLimits(Case{"16MiB", 16u << 20, 2});
  RunLimits(Case{"1MiB", 1u << 20, 20});
  RunLimits(Case{"64KiB", 64u << 10, 200});
  if (std::getenv("KORA_BENCH_LIMITS_ONLY")) return 0;
  AppendCost(1u << 20, 16);
  AppendCost(16u << 20, 16);
  AppendCost(16u << 20, 4096);
  if (std::getenv("KORA_BENCH_BIG_ONLY")) return 0;
  Run(Case{"256KiB", 256u << 10, 40});
  Run(Case{"1KiB", 1024, 20000});
  return 0;
}

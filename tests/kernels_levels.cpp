// The codec kernels at every instruction-set level against plain models of
// their rules, over every length and alignment around the vector widths
// (16, 32 and 64 bytes and their multiples in a loop step), wide texts at
// odd addresses too, with tricky characters at every position of a block.
// Inputs end at the last byte before an inaccessible page (inputs also
// start the pages, with readable memory after them), and outputs are
// exactly as large as the contract says, between guard bytes: a loop that
// reads or writes one byte too far fails here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_levels.h"
#include "internal/kernel_levels.h"
#include "internal/kernels.h"

namespace {

namespace k = TCommon::kernels;

const char* LevelName(k::Level level) {
  switch (level) {
    case k::kScalar: return "scalar";
    case k::kSsse3: return "ssse3";
    case k::kAvx2: return "avx2";
    case k::kAvx512: return "avx512";
  }
  return "?";
}

// --- Models, written from the rules ------------------------------------------

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ModelBase64Encode(const std::vector<uint8_t>& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t left = in.size() - i;
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 |
                       (left > 1 ? static_cast<uint32_t>(in[i + 1]) << 8 : 0) |
                       (left > 2 ? in[i + 2] : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The sextet of a character by its low seven bits, -1 for a blank, -2 for
// a line break or hyphen, -3 for anything else.
int Sextet(uint8_t byte) {
  const char c = static_cast<char>(byte & 0x7F);
  if (c == '=') return 0;
  if (c == ' ' || c == '\t') return -1;
  if (c == '\r' || c == '\n' || c == '-') return -2;
  const char* hit = c ? std::strchr(kAlphabet, c) : nullptr;
  return hit ? static_cast<int>(hit - kAlphabet) : -3;
}

struct DecodeResult {
  bool ok = false;
  std::vector<uint8_t> bytes;
  bool operator==(const DecodeResult& o) const { return ok == o.ok && (!ok || bytes == o.bytes); }
};

DecodeResult ModelBase64Decode(const std::vector<uint8_t>& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && Sextet(text[begin]) == -1) ++begin;
  while (end - begin > 3 && (Sextet(text[end - 1]) == -1 || Sextet(text[end - 1]) == -2)) --end;
  DecodeResult r;
  if ((end - begin) % 4 != 0) return r;
  size_t count = 0;
  for (size_t i = begin; i < end; i += 4) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int s = Sextet(text[i + j]);
      if (s < 0) return r;
      v = v << 6 | static_cast<uint32_t>(s);
    }
    r.bytes.push_back(static_cast<uint8_t>(v >> 16));
    r.bytes.push_back(static_cast<uint8_t>(v >> 8));
    r.bytes.push_back(static_cast<uint8_t>(v));
    count += 3 - (text[i + 2] == '=') - (text[i + 3] == '=');
  }
  r.bytes.resize(count);
  r.ok = true;
  return r;
}

// A hexadecimal character's value: 0..15, 16 for another ASCII letter, -1
// when refused.
int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if ((c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z')) return 16;
  return -1;
}

template <typename Unit>
DecodeResult ModelHexDecode(const std::vector<Unit>& text) {
  DecodeResult r;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return r;
    r.bytes.push_back(static_cast<uint8_t>(hi == 16 ? 0 : lo == 16 ? hi : hi * 16 + lo));
  }
  r.ok = true;
  return r;
}

// --- Guarded memory ---------------------------------------------------------

// A block of pages followed by one inaccessible page: End() is where the
// readable memory ends.
class GuardedPages {
 public:
  explicit GuardedPages(size_t bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    size_ = (bytes + page_ - 1) / page_ * page_;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_) VirtualProtect(base_ + size_, page_, PAGE_NOACCESS, &old);
  }
  ~GuardedPages() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;
  bool ok() const { return base_ != nullptr; }
  size_t page() const { return page_; }
  uint8_t* Start() const { return base_; }
  uint8_t* End() const { return base_ + size_; }

 private:
  size_t page_ = 0, size_ = 0;
  uint8_t* base_ = nullptr;
};

// Wide texts start at even and at odd addresses: a wide text need not be
// aligned (a packed structure, bytes read as text). Skew 1 puts it one
// byte off its alignment.
constexpr size_t kWideSkews[] = {0, 1};

// An output block of exactly n units, skew bytes into an aligned block,
// with guard bytes before and after it.
template <typename T>
class Output {
 public:
  explicit Output(size_t n, size_t skew = 0)
      : n_(n), skew_(skew), block_(skew + (n + kGuard) * sizeof(T), kFill) {}
  T* data() { return reinterpret_cast<T*>(block_.data() + skew_); }
  bool GuardIntact() const {
    for (size_t i = 0; i < block_.size(); ++i)
      if ((i < skew_ || i >= skew_ + n_ * sizeof(T)) && block_[i] != kFill) return false;
    return true;
  }
  // The first count units, copied out (they may stand off their alignment).
  std::vector<T> Units(size_t count) const {
    std::vector<T> units(count);
    if (count) std::memcpy(units.data(), block_.data() + skew_, count * sizeof(T));
    return units;
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  size_t n_, skew_;
  std::vector<uint8_t> block_;
};

// The units of an ASCII text and its terminator.
std::vector<uint16_t> WideText(const std::string& text) {
  std::vector<uint16_t> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

// Lengths around every vector width and loop step.
std::vector<size_t> Lengths(size_t unit) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; n += unit) lengths.push_back(n);
  for (size_t base : {256, 384, 512, 768, 1024, 1536, 4096}) {
    for (size_t d = 0; d <= 12 * unit; d += unit) {
      lengths.push_back(base - 6 * unit + d);
    }
  }
  return lengths;
}

// --- The fixture: one level per instantiation ---------------------------------

class KernelLevel : public testing::TestWithParam<k::Level> {
 protected:
  void SetUp() override {
    if (k::Detected() < GetParam()) {
      const char* missing = cpu_levels::Missing(GetParam());
      ASSERT_NE(nullptr, missing) << "the detection denies a level cpuid and xgetbv allow";
      GTEST_SKIP() << "kernel level " << LevelName(GetParam()) << " unavailable here: no "
                   << missing;
    }
    ASSERT_TRUE(in_.ok());
  }
  k::Level level() const { return GetParam(); }

  // Where an input goes: ending at the inaccessible page (a loop that
  // reads past the end faults), or at the start of the pages, with
  // readable memory after it (where the widest loops read their ends with
  // masked loads instead of handing them on).
  enum Where { kAtPageEnd, kAtStart };
  // A place and a skew in bytes off it (a skew of 1 puts a wide text, or a
  // wide output, at an odd address).
  struct At {
    Where where;
    size_t skew;
  };
  static constexpr At kAts[] = {{kAtPageEnd, 0}, {kAtPageEnd, 1}, {kAtStart, 0}, {kAtStart, 1}};
  static std::string Describe(const At& at) {
    return std::string(at.where == kAtPageEnd ? " at the page end" : " at the start") +
           ", skew " + std::to_string(at.skew);
  }

  // Copies units into the guarded input pages: skew bytes before the end,
  // or skew bytes after the start.
  template <typename T>
  const T* Place(const std::vector<T>& units, Where where = kAtPageEnd, size_t skew = 0) const {
    uint8_t* p = where == kAtPageEnd ? in_.End() - units.size() * sizeof(T) - skew
                                     : in_.Start() + skew;
    if (!units.empty()) std::memcpy(p, units.data(), units.size() * sizeof(T));
    return reinterpret_cast<const T*>(p);
  }

  // The narrow decoder's result, the same in both places. The wide
  // decoder, given the same text widened byte for byte, must agree, except
  // that it refuses any unit above 0x7F.
  DecodeResult Base64(const std::vector<uint8_t>& text) const {
    const DecodeResult r = Base64(text, kAtPageEnd);
    EXPECT_EQ(r, Base64(text, kAtStart)) << "text at the start of the pages";
    return r;
  }
  DecodeResult Base64(const std::vector<uint8_t>& text, Where where) const {
    const size_t cap = k::Base64DecodedCapacity(text.size());
    Output<uint8_t> out(cap);
    size_t count = ~size_t(0);
    DecodeResult r;
    r.ok = k::Base64Decode(level(), Place(text, where), text.size(), out.data(), &count);
    EXPECT_TRUE(out.GuardIntact()) << "wrote past " << cap << " bytes";
    if (r.ok) {
      EXPECT_LE(count, cap);
      r.bytes.assign(out.data(), out.data() + count);
    }
    const std::vector<uint16_t> units(text.begin(), text.end());
    bool ascii = true;
    for (uint8_t c : text) ascii = ascii && c < 0x80;
    for (size_t skew : kWideSkews) {
      Output<uint8_t> wideOut(cap);
      DecodeResult w;
      w.ok = k::Base64DecodeWide(level(), Place(units, where, skew), units.size(), wideOut.data(),
                                 &count);
      EXPECT_TRUE(wideOut.GuardIntact()) << "wide: wrote past " << cap << " bytes";
      if (w.ok) w.bytes.assign(wideOut.data(), wideOut.data() + count);
      EXPECT_EQ(ascii ? r : DecodeResult(), w) << "wide form, skew " << skew;
    }
    return r;
  }

  // The decoder's result; a wide text is decoded at an odd address too,
  // which must give the same.
  template <typename Unit>
  DecodeResult Hex(const std::vector<Unit>& text) const {
    const DecodeResult r = Hex(text, kAtPageEnd);
    EXPECT_EQ(r, Hex(text, kAtStart)) << "text at the start of the pages";
    return r;
  }
  template <typename Unit>
  DecodeResult Hex(const std::vector<Unit>& text, Where where) const {
    DecodeResult first;
    for (size_t skew : kWideSkews) {
      if (sizeof(Unit) == 1 && skew) break;
      Output<uint8_t> out(text.size() / 2);
      DecodeResult r;
      if (sizeof(Unit) == 1) {
        r.ok = k::HexDecode(level(), reinterpret_cast<const char*>(Place(text, where)),
                            text.size(), out.data());
      } else {
        r.ok = k::HexDecodeWide(level(),
                                reinterpret_cast<const uint16_t*>(Place(text, where, skew)),
                                text.size(), out.data());
      }
      EXPECT_TRUE(out.GuardIntact()) << "wrote past " << text.size() / 2 << " bytes";
      if (r.ok) r.bytes.assign(out.data(), out.data() + text.size() / 2);
      if (!skew) first = r;
      else EXPECT_EQ(first, r) << "wide text at an odd address";
    }
    return first;
  }

  GuardedPages in_{1 << 17};
};

INSTANTIATE_TEST_SUITE_P(AllLevels, KernelLevel, testing::Values(k::kScalar, k::kSsse3, k::kAvx2,
                                                          k::kAvx512),
                         [](const testing::TestParamInfo<k::Level>& info) {
                           return std::string(LevelName(info.param));
                         });

std::string Show(const std::vector<uint8_t>& text) {
  std::string s;
  for (uint8_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char tmp[8];
      std::snprintf(tmp, sizeof tmp, "\\x%02X", c);
      s += tmp;
    }
  }
  return s;
}

// --- Encoders ---------------------------------------------------------------

TEST_P(KernelLevel, Base64EncodeEveryLength) {
  std::mt19937 rng(7);
  for (size_t n : Lengths(1)) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    const std::string expect = ModelBase64Encode(bytes);
    for (const At& at : kAts) {
      SCOPED_TRACE("bytes" + Describe(at));
      if (at.skew == 0) {
        Output<char> out(expect.size() + 1);
        k::Base64Encode(level(), Place(bytes, at.where), n, out.data());
        ASSERT_EQ(expect, std::string(out.data())) << "length " << n;
        ASSERT_TRUE(out.GuardIntact()) << "length " << n;
      }
      Output<uint16_t> wide(expect.size() + 1, at.skew);
      k::Base64EncodeWide(level(), Place(bytes, at.where), n, wide.data());
      ASSERT_EQ(WideText(expect), wide.Units(expect.size() + 1)) << "length " << n;
      ASSERT_TRUE(wide.GuardIntact()) << "length " << n;
    }
  }
}

TEST_P(KernelLevel, HexEncodeEveryLengthBothForms) {
  std::mt19937 rng(8);
  for (size_t n : Lengths(1)) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::string expect;
    char two[3];
    for (uint8_t b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      expect += two;
    }
    for (const At& at : kAts) {
      SCOPED_TRACE("bytes" + Describe(at));
      if (at.skew == 0) {
        Output<char> narrow(2 * n + 1);
        k::HexEncode(level(), Place(bytes, at.where), n, narrow.data());
        ASSERT_EQ(expect, std::string(narrow.data())) << "length " << n;
        ASSERT_TRUE(narrow.GuardIntact()) << "length " << n;
      }
      Output<uint16_t> wide(2 * n + 1, at.skew);
      k::HexEncodeWide(level(), Place(bytes, at.where), n, wide.data());
      ASSERT_EQ(WideText(expect), wide.Units(2 * n + 1)) << "length " << n;
      ASSERT_TRUE(wide.GuardIntact()) << "length " << n;
    }
  }
}

// Inputs long enough for the encoders' loops for large outputs (their
// stores go straight to memory, from an aligned point of the output):
// outputs at offsets that can and cannot be brought to that alignment,
// each ending between guard bytes.
TEST_P(KernelLevel, EncodersOfLongInputsAtEveryOutputOffset) {
  const size_t n = (4u << 20) + 7;
  std::mt19937 rng(17);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const std::string base64 = ModelBase64Encode(bytes);
  std::string hex(2 * n, 0);
  for (size_t i = 0; i < n; ++i) {
    hex[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  for (size_t offset : {0, 1, 2, 4, 6, 8, 12, 16, 24, 30, 31}) {
    SCOPED_TRACE("output offset " + std::to_string(offset));
    Output<char> text(base64.size() + 1, offset);
    k::Base64Encode(level(), bytes.data(), n, text.data());
    ASSERT_TRUE(base64 == text.data()) << "Base64";
    ASSERT_TRUE(text.GuardIntact()) << "Base64";
    Output<char> digits(hex.size() + 1, offset);
    k::HexEncode(level(), bytes.data(), n, digits.data());
    ASSERT_TRUE(hex == digits.data()) << "hex";
    ASSERT_TRUE(digits.GuardIntact()) << "hex";
    Output<uint16_t> wide(base64.size() + 1, offset);
    k::Base64EncodeWide(level(), bytes.data(), n, wide.data());
    ASSERT_TRUE(WideText(base64) == wide.Units(base64.size() + 1)) << "wide Base64";
    ASSERT_TRUE(wide.GuardIntact()) << "wide Base64";
    Output<uint16_t> wideDigits(hex.size() + 1, offset);
    k::HexEncodeWide(level(), bytes.data(), n, wideDigits.data());
    ASSERT_TRUE(WideText(hex) == wideDigits.Units(hex.size() + 1)) << "wide hex";
    ASSERT_TRUE(wideDigits.GuardIntact()) << "wide hex";
  }
}

// --- Base64 decoding -----------------------------------------------------------

std::vector<uint8_t> Base64Text(size_t groups, std::mt19937& rng) {
  std::vector<uint8_t> text(groups * 4);
  for (auto& c : text) c = static_cast<uint8_t>(kAlphabet[rng() % 64]);
  return text;
}

TEST_P(KernelLevel, Base64DecodeValidTextsOfEveryLength) {
  std::mt19937 rng(9);
  for (size_t groups = 0; groups <= 70; ++groups) {
    const std::vector<uint8_t> text = Base64Text(groups, rng);
    ASSERT_EQ(ModelBase64Decode(text), Base64(text)) << "groups " << groups;
  }
  for (size_t groups : {256, 1000, 1024, 4099}) {
    const std::vector<uint8_t> text = Base64Text(groups, rng);
    ASSERT_EQ(ModelBase64Decode(text), Base64(text)) << "groups " << groups;
  }
}

// Every character that matters, at every position of texts around the
// vector widths and loop steps (up to four 64-character vectors a step,
// then one, then masked ends): refused ones, line breaks and blanks inside
// the text, "=" (a zero sextet that lowers the count only in third and
// fourth places), and bytes above 0x7F read by their low seven bits.
TEST_P(KernelLevel, Base64DecodeEveryCharacterAtEveryPosition) {
  const uint8_t specials[] = {'=', '*', ' ', '\t', '\r', '\n', '-', 0x00, 0x7F, 0x80,
                              0xBD /* "=" low bits */, 0xC1 /* A */, 0xAB /* + */, 0xAF /* / */,
                              0xFF, 0xA0 /* space */, 0x8A /* LF */, 0xAD /* hyphen */, '@',
                              '[', '`', '{', '.', ':', '?', 'O', 'o', 'Z', 'z', '0', '9', '+', '/'};
  std::mt19937 rng(10);
  for (size_t groups : {4, 5, 8, 9, 12, 16, 17, 24, 33, 40, 70, 85}) {
    const std::vector<uint8_t> clean = Base64Text(groups, rng);
    for (size_t pos = 0; pos < clean.size(); ++pos) {
      for (uint8_t c : specials) {
        std::vector<uint8_t> text = clean;
        text[pos] = c;
        ASSERT_EQ(ModelBase64Decode(text), Base64(text))
            << "groups " << groups << " position " << pos << " text " << Show(text);
      }
    }
  }
}

TEST_P(KernelLevel, Base64DecodeEndsAndPadding) {
  std::mt19937 rng(11);
  const std::vector<std::vector<uint8_t>> heads = {{}, {' '}, {'\t', ' '}, {'\r'}, {0xA0}, {'-'}};
  const std::vector<std::vector<uint8_t>> tails = {
      {}, {'='}, {'=', '='}, {'\r', '\n'}, {' ', '-', '\t'}, {0x8D, 0x8A}, {'\n', 'A'}, {'*'}};
  for (size_t groups : {0, 1, 3, 4, 7, 8, 11, 12, 16, 24, 40}) {
    const std::vector<uint8_t> body = Base64Text(groups, rng);
    for (const auto& head : heads) {
      for (const auto& tail : tails) {
        std::vector<uint8_t> text = head;
        text.insert(text.end(), body.begin(), body.end());
        text.insert(text.end(), tail.begin(), tail.end());
        ASSERT_EQ(ModelBase64Decode(text), Base64(text)) << Show(text);
        // Pads in every group: each group ends in "==" or "=".
        std::vector<uint8_t> padded = text;
        for (size_t g = head.size(); g + 4 <= head.size() + body.size(); g += 4)
          padded[g + 2 + (g / 4) % 2] = '=';
        ASSERT_EQ(ModelBase64Decode(padded), Base64(padded)) << Show(padded);
      }
    }
  }
}

// Wide units above 0xFF whose low byte (or saturated byte) would be read
// as an alphabet character, "=" or nothing refused: the wide decoder
// refuses the text wherever such a unit stands, also inside the widest
// vector loops.
TEST_P(KernelLevel, Base64DecodeWideRefusesUnitsAboveAsciiAtEveryPosition) {
  const uint16_t units[] = {0x0141, 0x013D, 0x012F, 0x0100, 0x00C1, 0x7F41,
                            0x8000, 0x8041, 0xFF3D, 0xFF2B, 0xFFFF};
  std::mt19937 rng(13);
  uint8_t out[3 * 70];
  for (size_t groups : {9, 17, 24, 40, 70}) {
    const std::vector<uint8_t> clean = Base64Text(groups, rng);
    for (size_t pos = 0; pos < clean.size(); ++pos) {
      for (uint16_t unit : units) {
        std::vector<uint16_t> text(clean.begin(), clean.end());
        text[pos] = unit;
        for (const At& at : kAts) {
          size_t count = 0;
          ASSERT_FALSE(k::Base64DecodeWide(level(), Place(text, at.where, at.skew), text.size(),
                                           out, &count))
              << "groups " << groups << " position " << pos << " unit " << unit
              << Describe(at);
        }
      }
    }
  }
}

TEST_P(KernelLevel, Base64DecodeRandomTexts) {
  // Mostly alphabet characters with now and then anything else, so that
  // both refusals and long valid texts occur.
  std::mt19937 rng(12);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> text(rng() % 150);
    const unsigned odd = 1 + rng() % 200;
    for (auto& c : text) c = rng() % odd == 0 ? static_cast<uint8_t>(rng()) : kAlphabet[rng() % 64];
    ASSERT_EQ(ModelBase64Decode(text), Base64(text)) << Show(text);
  }
}

// --- Hexadecimal decoding ----------------------------------------------------

template <typename Unit>
std::vector<Unit> HexText(size_t chars, std::mt19937& rng) {
  static const char digits[] = "0123456789abcdefABCDEFghzGHZ";
  std::vector<Unit> text(chars);
  for (auto& c : text) c = static_cast<Unit>(digits[rng() % 22]);
  return text;
}

TEST_P(KernelLevel, HexDecodeEveryLengthBothForms) {
  std::mt19937 rng(13);
  for (size_t m : Lengths(2)) {
    const auto narrow = HexText<uint8_t>(m, rng);
    ASSERT_EQ(ModelHexDecode(narrow), Hex(narrow)) << "length " << m;
    const std::vector<uint16_t> wide(narrow.begin(), narrow.end());
    ASSERT_EQ(ModelHexDecode(wide), Hex(wide)) << "length " << m;
  }
}

// Every character class at every position: other letters (a pair stops at
// its first non-digit), characters just outside the digit and letter
// ranges, bytes above 0x7F, and wide units whose low byte is a digit.
TEST_P(KernelLevel, HexDecodeEveryCharacterAtEveryPosition) {
  const uint16_t specials[] = {'g', 'G', 'z', 'Z', 'x', '/', ':', '@', '[', '`', '{', ' ', 0,
                               0x7F, 0x80, 0xB0, 0xC1, 0xE6, 0xFF, 0x100, 0x130, 0x141, 0x8030,
                               0xFF10, 0xFF41, 0xFFFF};
  std::mt19937 rng(14);
  for (size_t m : {30, 32, 34, 62, 64, 66, 96, 130}) {
    const auto clean = HexText<uint16_t>(m, rng);
    for (size_t pos = 0; pos < m; ++pos) {
      for (uint16_t c : specials) {
        std::vector<uint16_t> wide = clean;
        wide[pos] = c;
        ASSERT_EQ(ModelHexDecode(wide), Hex(wide)) << "length " << m << " position " << pos
                                                   << " unit " << c;
        if (c > 0xFF) continue;
        const std::vector<uint8_t> narrow(wide.begin(), wide.end());
        ASSERT_EQ(ModelHexDecode(narrow), Hex(narrow)) << "length " << m << " position " << pos
                                                       << " byte " << c;
      }
    }
  }
}

// --- ASCII widening and narrowing -----------------------------------------------

TEST_P(KernelLevel, WidenAndNarrowAsciiEveryLength) {
  std::mt19937 rng(15);
  for (size_t n : Lengths(1)) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() & 0x7F);
    for (const At& at : kAts) {
      SCOPED_TRACE("text" + Describe(at));
      Output<uint16_t> wide(n, at.skew);
      k::WidenAscii(level(), reinterpret_cast<const char*>(Place(bytes, at.where)), n,
                    wide.data());
      ASSERT_TRUE(wide.GuardIntact()) << "length " << n;
      const std::vector<uint16_t> units = wide.Units(n);
      ASSERT_EQ(std::vector<uint16_t>(bytes.begin(), bytes.end()), units) << "length " << n;

      Output<char> narrow(n);
      ASSERT_TRUE(k::NarrowAscii(level(), Place(units, at.where, at.skew), n, narrow.data()))
          << "length " << n;
      ASSERT_TRUE(narrow.GuardIntact()) << "length " << n;
      ASSERT_EQ(0, std::memcmp(bytes.data(), narrow.data(), n)) << "length " << n;
    }
  }
}

TEST_P(KernelLevel, NarrowAsciiRefusesAnyOtherUnitAnywhere) {
  const uint16_t others[] = {0x80, 0xFF, 0x100, 0x17F, 0x7FFF, 0x8000, 0xD800, 0xFF41, 0xFFFF};
  for (size_t n : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
    for (size_t pos = 0; pos < n; ++pos) {
      for (uint16_t u : others) {
        std::vector<uint16_t> units(n, 'A');
        units[pos] = u;
        for (const At& at : kAts) {
          Output<char> narrow(n);
          EXPECT_FALSE(k::NarrowAscii(level(), Place(units, at.where, at.skew), n, narrow.data()))
              << "length " << n << " position " << pos << " unit " << u << Describe(at);
          ASSERT_TRUE(narrow.GuardIntact());
        }
      }
    }
  }
}

// --- Length counts ---------------------------------------------------------------

// Fillers: the units of a text before its terminator, cycled. 0x01 borrows
// into every byte of a word test; high bits defeat a careless one.
const uint16_t kNarrowFillers[][5] = {
    {'a'}, {0x01}, {0x80, 0xFF}, {0x01, 0x80, 0xFF, 0x7F, 'b'}};
const uint16_t kWideFillers[][5] = {
    {'a'}, {0x0100, 0x0001}, {0xFF00, 0x00FF}, {0x8000, 0x0080, 0xFFFF}, {0x0001, 0x0100, 'b'}};

// Stores a unit at any address, aligned or not.
template <typename Unit>
void PutUnit(uint8_t* at, uint16_t value) {
  const Unit unit = static_cast<Unit>(value);
  std::memcpy(at, &unit, sizeof unit);
}

template <typename Unit, size_t N>
void CheckLengthsEverywhere(k::Level level, const uint16_t (&fillers)[N][5]) {
  // Text start at every byte offset from a 64-byte boundary over 64 units
  // (so wide texts at odd addresses too), every length across a few
  // blocks; non-zero units after the terminator and a second zero further
  // on that must not be the one found.
  alignas(64) static uint8_t arena[(64 + 64 + 300) * sizeof(Unit)];
  for (const auto& filler : fillers) {
    size_t cycle = 0;
    while (cycle < 5 && filler[cycle]) ++cycle;
    for (size_t start = 0; start < 64 * sizeof(Unit); ++start) {
      for (size_t len = 0; len <= 260; ++len) {
        std::memset(arena, 'x', sizeof arena);
        uint8_t* text = arena + start;
        for (size_t i = 0; i < len; ++i) PutUnit<Unit>(text + i * sizeof(Unit), filler[i % cycle]);
        PutUnit<Unit>(text + len * sizeof(Unit), 0);
        PutUnit<Unit>(text + (len + 40) * sizeof(Unit), 0);
        const size_t got =
            sizeof(Unit) == 1
                ? k::NarrowLength(level, reinterpret_cast<const char*>(text))
                : k::WideLength(level, reinterpret_cast<const uint16_t*>(text));
        ASSERT_EQ(got, len) << "start byte " << start << " length " << len << " filler "
                            << filler[0];
        // The bounded count: the bound below, at and above the terminator.
        for (size_t max : {len / 2, len - (len > 0), len, len + 1, len + 70}) {
          const size_t bounded =
              sizeof(Unit) == 1
                  ? k::NarrowLength(level, reinterpret_cast<const char*>(text), max)
                  : k::WideLength(level, reinterpret_cast<const uint16_t*>(text), max);
          ASSERT_EQ(bounded, len < max ? len : max)
              << "start byte " << start << " length " << len << " max " << max;
        }
      }
    }
  }
}

TEST_P(KernelLevel, NarrowLengthEveryAlignmentAndLength) {
  CheckLengthsEverywhere<uint8_t>(level(), kNarrowFillers);
}

TEST_P(KernelLevel, WideLengthEveryAlignmentAndLength) {
  CheckLengthsEverywhere<uint16_t>(level(), kWideFillers);
}

// Texts long enough for the widest loop's steps (four 64-byte blocks from
// a 256-byte boundary): the terminator at every unit of the first steps,
// so that it is found in each block of a step, for starts at and just
// after a block boundary.
template <typename Unit>
void CheckLengthsOverLongSteps(k::Level level) {
  const size_t kLongest = 1200;
  std::vector<Unit> arena(kLongest + 64 + 256 / sizeof(Unit) + 64, static_cast<Unit>('a'));
  const uintptr_t at = reinterpret_cast<uintptr_t>(arena.data());
  Unit* const base = reinterpret_cast<Unit*>((at + 255) / 256 * 256);
  for (size_t start : {0, 1, 31, 63}) {
    Unit* text = base + start;
    text[kLongest + 8] = 0;  // a second terminator, never the one found
    for (size_t len = 0; len < kLongest; ++len) {
      text[len] = 0;
      const size_t got = sizeof(Unit) == 1
                             ? k::NarrowLength(level, reinterpret_cast<const char*>(text))
                             : k::WideLength(level, reinterpret_cast<const uint16_t*>(text));
      text[len] = static_cast<Unit>('a');
      ASSERT_EQ(len, got) << "start " << start;
    }
    text[kLongest + 8] = static_cast<Unit>('a');
  }
}

TEST_P(KernelLevel, LengthsOverLongSteps) {
  CheckLengthsOverLongSteps<uint8_t>(level());
  CheckLengthsOverLongSteps<uint16_t>(level());
}

// Texts long enough for every band of the count (the loop changes 16 KiB
// and 64 KiB of bytes past the start, in spans of up to 1 KiB): the
// terminator at every unit within 2 KiB of each change, for starts at and
// just after a span boundary, counted without a bound, with the bound one
// past the terminator and with the bound at it (no terminator within).
template <typename Unit>
void CheckLengthsAcrossBands(k::Level level) {
  const size_t kSpan = 1024 / sizeof(Unit), kEdges[] = {(16u << 10) / sizeof(Unit),
                                                        (64u << 10) / sizeof(Unit)};
  const size_t kNear = 2 * kSpan;
  std::vector<Unit> arena(kEdges[1] + kNear + 3 * kSpan, static_cast<Unit>('a'));
  const uintptr_t at = reinterpret_cast<uintptr_t>(arena.data());
  Unit* const base = reinterpret_cast<Unit*>((at + 1023) / 1024 * 1024);
  for (size_t start : {size_t{0}, size_t{1}, 64 / sizeof(Unit) + 3}) {
    Unit* text = base + start;
    for (size_t edge : kEdges) {
      text[edge + kNear + 8] = 0;  // a second terminator, never the one found
      for (size_t len = edge - kNear; len < edge + kNear; ++len) {
        text[len] = 0;
        const size_t got = sizeof(Unit) == 1
                               ? k::NarrowLength(level, reinterpret_cast<const char*>(text))
                               : k::WideLength(level, reinterpret_cast<const uint16_t*>(text));
        const size_t past =
            sizeof(Unit) == 1 ? k::NarrowLength(level, reinterpret_cast<const char*>(text), len + 1)
                              : k::WideLength(level, reinterpret_cast<const uint16_t*>(text), len + 1);
        text[len] = static_cast<Unit>('a');
        const size_t at =
            sizeof(Unit) == 1 ? k::NarrowLength(level, reinterpret_cast<const char*>(text), len)
                              : k::WideLength(level, reinterpret_cast<const uint16_t*>(text), len);
        ASSERT_EQ(len, got) << "start " << start;
        ASSERT_EQ(len, past) << "start " << start;
        ASSERT_EQ(len, at) << "start " << start;
      }
      text[edge + kNear + 8] = static_cast<Unit>('a');
    }
  }
}

TEST_P(KernelLevel, LengthsAcrossTheBands) {
  CheckLengthsAcrossBands<uint8_t>(level());
  CheckLengthsAcrossBands<uint16_t>(level());
}

// Texts whose terminator is the last unit before an inaccessible page (a
// wide text at an odd address: one byte before it), from every start
// within the last 300 units: a count that reads a whole block past its
// terminator would fault.
TEST_P(KernelLevel, LengthsStopAtThePageEnd) {
  const size_t page = in_.page();
  uint8_t* end = in_.End();
  std::memset(end - page, 'y', page);
  end[-1] = 0;
  for (size_t len = 0; len < 300; ++len)
    ASSERT_EQ(len, k::NarrowLength(level(), reinterpret_cast<const char*>(end - 1 - len)));
  ASSERT_EQ(page - 1, k::NarrowLength(level(), reinterpret_cast<const char*>(end - page)));
  for (size_t skew : kWideSkews) {
    uint8_t* wend = end - skew;
    const size_t units = (page - skew) / 2;
    for (size_t i = 1; i <= units; ++i) PutUnit<uint16_t>(wend - 2 * i, 0x4100);
    PutUnit<uint16_t>(wend - 2, 0);
    auto at = [&](size_t len) { return reinterpret_cast<const uint16_t*>(wend - 2 - 2 * len); };
    for (size_t len = 0; len < 300; ++len)
      ASSERT_EQ(len, k::WideLength(level(), at(len))) << "skew " << skew;
    ASSERT_EQ(units - 1, k::WideLength(level(), at(units - 1))) << "skew " << skew;
  }
}

// Texts with no terminator that run up to an inaccessible page, counted
// with the bound at that page: a bounded count that reads a block past its
// bound would fault. A bound past the end of the address space stops at
// the terminator.
TEST_P(KernelLevel, BoundedLengthsStopAtTheBound) {
  const size_t page = in_.page();
  uint8_t* end = in_.End();
  std::memset(end - page, 'y', page);
  for (size_t len = 0; len < 300; ++len)
    ASSERT_EQ(len, k::NarrowLength(level(), reinterpret_cast<const char*>(end - len), len));
  for (size_t skew : kWideSkews) {
    uint8_t* wend = end - skew;
    auto at = [&](size_t len) { return reinterpret_cast<const uint16_t*>(wend - 2 * len); };
    for (size_t len = 0; len < 300; ++len)
      ASSERT_EQ(len, k::WideLength(level(), at(len), len)) << "skew " << skew;
  }
  end[-1] = 0;
  ASSERT_EQ(299u, k::NarrowLength(level(), reinterpret_cast<const char*>(end - 300), SIZE_MAX));
  PutUnit<uint16_t>(end - 2, 0);
  ASSERT_EQ(149u, k::WideLength(level(), reinterpret_cast<const uint16_t*>(end - 300), SIZE_MAX));
}

// Bounds past the end of the address space, which the count holds to that
// end: each stops at the terminator. A wide bound between half the bytes
// left and the bytes left is too large in units but not in bytes: a count
// that held it in bytes would wrap when it turned it into bytes.
TEST_P(KernelLevel, BoundsPastTheAddressSpaceStopAtTheTerminator) {
  uint8_t* end = in_.End();
  std::memset(end - 300, 'y', 300);
  end[-1] = 0;
  const char* narrow = reinterpret_cast<const char*>(end - 300);
  const uintptr_t narrowRoom = UINTPTR_MAX - reinterpret_cast<uintptr_t>(narrow);
  for (size_t max : {SIZE_MAX, SIZE_MAX / 2 + 1, narrowRoom, narrowRoom - 1})
    EXPECT_EQ(299u, k::NarrowLength(level(), narrow, max)) << "bound " << max;
  PutUnit<uint16_t>(end - 2, 0);
  const uint16_t* wide = reinterpret_cast<const uint16_t*>(end - 300);
  const uintptr_t wideRoom = UINTPTR_MAX - reinterpret_cast<uintptr_t>(wide);
  for (size_t max : {SIZE_MAX, SIZE_MAX / 2 + 1, wideRoom / 2, wideRoom / 2 + 1, wideRoom - 1})
    EXPECT_EQ(149u, k::WideLength(level(), wide, max)) << "bound " << max;
}

// --- The dispatcher ----------------------------------------------------------------

// The detection against cpuid and xgetbv read by the test itself: a level
// denied would only show as skipped runs, a level claimed beyond the
// machine as a crash somewhere.
TEST(KernelDispatch, DetectionMatchesAnIndependentReading) {
  const int allowed = cpu_levels::Allowed();
  const char* above = cpu_levels::Missing(allowed + 1);
  std::printf("cpuid and xgetbv allow %s%s%s\n", LevelName(static_cast<k::Level>(allowed)),
              above ? "; the next level lacks " : "", above ? above : "");
  EXPECT_EQ(LevelName(static_cast<k::Level>(allowed)), std::string(LevelName(k::Detected())));
}

// The level choice given readings of other processors: a processor with
// everything (and XCR0 0xE7) runs AVX-512; each bit a level needs,
// cleared, lowers the choice to the level below.
TEST(KernelDispatch, LevelOfReadings) {
  k::CpuReadings all = {};
  all.hasLeaf1 = all.hasLeaf7 = true;
  all.leaf1[2] = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 23) | (1u << 27) |
                 (1u << 28);
  all.leaf1[3] = 1u << 26;
  all.leaf7[1] = (1u << 5) | (1u << 16) | (1u << 30) | (1u << 31);
  all.leaf7[2] = 1u << 1;
  all.xcr0 = 0xE7;
  struct Case {
    const char* what;
    int reg;  // 1..4: leaf 1's eax..edx; 5..8: leaf 7's; 0: XCR0 set to bits
    uint32_t bits;  // cleared (XCR0: the value)
    k::Level want;
  };
  const Case cases[] = {
      {"everything, XCR0 0xE7", 0, 0xE7, k::kAvx512},
      {"XCR0 0xFF", 0, 0xFF, k::kAvx512},
      {"XCR0 0x67 (no upper 16 wide registers)", 0, 0x67, k::kAvx2},
      {"XCR0 0xA7 (no upper halves)", 0, 0xA7, k::kAvx2},
      {"XCR0 0xC7 (no opmasks)", 0, 0xC7, k::kAvx2},
      {"XCR0 0x27", 0, 0x27, k::kAvx2},
      {"XCR0 0x07", 0, 0x07, k::kAvx2},
      {"XCR0 0x03 (no AVX state)", 0, 0x03, k::kSsse3},
      {"XCR0 0xE3", 0, 0xE3, k::kSsse3},
      {"XCR0 0x05 (no SSE state)", 0, 0x05, k::kSsse3},
      {"AVX-512 F", 6, 1u << 16, k::kAvx2},
      {"AVX-512 BW", 6, 1u << 30, k::kAvx2},
      {"AVX-512 VL", 6, 1u << 31, k::kAvx2},
      {"AVX-512 VBMI", 7, 1u << 1, k::kAvx2},
      {"AVX2", 6, 1u << 5, k::kSsse3},
      {"AVX", 3, 1u << 28, k::kSsse3},
      {"OSXSAVE", 3, 1u << 27, k::kSsse3},
      {"POPCNT", 3, 1u << 23, k::kSsse3},
      {"SSE4.2", 3, 1u << 20, k::kSsse3},
      {"SSE4.1", 3, 1u << 19, k::kSsse3},
      {"SSSE3", 3, 1u << 9, k::kScalar},
      {"SSE3", 3, 1u << 0, k::kScalar},
      {"SSE2", 4, 1u << 26, k::kScalar},
  };
  for (const Case& c : cases) {
    k::CpuReadings r = all;
    if (c.reg == 0) r.xcr0 = c.bits;
    else if (c.reg <= 4) r.leaf1[c.reg - 1] &= ~c.bits;
    else r.leaf7[c.reg - 5] &= ~c.bits;
    EXPECT_EQ(LevelName(c.want), std::string(LevelName(k::LevelOf(r)))) << c.what;
  }
  k::CpuReadings noLeaf7 = all;
  noLeaf7.hasLeaf7 = false;
  EXPECT_EQ(k::kSsse3, k::LevelOf(noLeaf7)) << "no leaf 7";
  k::CpuReadings noLeaf1 = all;
  noLeaf1.hasLeaf1 = false;
  EXPECT_EQ(k::kScalar, k::LevelOf(noLeaf1)) << "no leaf 1";
  // Only the bits named count: every other bit set changes nothing.
  k::CpuReadings more = all;
  for (uint32_t& v : more.leaf1) v = ~0u;
  for (uint32_t& v : more.leaf7) v = ~0u;
  more.xcr0 = ~0u;
  EXPECT_EQ(k::kAvx512, k::LevelOf(more));
  // The readings of this machine give the detected level.
  EXPECT_EQ(k::Detected(), k::LevelOf(k::ReadCpu()));
}

TEST(KernelDispatch, ForceLevelNeverRaisesAboveTheProcessor) {
  const k::Level detected = k::Detected();
  std::printf("processor level: %s\n", LevelName(detected));
  EXPECT_EQ(k::kScalar, k::ForceLevel(k::kScalar));
  EXPECT_EQ(k::kScalar, k::Active());
  EXPECT_EQ(detected, k::ForceLevel(k::kAvx512));
  EXPECT_EQ(detected, k::Active());
  // A level above the processor's runs at the processor's.
  const std::vector<uint8_t> bytes = {1, 2, 3};
  char text[5];
  k::Base64Encode(k::kAvx512, bytes.data(), bytes.size(), text);
  EXPECT_STREQ("AQID", text);
}

}  // namespace

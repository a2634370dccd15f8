// TBuffer text codecs: the behaviours callers depend on, as tables of
// cases; the life of the cache; and random texts checked against a plain
// model of each decoder, the bytes unchanged after every refusal.
#include <korautils.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tbuffer_fields.h"

#ifdef KORAUTILS_STATIC
#include "internal/windowed_decode.h"
#endif

using TCommon::TBuffer;
using namespace std::string_literals;

namespace {

std::string Bytes(const TBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

TBuffer Make(const std::string& s) {
  return TBuffer(reinterpret_cast<const unsigned char*>(s.data()),
                 static_cast<unsigned long>(s.size()));
}

// Byte-for-byte widening (U+0000..U+00FF), so that a narrow byte above 0x7F
// becomes a wide character above 0x7F.
std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w += static_cast<wchar_t>(c);
  return w;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char tmp[8];
      std::snprintf(tmp, sizeof tmp, "\\x%02X", c);
      out += tmp;
    }
  }
  return out;
}

std::string Printable(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char tmp[12];
      std::snprintf(tmp, sizeof tmp, "\\u%04X", static_cast<unsigned>(c));
      out += tmp;
    }
  }
  return out;
}

std::string Hex2(unsigned char c) {
  char two[3];
  std::snprintf(two, sizeof two, "%02x", c);
  return two;
}

const std::string kOld = "old bytes";

// --- Hexadecimal --------------------------------------------------------------

TEST(HexEncode, MatchesPrintfForEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Every length up to 20 from many offsets covers each tail of the loops.
  for (size_t off = 0; off < 256; off += 13) {
    for (size_t len = 1; len <= 20 && off + len <= 256; ++len) {
      const std::string bytes = all.substr(off, len);
      std::string expect;
      for (unsigned char c : bytes) expect += Hex2(c);
      TBuffer b = Make(bytes);
      const char* narrow = b.HexEncodeA();
      ASSERT_NE(nullptr, narrow);
      EXPECT_EQ(expect, narrow);
      const wchar_t* wide = b.HexEncode();
      ASSERT_NE(nullptr, wide);
      EXPECT_EQ(Widen(expect), wide);
    }
  }
  TBuffer b = Make("\x00\xAB\xFF"s);
  EXPECT_STREQ("00abff", b.HexEncodeA());
  EXPECT_STREQ(L"00abff", b.HexEncode());
}

TEST(Encoders, EmptyBufferGivesNullAndKeepsCache) {
  TBuffer b = Make("xy");
  const char* text = b.HexEncodeA();
  unsigned long n = 0;
  free(b.Detach(&n));  // no bytes left, the cache stays
  TBuffer reserved(8);
  for (TBuffer* e : {&b, &reserved}) {
    EXPECT_EQ(nullptr, e->HexEncode());
    EXPECT_EQ(nullptr, e->HexEncodeA());
    EXPECT_EQ(nullptr, e->Base64Encode());
    EXPECT_EQ(nullptr, e->Base64EncodeA());
  }
  EXPECT_EQ(text, Fields(b).cache);
  EXPECT_STREQ("7879", text);
  EXPECT_EQ(nullptr, Fields(reserved).cache);
}

struct DecodeRow {
  std::string text;
  int result;
  std::string bytes;  // when result is 1
};

// Runs one row through a decoder on a buffer that holds kOld and a cached
// text; a refusal must leave both exactly as they were.
template <typename Char>
void CheckDecode(const DecodeRow& r, const std::basic_string<Char>& text,
                 int (TBuffer::*decode)(const Char*), bool wideBase64,
                 const Char* at = nullptr) {
  TBuffer b = Make(kOld);
  const char* cached = b.HexEncodeA();
  const std::string label = Printable(text.size() > 200 ? text.substr(0, 200) : text);
  EXPECT_EQ(r.result, (b.*decode)(at ? at : text.c_str())) << label;
  if (r.result) {
    EXPECT_EQ(r.bytes, Bytes(b)) << label;
    EXPECT_EQ(r.bytes.size(), Fields(b).capacity) << label;
    EXPECT_EQ(nullptr, Fields(b).cache) << label;
  } else {
    EXPECT_EQ(kOld, Bytes(b)) << label;
    if (!wideBase64) {
      EXPECT_EQ(cached, Fields(b).cache) << label;
      EXPECT_STREQ("6f6c64206279746573", cached) << label;
    }
  }
}

TEST(HexDecode, TableBothForms) {
  const DecodeRow rows[] = {
      {"00ABff", 1, "\x00\xAB\xFF"s},
      {"abc", 0, ""},  // odd length
      {"0g", 1, "\x00"s},
      {"g0", 1, "\x00"s},
      {"1z", 1, "\x01"},
      {"Zf", 1, "\x00"s},
      {"fZ", 1, "\x0F"},
      {"0x41", 1, "\x00\x41"s},
      {"0X", 1, "\x00"s},
      {"12 3", 0, ""},
      {"", 1, ""},
      {"+1", 0, ""},
      {"-1", 0, ""},
      {" 1", 0, ""},
      {"1\t", 0, ""},
      {"4a4B", 1, "JK"},
      {"fFfF", 1, "\xFF\xFF"},
      {"\xE9\xE9", 0, ""},  // above 0x7F (also as wide characters)
      {"0\x80", 0, ""},
      {"00" "\xB1" "1", 0, ""},  // low seven bits are a digit: still refused
  };
  for (const DecodeRow& r : rows) {
    CheckDecode<char>(r, r.text, &TBuffer::HexDecode, false);
    CheckDecode<wchar_t>(r, Widen(r.text), &TBuffer::HexDecode, false);
  }
  // Wide characters whose low byte is a digit or letter are refused too.
  const std::wstring wideOnly[] = {L"\u0131\u0031", L"1\u0141", L"\uFF10\uFF10",
                                   L"00\xD800" L"0"};
  for (const std::wstring& w : wideOnly) {
    CheckDecode<wchar_t>({"", 0, ""}, w, &TBuffer::HexDecode, false);
  }
}

TEST(HexDecode, LongTextsAndLateFaults) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(i * 31 + 7);
  std::string text;
  for (unsigned char c : bytes) text += Hex2(c);
  for (size_t bad : {size_t(1), text.size() / 2 + 1, text.size() - 1}) {
    std::string t = text;
    t[bad] = '.';
    CheckDecode<char>({t, 0, ""}, t, &TBuffer::HexDecode, false);
  }
  CheckDecode<char>({text, 1, bytes}, text, &TBuffer::HexDecode, false);
  CheckDecode<wchar_t>({text, 1, bytes}, Widen(text), &TBuffer::HexDecode, false);
}

TEST(Decoders, RefuseNullText) {
  TBuffer b = Make(kOld);
  const char* cached = b.HexEncodeA();
  EXPECT_EQ(0, b.HexDecode(static_cast<const char*>(nullptr)));
  EXPECT_EQ(0, b.HexDecode(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(0, b.Base64Decode(static_cast<const char*>(nullptr)));
  EXPECT_EQ(0, b.Base64Decode(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(kOld, Bytes(b));
  EXPECT_EQ(cached, Fields(b).cache);
}

// --- Base64 ------------------------------------------------------------------

TEST(Base64Encode, KnownTextsBothForms) {
  const struct {
    std::string bytes;
    const char* text;
  } rows[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"f", "Zg=="},
      {"fo", "Zm8="},  {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\x00"s, "AA=="}, {"\xFF\xFF\xFF", "////"},
      {"\xFB\xEF\xBE", "++++"}, {"Many hands make light work.",
                                 "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu"},
  };
  for (const auto& r : rows) {
    TBuffer b = Make(r.bytes);
    EXPECT_STREQ(r.text, b.Base64EncodeA()) << r.text;
    EXPECT_EQ(Widen(r.text), b.Base64Encode()) << r.text;
  }
  // No line breaks at any length.
  TBuffer big = Make(std::string(3000, 'x'));
  const std::string text = big.Base64EncodeA();
  EXPECT_EQ(4000u, text.size());
  EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
}

TEST(Base64Decode, TableBothForms) {
  const DecodeRow rows[] = {
      {"YWJj", 1, "abc"},
      {"YWI=", 1, "ab"},
      {"YQ==", 1, "a"},
      {"  YWJj\r\n", 1, "abc"},
      {"YWJj-", 1, "abc"},
      {"\tYWJj \t\r\n-", 1, "abc"},
      {"YWJj\n\n\n\n", 1, "abc"},
      {"YW\r\nJj", 0, ""},  // line breaks inside
      {"YW Jj", 0, ""},
      {"\r\nYWJj", 0, ""},  // line breaks at the start are not skipped
      {"-YWJj", 0, ""},
      {"YWJ", 0, ""},
      {"YWJ\n", 0, ""},  // trimmed to three characters
      {"\n", 0, ""},
      {"\n\n\n\n", 0, ""},
      {"YW*j", 0, ""},
      {"YWJjYQ", 0, ""},
      {"    ", 1, ""},
      {" ", 1, ""},
      {"", 0, ""},
      {"YQ==YQ==", 1, "a\x00"s},  // "=" lowers the count in every group
      {"YW=j", 1, "a`"},
      {"=QQQ", 1, "\x01\x04\x10"},  // "=" first counts as a zero only
      {"Zm9vYmFy", 1, "foobar"},
      {"\xD9WJj", 1, "abc"},                 // 0xD9 acts as 'Y'
      {"YQ\xBD\xBD", 1, "a\x00\x00"s},       // looks like "=" but does not count
      {"\xA0YWJj", 1, "abc"},                // low seven bits: a space
      {"YWJj\x8A\xAD", 1, "abc"},            // low seven bits: LF, hyphen
      {"YWJ\xAA", 0, ""},                    // low seven bits: '*'
      {"YWJj\x80\x80\x80\x80", 0, ""},
  };
  for (const DecodeRow& r : rows) {
    CheckDecode<char>(r, r.text, &TBuffer::Base64Decode, false);
  }
  // The wide form goes through the ANSI code page: plain ASCII rows behave
  // alike.
  for (const DecodeRow& r : rows) {
    bool ascii = true;
    for (unsigned char c : r.text) ascii = ascii && c < 0x80;
    if (ascii) CheckDecode<wchar_t>(r, Widen(r.text), &TBuffer::Base64Decode, true);
  }
  // A character the code page cannot represent becomes its default
  // character, which is no sextet.
  CheckDecode<wchar_t>({"", 0, ""}, L"YW\u4E00j", &TBuffer::Base64Decode, true);
  CheckDecode<wchar_t>({"", 0, ""}, L"YWJ\xD800", &TBuffer::Base64Decode, true);
}

TEST(Base64Decode, LongTextsAndLateFaults) {
  std::string bytes;
  for (int i = 0; i < 30000; ++i) bytes += static_cast<char>(i * 131 + i / 7);
  TBuffer src = Make(bytes);
  const std::string text = src.Base64EncodeA();
  CheckDecode<char>({text, 1, bytes}, text, &TBuffer::Base64Decode, false);
  CheckDecode<wchar_t>({text, 1, bytes}, Widen(text), &TBuffer::Base64Decode, true);
  // A fault in any of the four places of an early, middle or last group.
  for (size_t group : {size_t(0), size_t(1), text.size() / 8, text.size() / 4 - 2,
                       text.size() / 4 - 1}) {
    for (size_t place = 0; place < 4; ++place) {
      std::string t = text;
      t[group * 4 + place] = place % 2 ? '\n' : '.';
      CheckDecode<char>({t, 0, ""}, t, &TBuffer::Base64Decode, false);
    }
  }
  // A "=" in a middle group lowers the count there.
  std::string t = text;
  t[4 * 100 + 3] = '=';
  TBuffer b;
  ASSERT_EQ(1, b.Base64Decode(t.c_str()));
  EXPECT_EQ(bytes.size() - 1, b.GetLength());
}

TEST(Codecs, RoundTripThroughOwnCache) {
  // The text handed to a decoder may be this buffer's own cache.
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 97);
  TBuffer b = Make(bytes);
  ASSERT_EQ(1, b.Base64Decode(b.Base64Encode()));
  EXPECT_EQ(bytes, Bytes(b));
  ASSERT_EQ(1, b.Base64Decode(b.Base64EncodeA()));
  EXPECT_EQ(bytes, Bytes(b));
  ASSERT_EQ(1, b.HexDecode(b.HexEncode()));
  EXPECT_EQ(bytes, Bytes(b));
  ASSERT_EQ(1, b.HexDecode(b.HexEncodeA()));
  EXPECT_EQ(bytes, Bytes(b));
  // And the buffer's own bytes.
  TBuffer t = Make("YWJj"s + '\0');
  ASSERT_EQ(1, t.Base64Decode(reinterpret_cast<const char*>(t.GetData())));
  EXPECT_EQ("abc", Bytes(t));
}

// --- The cache --------------------------------------------------------------

enum class Cache { Kept, Freed, Replaced, HoldsInput };

TEST(Cache, LifetimeTable) {
  const unsigned char xyz[] = {'x', 'y', 'z'};
  const struct Row {
    const char* what;
    std::function<void(TBuffer&)> op;
    Cache after;
    const char* replaced = nullptr;  // the new text (wide when the name has no 'A')
  } rows[] = {
      {"Append", [&](TBuffer& b) { b.Append(xyz, 3); }, Cache::Kept},
      {"Append self", [](TBuffer& b) { b += b; }, Cache::Kept},
      {"Erase", [](TBuffer& b) { b.Erase(0, -1); }, Cache::Kept},
      {"SetAt", [](TBuffer& b) { b.SetAt(0, 'Q'); }, Cache::Kept},
      {"assign bytes", [](TBuffer& b) { b = Make("other"); }, Cache::Kept},
      {"assign byte", [](TBuffer& b) { b = static_cast<unsigned char>(1); }, Cache::Kept},
      {"Detach", [](TBuffer& b) { free(b.Detach(nullptr)); }, Cache::Kept},
      {"encoder on no bytes",
       [](TBuffer& b) {
         free(b.Detach(nullptr));
         b.Base64Encode();
       },
       Cache::Kept},
      {"HexDecode fails", [](TBuffer& b) { b.HexDecode("zz!"); }, Cache::Kept},
      {"HexDecode wide fails", [](TBuffer& b) { b.HexDecode(L"1 "); }, Cache::Kept},
      {"Base64Decode fails", [](TBuffer& b) { b.Base64Decode("YW*j"); }, Cache::Kept},
      {"Base64Decode wide empty", [](TBuffer& b) { b.Base64Decode(L""); }, Cache::Kept},
      {"Base64Decode wide null",
       [](TBuffer& b) { b.Base64Decode(static_cast<const wchar_t*>(nullptr)); }, Cache::Kept},
      {"Base64Decode empty", [](TBuffer& b) { b.Base64Decode(""); }, Cache::Kept},
      {"Empty", [](TBuffer& b) { b.Empty(); }, Cache::Freed},
      {"Attach",
       [](TBuffer& b) { b.Attach(static_cast<unsigned char*>(malloc(2)), 2); }, Cache::Freed},
      {"Attach null", [](TBuffer& b) { b.Attach(nullptr, 0); }, Cache::Freed},
      {"Trans",
       [](TBuffer& b) {
         TBuffer other = Make("zz");
         b.Trans(other);
       },
       Cache::Freed},
      {"ResetCache", [](TBuffer& b) { static_cast<ExposedBuffer&>(b).ResetCache(); },
       Cache::Freed},
      {"assign empty", [](TBuffer& b) { b = TBuffer(); }, Cache::Freed},
      {"HexDecode", [](TBuffer& b) { b.HexDecode("00"); }, Cache::Freed},
      {"HexDecode wide", [](TBuffer& b) { b.HexDecode(L""); }, Cache::Freed},
      {"Base64Decode", [](TBuffer& b) { b.Base64Decode("YWJj"); }, Cache::Freed},
      {"Base64Decode wide", [](TBuffer& b) { b.Base64Decode(L"YWJj"); }, Cache::Freed},
      {"HexEncode", [](TBuffer& b) { b.HexEncode(); }, Cache::Replaced, "616263"},
      {"HexEncodeA", [](TBuffer& b) { b.HexEncodeA(); }, Cache::Replaced, "616263"},
      {"Base64Encode", [](TBuffer& b) { b.Base64Encode(); }, Cache::Replaced, "YWJj"},
      {"Base64EncodeA", [](TBuffer& b) { b.Base64EncodeA(); }, Cache::Replaced, "YWJj"},
      {"Base64Decode wide fails", [](TBuffer& b) { b.Base64Decode(L" YW*j"); },
       Cache::HoldsInput},
  };
  for (const Row& r : rows) {
    TBuffer b = Make("abc");
    const char* text = b.HexEncodeA();
    r.op(b);
    const void* cache = Fields(b).cache;
    switch (r.after) {
      case Cache::Kept:
        EXPECT_EQ(text, cache) << r.what;
        EXPECT_STREQ("616263", text) << r.what << ": still shows the old bytes";
        break;
      case Cache::Freed:
        EXPECT_EQ(nullptr, cache) << r.what;
        break;
      case Cache::Replaced:
        ASSERT_NE(nullptr, cache) << r.what;
        // The new text shows the current bytes (the heap may hand out the
        // old address again, so compare what it holds).
        if (std::strchr(r.what, 'A'))
          EXPECT_STREQ(r.replaced, static_cast<const char*>(cache)) << r.what;
        else
          EXPECT_EQ(Widen(r.replaced), static_cast<const wchar_t*>(cache)) << r.what;
        break;
      case Cache::HoldsInput:
        ASSERT_NE(nullptr, cache) << r.what;
        EXPECT_STREQ(" YW*j", static_cast<const char*>(cache)) << r.what;
        EXPECT_EQ("abc", Bytes(b)) << r.what;
        break;
    }
  }
}

// --- Random texts against a plain model ---------------------------------------

// The Base64 decoder as its rules read, one character at a time.
bool ModelBase64(const std::string& in, std::string* out) {
  auto entry = [](unsigned char c) -> int {
    c &= 0x7F;
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    if (c == '\t' || c == ' ') return 0xE0;
    if (c == '\n') return 0xF0;
    if (c == '\r') return 0xF1;
    if (c == '-') return 0xF2;
    return 0xFF;
  };
  if (in.empty()) return false;
  size_t start = 0, len = in.size();
  while (len > 0 && entry(in[start]) == 0xE0) ++start, --len;
  while (len > 3) {
    const int e = entry(in[start + len - 1]);
    if (e != 0xE0 && e != 0xF0 && e != 0xF1 && e != 0xF2) break;
    --len;
  }
  if (len % 4) return false;
  std::string bytes;
  long long count = 0;
  for (size_t i = 0; i < len; i += 4) {
    const char* g = in.data() + start + i;
    if (g[2] == '=') --count;
    if (g[3] == '=') --count;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const int e = entry(g[k]);
      if (e > 63) return false;
      v = v << 6 | static_cast<unsigned>(e);
    }
    bytes += static_cast<char>(v >> 16);
    bytes += static_cast<char>(v >> 8);
    bytes += static_cast<char>(v);
    count += 3;
  }
  *out = bytes.substr(0, static_cast<size_t>(count));
  return true;
}

// The hexadecimal decoder as its rules read, with the runtime's own
// strtol/wcstol on each two-character copy.
template <typename Char>
bool ModelHex(const std::basic_string<Char>& in, std::string* out) {
  if (in.size() % 2) return false;
  std::string bytes;
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned c = static_cast<unsigned>(in[i]);
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
    if (i % 2 == 1) {
      Char pair[3] = {in[i - 1], in[i], 0};
      long v;
      if constexpr (sizeof(Char) == 1)
        v = std::strtol(reinterpret_cast<const char*>(pair), nullptr, 16);
      else
        v = std::wcstol(reinterpret_cast<const wchar_t*>(pair), nullptr, 16);
      bytes += static_cast<char>(v & 0xFF);
    }
  }
  *out = bytes;
  return true;
}

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n) - 1);
  return s;
}

// Runs text through a decoder on a buffer holding kOld; compares with the
// model's verdict and, on a refusal, checks the old bytes are intact.
template <typename Char>
void AgainstModel(const std::basic_string<Char>& text, int (TBuffer::*decode)(const Char*),
                  bool expectOk, const std::string& expectBytes) {
  TBuffer b = Make(kOld);
  b.HexEncodeA();
  const int got = (b.*decode)(text.c_str());
  ASSERT_EQ(expectOk ? 1 : 0, got) << Printable(text);
  EXPECT_EQ(expectOk ? expectBytes : kOld, Bytes(b)) << Printable(text);
}

TEST(DecodersRandom, NarrowTextsOfEveryByte) {
  std::mt19937 rng(20261222);
  // Mostly valid characters with markers, "=" and high-bit bytes mixed in,
  // so that both refusals and odd successes are common.
  const std::string likely = "ABCXYZabcxyz0189+/=  \t\r\n-0aF";
  for (int round = 0; round < 4000; ++round) {
    const size_t len = rng() % 40;
    std::string text;
    const int mode = round % 3;
    for (size_t i = 0; i < len; ++i) {
      unsigned char c;
      if (mode == 0)
        c = static_cast<unsigned char>(1 + rng() % 255);  // any byte but the terminator
      else if (mode == 1 || rng() % 8 == 0)
        c = static_cast<unsigned char>(likely[rng() % likely.size()] | (rng() % 6 == 0 ? 0x80 : 0));
      else
        c = static_cast<unsigned char>(likely[rng() % likely.size()]);
      if (c == 0) c = 'A';
      text += static_cast<char>(c);
    }
    std::string bytes;
    bool ok = ModelBase64(text, &bytes);
    AgainstModel<char>(text, &TBuffer::Base64Decode, ok, bytes);
    ok = ModelHex(text, &bytes);
    AgainstModel<char>(text, &TBuffer::HexDecode, ok, bytes);
    if (HasFatalFailure()) return;
  }
}

TEST(DecodersRandom, WideTextsWithHighAndSurrogateCharacters) {
  std::mt19937 rng(7);
  const std::wstring likely = L"ABCabc019+/= \t\r\n-fG";
  for (int round = 0; round < 3000; ++round) {
    const size_t len = rng() % 30;
    std::wstring text;
    for (size_t i = 0; i < len; ++i) {
      wchar_t c;
      switch (rng() % 5) {
        case 0: c = static_cast<wchar_t>(0xD800 + rng() % 0x800); break;  // lone surrogates
        case 1: c = static_cast<wchar_t>(0x80 + rng() % 0xFF80); break;
        case 2: c = static_cast<wchar_t>(1 + rng() % 0x7F); break;
        default: c = likely[rng() % likely.size()]; break;
      }
      text += c;
    }
    std::string bytes;
    bool ok = ModelHex(text, &bytes);
    AgainstModel<wchar_t>(text, &TBuffer::HexDecode, ok, bytes);
    // The wide Base64 form decodes the ANSI rendering of its text.
    ok = !text.empty() && ModelBase64(Narrow(text), &bytes);
    AgainstModel<wchar_t>(text, &TBuffer::Base64Decode, ok, bytes);
    if (HasFatalFailure()) return;
  }
}


// --- Texts longer than a decoding window ------------------------------------

// A decoder counts a text first up to a length (2 Mi units as built) and
// on up to an eighth of the pages the text starts in; the rest of a longer
// text it reads once, in windows of 64 KiB (65536 narrow, 32768 wide
// units), into a block sized for those pages. Each row edits a valid text
// of several windows around a window edge and the result must be the plain
// model's, the end state on a refusal as ever; both ways of reading it
// (the static build lets the test choose: every text counted first, or
// read once from its second window on) and two places for the text: a
// block of the heap, and pages of its own with the terminator the last
// unit.
struct LongEdit {
  const char* what;
  std::function<void(std::string&, size_t window)> edit;
};

void Put(std::string& t, size_t at, const char* s) { t.replace(at, std::strlen(s), s); }

struct Way {
  const char* name;
  size_t countFirstUnits;
};

std::vector<Way> Ways() {
#ifdef KORAUTILS_STATIC
  return {{"counted first", SIZE_MAX}, {"read once", 0}};
#else
  return {{"as built", 0}};
#endif
}

// Sets the way the decoders read a long text for the life of the object.
class UseWay {
 public:
  explicit UseWay(const Way& way) {
#ifdef KORAUTILS_STATIC
    TCommon::windowed::g_countFirstUnits = way.countFirstUnits;
#else
    (void)way;
#endif
  }
  ~UseWay() {
#ifdef KORAUTILS_STATIC
    TCommon::windowed::g_countFirstUnits = TCommon::windowed::kCountFirstUnits;
#endif
  }
};

// A text copied into pages of its own, its terminator the last unit before
// the end of the pages.
template <typename Char>
class PagedText {
 public:
  explicit PagedText(const std::basic_string<Char>& t) {
    const size_t size = (t.size() + 1) * sizeof(Char);
    const size_t pages = (size + 4095) / 4096 * 4096;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, pages, MEM_RESERVE | MEM_COMMIT,
                                            PAGE_READWRITE));
    if (!base_) return;
    at_ = reinterpret_cast<Char*>(base_ + pages - size);
    std::memcpy(at_, t.c_str(), size);
  }
  ~PagedText() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  PagedText(const PagedText&) = delete;
  PagedText& operator=(const PagedText&) = delete;
  const Char* get() const { return at_; }

 private:
  char* base_ = nullptr;
  Char* at_ = nullptr;
};

template <typename Char>
void LongTextsAgainstModel(const std::string& base, const std::vector<LongEdit>& edits,
                           int (TBuffer::*decode)(const Char*), bool base64) {
  const size_t window = 65536 / sizeof(Char);
  for (const LongEdit& e : edits) {
    std::string t = base;
    e.edit(t, window);
    std::string bytes;
    std::basic_string<Char> text;
    bool ok;
    if constexpr (sizeof(Char) == 1) {
      text = t;
      ok = base64 ? ModelBase64(t, &bytes) : ModelHex(t, &bytes);
    } else {
      text = Widen(t);
      // The wide Base64 form decodes the ANSI rendering of its text.
      ok = base64 ? ModelBase64(Narrow(text), &bytes) : ModelHex(text, &bytes);
    }
    const PagedText<Char> paged(text);
    ASSERT_NE(nullptr, paged.get());
    for (const Way& way : Ways()) {
      const UseWay use(way);
      for (const Char* at : {text.c_str(), paged.get()}) {
        SCOPED_TRACE(std::string(e.what) + (sizeof(Char) == 1 ? " (narrow, " : " (wide, ") +
                     way.name + (at == text.c_str() ? ", heap)" : ", own pages)"));
        CheckDecode<Char>({t, ok ? 1 : 0, bytes}, text, decode, base64 && sizeof(Char) > 1, at);
      }
    }
  }
}

TEST(Base64Decode, TextsLongerThanAWindow) {
  std::string bytes;
  for (int i = 0; i < 150000; ++i) bytes += static_cast<char>(i * 7 + i / 251);
  TBuffer src = Make(bytes);
  const std::string base = src.Base64EncodeA();  // 200000 characters
  using W = size_t;
  const std::vector<LongEdit> edits = {
      {"as encoded", [](std::string&, W) {}},
      {"bad character ending window 1", [](std::string& t, W w) { t[w - 1] = '.'; }},
      {"bad character opening window 2", [](std::string& t, W w) { t[w] = '*'; }},
      {"blank ending window 1", [](std::string& t, W w) { t[w - 1] = ' '; }},
      {"tab opening window 2", [](std::string& t, W w) { t[w] = '\t'; }},
      {"line break ending window 2", [](std::string& t, W w) { t[2 * w - 1] = '\n'; }},
      {"four line breaks ending window 2",
       [](std::string& t, W w) { Put(t, 2 * w - 4, "\r\n\r\n"); }},
      {"hyphen opening window 3", [](std::string& t, W w) { t[2 * w] = '-'; }},
      {"bad character in the last piece", [](std::string& t, W) { t[t.size() - 2] = '.'; }},
      {"\"=\" in windows 1 and 3",
       [](std::string& t, W w) { Put(t, 5, "="), Put(t, 2 * w + 2, "=="); }},
      {"high bit in window 2", [](std::string& t, W w) { t[w + 9] = '\xC1'; }},
      {"line breaks and blanks after it", [](std::string& t, W) { t += "\r\n \t-\n"; }},
      {"leading blanks", [](std::string& t, W) { t.insert(0, " \t "); }},
      {"exactly two windows", [](std::string& t, W w) { t.resize(2 * w); }},
      {"two windows and one character", [](std::string& t, W w) { t.resize(2 * w + 1); }},
      {"two windows and three characters", [](std::string& t, W w) { t.resize(2 * w + 3); }},
      {"trailing run across a window edge",
       [](std::string& t, W w) { t.resize(2 * w - 4), t += "\n\r\n \n- "; }},
      {"trailing run filling the last piece",
       [](std::string& t, W w) { t.resize(2 * w), t += "\n\n\n"; }},
      {"blank opening the last piece", [](std::string& t, W w) { t.resize(2 * w), t += " QUJD"; }},
      {"blank opening the last piece, line breaks in it",
       [](std::string& t, W w) { t.resize(2 * w), t += " QUJD\n\n\nB"; }},
  };
  LongTextsAgainstModel<char>(base, edits, &TBuffer::Base64Decode, true);
  LongTextsAgainstModel<wchar_t>(base, edits, &TBuffer::Base64Decode, true);
}

TEST(HexDecode, TextsLongerThanAWindow) {
  std::string bytes;
  for (int i = 0; i < 90000; ++i) bytes += static_cast<char>(i * 13 + i / 97);
  std::string base;
  for (unsigned char c : bytes) base += Hex2(c);  // 180000 characters
  using W = size_t;
  const std::vector<LongEdit> edits = {
      {"as encoded", [](std::string&, W) {}},
      {"capitals and letters past f",
       [](std::string& t, W w) { Put(t, w - 1, "Fg"), Put(t, 4, "zZ"); }},
      {"bad character ending window 1", [](std::string& t, W w) { t[w - 1] = '.'; }},
      {"bad character opening window 2", [](std::string& t, W w) { t[w] = ' '; }},
      {"bad character in the last piece", [](std::string& t, W) { t[t.size() - 1] = '-'; }},
      {"high bit in window 2", [](std::string& t, W w) { t[w + 9] = '\xB1'; }},
      {"odd length", [](std::string& t, W) { t += "0"; }},
      {"exactly two windows", [](std::string& t, W w) { t.resize(2 * w); }},
      {"two windows and one character", [](std::string& t, W w) { t.resize(2 * w + 1); }},
  };
  LongTextsAgainstModel<char>(base, edits, &TBuffer::HexDecode, false);
  LongTextsAgainstModel<wchar_t>(base, edits, &TBuffer::HexDecode, false);
}

// Texts longer than the part counted first (2 Mi units as built), so
// that the library as shipped reads their rest once: edits after that part,
// at window edges and in the last piece.
TEST(Decoders, TextsLongerThanTheCountedPart) {
  std::string bytes;
  for (int i = 0; i < 3300000; ++i) bytes += static_cast<char>(i * 7 + i / 253);
  TBuffer src = Make(bytes);
  const std::string b64 = src.Base64EncodeA();  // 4400000 characters
  const std::string hex = std::string(src.HexEncodeA()).substr(0, 4400000);
  constexpr size_t counted = size_t(2) << 20;
  using W = size_t;
  const std::vector<LongEdit> b64Edits = {
      {"as encoded", [](std::string&, W) {}},
      {"bad character ending a window after the counted part",
       [](std::string& t, W w) { t[counted + 2 * w - 1] = '.'; }},
      {"four line breaks ending a window after the counted part",
       [](std::string& t, W w) { Put(t, counted + 2 * w - 4, "\r\n\r\n"); }},
      {"blank opening a window after the counted part",
       [](std::string& t, W w) { t[counted + 3 * w] = ' '; }},
      {"\"=\" after the counted part",
       [](std::string& t, W w) { Put(t, counted + w + 2, "=="); }},
      {"bad character in the last piece", [](std::string& t, W) { t[t.size() - 3] = '*'; }},
      {"trailing run across a window edge", [](std::string& t, W w) {
         t.resize(counted + 2 * w - 4), t += "\n\r\n \n- ";
       }},
      {"one character too many", [](std::string& t, W) { t += "Q"; }},
  };
  LongTextsAgainstModel<char>(b64, b64Edits, &TBuffer::Base64Decode, true);
  LongTextsAgainstModel<wchar_t>(b64, b64Edits, &TBuffer::Base64Decode, true);
  const std::vector<LongEdit> hexEdits = {
      {"as encoded", [](std::string&, W) {}},
      {"bad character opening a window after the counted part",
       [](std::string& t, W w) { t[counted + 2 * w] = '+'; }},
      {"letters past f after the counted part",
       [](std::string& t, W w) { Put(t, counted + w - 1, "gZ"); }},
      {"bad character in the last piece", [](std::string& t, W) { t[t.size() - 1] = '-'; }},
      {"odd length", [](std::string& t, W) { t += "0"; }},
  };
  LongTextsAgainstModel<char>(hex, hexEdits, &TBuffer::HexDecode, false);
  LongTextsAgainstModel<wchar_t>(hex, hexEdits, &TBuffer::HexDecode, false);
}

// A long text in pages of its own, its terminator the last unit before a
// change of protection or the region's end: the decoders may not read past
// it, and a text that runs on into pages of other protection is whole.
TEST(Decoders, LongTextsAtTheEndOfTheirPages) {
  std::string bytes;
  for (int i = 0; i < 60000; ++i) bytes += static_cast<char>(i * 11 + i / 3);
  TBuffer src = Make(bytes);
  const std::string b64 = src.Base64EncodeA();
  const std::string hex = src.HexEncodeA();
  const size_t page = 4096;
  for (const Way& way : Ways()) {
    const UseWay use(way);
    SCOPED_TRACE(way.name);
    for (bool split : {false, true}) {
      for (int form = 0; form < 4; ++form) {
        const std::string& t = form < 2 ? b64 : hex;
        const bool wide = form % 2 == 1;
        const size_t size = (t.size() + 1) * (wide ? 2 : 1);
        const size_t pages = (size + page - 1) / page;
        uint8_t* base = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(nullptr, base);
        uint8_t* at = base + pages * page - size;
        if (wide) {
          const std::wstring w = Widen(t);
          std::memcpy(at, w.c_str(), size);
        } else {
          std::memcpy(at, t.c_str(), size);
        }
        DWORD old;
        // The last pages read-only: a bound from the first pages ends early.
        if (split) {
          ASSERT_TRUE(VirtualProtect(base + page * (pages - 3), 3 * page, PAGE_READONLY, &old));
        }
        TBuffer b;
        int ok;
        if (form == 0) ok = b.Base64Decode(reinterpret_cast<const char*>(at));
        if (form == 1) ok = b.Base64Decode(reinterpret_cast<const wchar_t*>(at));
        if (form == 2) ok = b.HexDecode(reinterpret_cast<const char*>(at));
        if (form == 3) ok = b.HexDecode(reinterpret_cast<const wchar_t*>(at));
        EXPECT_EQ(1, ok) << "form " << form << " split " << split;
        EXPECT_EQ(bytes, Bytes(b)) << "form " << form << " split " << split;
        VirtualFree(base, 0, MEM_RELEASE);
      }
    }
  }
}

}  // namespace

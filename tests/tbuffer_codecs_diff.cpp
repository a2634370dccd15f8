// The encoders against the system's own codec (CryptBinaryToStringA) over
// random buffers of every length from 0 to 1,000 bytes and a few large ones;
// every text must also decode back to the same bytes, in both forms.
#include <korautils.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <random>
#include <string>
#include <vector>

using TCommon::TBuffer;

namespace {

// Asks twice: the call with a null buffer yields the size including the terminator, the second
// fills the text. A refusal returns a marker that equals no real encoding, so the comparison in
// the caller fails.
std::string SystemText(const std::vector<unsigned char>& bytes, DWORD flags) {
  DWORD len = 0;
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &len))
    return "<unsupported>";
  std::string text(len, '\0');
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, &text[0], &len))
    return "<failed>";
  // The second call sets len without the terminator: for the byte AB in raw hex, 3 becomes 2.
  // Keeping the extra NUL would make every comparison unequal.
  text.resize(len);
  return text;
}

// Hexadecimal as the printf family writes it ("%02x" a byte).
std::string PrintfHex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text;
}

// Widens char by char, which is enough because Base64 and hex texts are pure ASCII.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Probes with one byte whose digits are letters, so a refused flag and upper-case output both give
// false.
bool HexRawSupported() {
  const std::vector<unsigned char> probe = {0xAB};
  return SystemText(probe, CRYPT_STRING_HEXRAW | CRYPT_STRING_NOCRLF) == "ab";
}

// A failed ASSERT leaves only this function, so callers test HasFatalFailure to stop.
void CheckOne(const std::vector<unsigned char>& bytes, bool hexRaw) {
  const std::string label = "length " + std::to_string(bytes.size());
  TBuffer b(bytes.data(), static_cast<unsigned long>(bytes.size()));
  // An empty buffer encodes to null, not to an empty text, so nothing is left to decode.
  if (bytes.empty()) {
    EXPECT_EQ(nullptr, b.Base64EncodeA());
    EXPECT_EQ(nullptr, b.HexEncodeA());
    return;
  }
  const std::string b64 = SystemText(bytes, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF);
  ASSERT_EQ(b64, b.Base64EncodeA()) << label;
  ASSERT_EQ(Widen(b64), b.Base64Encode()) << label;
  // Wine's crypt32 may lack CRYPT_STRING_HEXRAW; printf's "%02x" stands in.
  const std::string hex =
      hexRaw ? SystemText(bytes, CRYPT_STRING_HEXRAW | CRYPT_STRING_NOCRLF) : PrintfHex(bytes);
  ASSERT_EQ(hex, b.HexEncodeA()) << label;
  ASSERT_EQ(Widen(hex), b.HexEncode()) << label;

  const std::string original(bytes.begin(), bytes.end());
  // Compares by length, so zero bytes inside the data count too.
  auto same = [&](const TBuffer& d) {
    return std::string(reinterpret_cast<const char*>(d.GetData()), d.GetLength()) == original;
  };
  // One buffer takes all four decodes: each must replace the previous result, since appending
  // would double the length.
  TBuffer d;
  ASSERT_EQ(1, d.Base64Decode(b64.c_str())) << label;
  ASSERT_TRUE(same(d)) << label;
  ASSERT_EQ(1, d.Base64Decode(Widen(b64).c_str())) << label;
  ASSERT_TRUE(same(d)) << label;
  ASSERT_EQ(1, d.HexDecode(hex.c_str())) << label;
  ASSERT_TRUE(same(d)) << label;
  ASSERT_EQ(1, d.HexDecode(Widen(hex).c_str())) << label;
  ASSERT_TRUE(same(d)) << label;
}

TEST(CodecsVersusSystem, EveryLengthUpToAThousand) {
  const bool hexRaw = HexRawSupported();
  if (!hexRaw) std::printf("CRYPT_STRING_HEXRAW unsupported here: hex checked against printf\n");
  // The fixed seed repeats the same bytes on every run.
  std::mt19937 rng(1000);
  for (size_t n = 0; n <= 1000; ++n) {
    std::vector<unsigned char> bytes(n);
    for (auto& c : bytes) c = static_cast<unsigned char>(rng());
    CheckOne(bytes, hexRaw);
    if (HasFatalFailure()) return;
  }
}

TEST(CodecsVersusSystem, LargeBuffers) {
  const bool hexRaw = HexRawSupported();
  std::mt19937 rng(99);
  // 65536, 1048577 and 3145730 bytes leave remainders 1, 2 and 2 modulo 3, so each Base64 text
  // ends in padding.
  for (size_t n : {size_t(65536), size_t(1) << 20 | 1, (size_t(3) << 20) + 2}) {
    std::vector<unsigned char> bytes(n);
    for (auto& c : bytes) c = static_cast<unsigned char>(rng());
    CheckOne(bytes, hexRaw);
    if (HasFatalFailure()) return;
  }
}

}  // namespace

// Hexadecimal loops of every level on the same input, required to agree
// with the scalar loop: the input encoded (narrow and wide), the input
// decoded as narrow text and as wide text (verdict and bytes), the wide
// decoder agreeing with the narrow one on the same characters, and every
// encoding decoded back.
#include <string.h>

#include "fuzz_util.h"

using namespace fuzz;

namespace {

void Encode(const std::vector<kernels::Level>& levels, const uint8_t* in, size_t n,
            const uint8_t* original) {
  Exact<char> reference(2 * n + 1);
  kernels::HexEncode(kernels::kScalar, in, n, reference.p);
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    if (reference.p[2 * i] != kDigits[original[i] >> 4] ||
        reference.p[2 * i + 1] != kDigits[original[i] & 15])
      Fail("hex encode digit");
  }
  if (reference.p[2 * n] != 0) Fail("hex encode terminator");
  for (kernels::Level level : levels) {
    Exact<char> out(2 * n + 1);
    kernels::HexEncode(level, in, n, out.p);
    Check(memcmp(out.p, reference.p, 2 * n + 1) == 0, "hex encode", level);
    Exact<uint16_t> wide(2 * n + 1);
    kernels::HexEncodeWide(level, in, n, wide.p);
    for (size_t i = 0; i <= 2 * n; ++i)
      Check(wide.p[i] == static_cast<uint8_t>(reference.p[i]), "hex encode wide", level);

    Exact<uint8_t> back(n);
    Check(kernels::HexDecode(level, out.p, 2 * n, back.p) && memcmp(back.p, original, n) == 0,
          "hex round trip", level);
    Exact<uint8_t> backWide(n);
    Check(kernels::HexDecodeWide(level, wide.p, 2 * n, backWide.p) &&
              memcmp(backWide.p, original, n) == 0,
          "hex round trip wide", level);
  }
}

// Narrow text of m (even) characters; the same characters as wide units.
void DecodeNarrow(const std::vector<kernels::Level>& levels, const char* text, size_t m) {
  Exact<uint8_t> expected(m / 2);
  const bool expectedOk = kernels::HexDecode(kernels::kScalar, text, m, expected.p);
  std::vector<uint16_t> units(m);
  for (size_t i = 0; i < m; ++i) units[i] = static_cast<uint8_t>(text[i]);
  const Exact<uint16_t> wide(units.data(), m);
  for (kernels::Level level : levels) {
    Exact<uint8_t> out(m / 2);
    const bool ok = kernels::HexDecode(level, text, m, out.p);
    Check(ok == expectedOk && (!ok || memcmp(out.p, expected.p, m / 2) == 0), "hex decode", level);
    Exact<uint8_t> outWide(m / 2);
    const bool okWide = kernels::HexDecodeWide(level, wide.p, m, outWide.p);
    Check(okWide == expectedOk && (!okWide || memcmp(outWide.p, expected.p, m / 2) == 0),
          "hex decode wide of the same characters", level);
  }
}

// Any 16-bit units, non-ASCII ones included.
void DecodeWide(const std::vector<kernels::Level>& levels, const uint16_t* text, size_t m) {
  Exact<uint8_t> expected(m / 2);
  const bool expectedOk = kernels::HexDecodeWide(kernels::kScalar, text, m, expected.p);
  for (kernels::Level level : levels) {
    Exact<uint8_t> out(m / 2);
    const bool ok = kernels::HexDecodeWide(level, text, m, out.p);
    Check(ok == expectedOk && (!ok || memcmp(out.p, expected.p, m / 2) == 0), "hex decode wide",
          level);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<kernels::Level> levels = Levels();
  const size_t offset = PickOffset(data, size);

  const Placed<uint8_t> bytes(data, size, offset);
  Encode(levels, bytes.p, size, data);

  const size_t m = size & ~static_cast<size_t>(1);
  const Placed<char> text(reinterpret_cast<const char*>(data), m, offset);
  DecodeNarrow(levels, text.p, m);

  std::vector<uint16_t> units = Units(data, size);
  units.resize(units.size() & ~static_cast<size_t>(1));
  const Placed<uint16_t> wide(units.data(), units.size(), offset);
  DecodeWide(levels, wide.p, units.size());
  return 0;
}

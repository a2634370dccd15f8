// Base64 loops of every level on the same input, required to agree with
// the scalar loop byte for byte: the input encoded (narrow and wide), the
// input decoded as narrow text and as wide text (refusal, byte count and
// bytes), the wide decoder agreeing with the narrow one on ASCII text and
// refusing any other, and every encoding decoded back.
#include <string.h>

#include "fuzz_util.h"

using namespace fuzz;

namespace {

// Every level's decoder (decode(level, out, &count) into capacity bytes)
// against the expected verdict, byte count and bytes.
template <typename Decode>
void Agree(const std::vector<kernels::Level>& levels, size_t capacity, bool expectedOk,
           size_t expectedCount, const uint8_t* expected, const char* what, Decode decode) {
  for (kernels::Level level : levels) {
    Exact<uint8_t> out(capacity);
    size_t count = 0;
    const bool ok = decode(level, out.p, &count);
    Check(ok == expectedOk && (!ok || (count == expectedCount &&
                                       memcmp(out.p, expected, count) == 0)),
          what, level);
  }
}

// The input read as wide text: every level agrees with the scalar wide
// decoder, which agrees with the narrow decoder on the same characters
// when all are ASCII and refuses the text otherwise.
void DecodeWide(const std::vector<kernels::Level>& levels, const uint8_t* data, size_t size,
                size_t offset) {
  const std::vector<uint16_t> units = Units(data, size);
  const size_t len = units.size();
  const Placed<uint16_t> text(units.data(), len, offset);
  bool ascii = true;
  std::vector<uint8_t> narrow(len);
  for (size_t i = 0; i < len; ++i) {
    ascii = ascii && units[i] < 0x80;
    narrow[i] = static_cast<uint8_t>(units[i]);
  }
  const size_t capacity = kernels::Base64DecodedCapacity(len);
  Exact<uint8_t> expected(capacity);
  size_t expectedCount = 0;
  bool expectedOk = false;
  if (ascii) {
    const Exact<uint8_t> narrowText(narrow.data(), len);
    expectedOk =
        kernels::Base64Decode(kernels::kScalar, narrowText.p, len, expected.p, &expectedCount);
  }
  Agree(levels, capacity, expectedOk, expectedCount, expected.p, "base64 decode wide",
        [&](kernels::Level level, uint8_t* out, size_t* count) {
          return kernels::Base64DecodeWide(level, text.p, len, out, count);
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<kernels::Level> levels = Levels();
  const size_t offset = PickOffset(data, size);
  const Placed<uint8_t> in(data, size, offset);

  // Encoding: 4 * ceil(n / 3) characters and a terminator.
  const size_t textLen = (size + 2) / 3 * 4;
  Exact<char> reference(textLen + 1);
  kernels::Base64Encode(kernels::kScalar, in.p, size, reference.p);
  if (reference.p[textLen] != 0 || strlen(reference.p) != textLen) Fail("base64 encode length");
  for (kernels::Level level : levels) {
    Exact<char> out(textLen + 1);
    kernels::Base64Encode(level, in.p, size, out.p);
    Check(memcmp(out.p, reference.p, textLen + 1) == 0, "base64 encode", level);

    Exact<uint16_t> wide(textLen + 1);
    kernels::Base64EncodeWide(level, in.p, size, wide.p);
    for (size_t i = 0; i <= textLen; ++i)
      Check(wide.p[i] == static_cast<uint8_t>(reference.p[i]), "base64 encode wide", level);

    // The encoding decodes back to the input.
    Exact<uint8_t> back(kernels::Base64DecodedCapacity(textLen));
    size_t count = 0;
    const bool ok = kernels::Base64Decode(level, reinterpret_cast<const uint8_t*>(out.p), textLen,
                                          back.p, &count);
    // (Whether the empty text is refused is the caller's rule; the
    // decode-as-text pass below holds every level to the same answer.)
    if (size != 0)
      Check(ok && count == size && memcmp(back.p, data, size) == 0, "base64 round trip", level);
    Exact<uint8_t> backWide(kernels::Base64DecodedCapacity(textLen));
    size_t countWide = 0;
    const bool okWide = kernels::Base64DecodeWide(level, wide.p, textLen, backWide.p, &countWide);
    Check(okWide == ok && (!ok || (countWide == count && memcmp(backWide.p, back.p, count) == 0)),
          "base64 round trip wide", level);
  }

  // Decoding the input as text, at every level.
  const size_t capacity = kernels::Base64DecodedCapacity(size);
  Exact<uint8_t> expected(capacity);
  size_t expectedCount = 0;
  const bool expectedOk =
      kernels::Base64Decode(kernels::kScalar, in.p, size, expected.p, &expectedCount);
  if (expectedOk && expectedCount > capacity) Fail("base64 decode count beyond capacity");
  Agree(levels, capacity, expectedOk, expectedCount, expected.p, "base64 decode",
        [&](kernels::Level level, uint8_t* out, size_t* count) {
          return kernels::Base64Decode(level, in.p, size, out, count);
        });
  DecodeWide(levels, data, size, offset);
  return 0;
}

// The codec kernels at every instruction-set level against plain models of
// their rules. (Work in progress: the text-length counts.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/kernels.h"

namespace {

namespace k = TCommon::kernels;

const char* LevelName(k::Level level) {
  return level == k::kScalar ? "scalar" : level == k::kSsse3 ? "ssse3" : "avx2";
}

class KernelLevel : public testing::TestWithParam<k::Level> {
 protected:
  void SetUp() override {
    if (k::Detected() < GetParam())
      GTEST_SKIP() << "kernel level " << LevelName(GetParam()) << " unavailable here";
  }
  k::Level level() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(AllLevels, KernelLevel, testing::Values(k::kScalar, k::kSsse3, k::kAvx2),
                         [](const testing::TestParamInfo<k::Level>& info) {
                           return std::string(LevelName(info.param));
                         });

// Fillers: the bytes of a text before its terminator, cycled.
const char* const kFillers[] = {
    "a",           // plain ASCII
    "\x01",        // 0x01 - 0x0101... borrows into every byte
    "\x80\xFF",    // high bit set: ~w clears the markers
    ("\x01\x80\xFF\x7F" "b"),  // the split ends the \x7F escape
};

TEST_P(KernelLevel, NarrowLengthEveryAlignmentAndLength) {
  alignas(64) static char arena[64 + 64 + 200];
  for (const char* filler : kFillers) {
    const size_t cycle = std::strlen(filler);
    for (size_t start = 0; start < 64; ++start) {
      for (size_t len = 0; len <= 150; ++len) {
        std::memset(arena, 'x', sizeof arena);
        char* text = arena + start;
        for (size_t i = 0; i < len; ++i) text[i] = filler[i % cycle];
        text[len] = 0;
        text[len + 40] = 0;
        ASSERT_EQ(k::NarrowLength(level(), text), len)
            << " filler " << testing::PrintToString(std::string(filler)) << " start " << start
            << " length " << len;
      }
    }
  }
}

}  // namespace

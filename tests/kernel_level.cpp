// Runs a suite at one instruction-set level of the codec kernels: the
// environment variable KORA_KERNEL_LEVEL (scalar, ssse3, avx2 or
// avx512) forces it
// for the whole run. A level this processor or its operating system lacks
// skips every test and says so: such a run shows nothing about that level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/kernels.h"

namespace {

using TCommon::kernels::Level;

const char* const kNames[] = {"scalar", "ssse3", "avx2", "avx512"};

class KernelLevelEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("KORA_KERNEL_LEVEL");
    if (!name || !*name) return;
    int want = -1;
    for (int i = 0; i < 4; ++i)
      if (std::strcmp(name, kNames[i]) == 0) want = i;
    ASSERT_GE(want, 0) << "KORA_KERNEL_LEVEL=" << name << ": not a level";
    const Level detected = TCommon::kernels::Detected();
    if (detected < want) {
      std::printf("kernel level %s unavailable: this processor runs %s at most\n", name,
                  kNames[detected]);
      GTEST_SKIP() << "kernel level " << name << " unavailable: this processor runs "
                   << kNames[detected] << " at most";
    }
    ASSERT_EQ(want, TCommon::kernels::ForceLevel(static_cast<Level>(want)));
    ASSERT_EQ(want, TCommon::kernels::Active());
    std::printf("codec kernels forced to %s (processor: %s)\n", name, kNames[detected]);
  }
};

testing::Environment* const g_levelEnvironment =
    testing::AddGlobalTestEnvironment(new KernelLevelEnvironment);

}  // namespace

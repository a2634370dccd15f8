// Runs a suite at one instruction-set level of the codec kernels: the
// environment variable KORA_KERNEL_LEVEL (scalar, ssse3, avx2 or avx512)
// forces it for the whole run. A level this processor or its operating
// system lacks skips every test and says so: such a run shows nothing about
// that level. Whether the level is really missing is read once more here
// with cpuid and xgetbv (cpu_levels.h): a level they allow and the
// library's detection denies fails the run instead of skipping it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_levels.h"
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
      // Not the words of the skip message: CTest would report the run skipped.
      const char* missing = cpu_levels::Missing(want);
      ASSERT_NE(nullptr, missing) << "kernel level " << name << " denied by the detection ("
                                  << kNames[detected] << "), though cpuid and xgetbv allow "
                                  << kNames[cpu_levels::Allowed()];
      std::printf("kernel level %s unavailable: this processor runs %s at most (no %s)\n", name,
                  kNames[detected], missing);
      GTEST_SKIP() << "kernel level " << name << " unavailable: this processor runs "
                   << kNames[detected] << " at most (no " << missing << ")";
    }
    ASSERT_EQ(want, TCommon::kernels::ForceLevel(static_cast<Level>(want)));
    ASSERT_EQ(want, TCommon::kernels::Active());
    std::printf("codec kernels forced to %s (processor: %s)\n", name, kNames[detected]);
  }
};

testing::Environment* const g_levelEnvironment =
    testing::AddGlobalTestEnvironment(new KernelLevelEnvironment);

}  // namespace

/*
 * Collects check results while a scenario runs and turns them into GoogleTest failures between
 * runs. With the hooks armed, Check writes only to a fixed array and a counter; after Run has
 * disarmed them, ReportChecks reports the entries and clears the counter for the next run. This
 * state is global and unlocked, so checks must not run concurrently.
 */
#include "torture.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <new>

#include "alloc_hooks.h"

namespace torture {
namespace {

struct Failure {
  const char* what;
  const char* file;
  int line;
};
const int kMaxFailures = 8;
Failure g_failures[kMaxFailures];
int g_failureCount = 0;

long g_scenarios = 0;
long g_allocations = 0;
long g_failedRuns = 0;

// Reports the checks that failed in one run; true when there were none.
bool ReportChecks(const char* name, long failAt) {
  const int n = g_failureCount;
  // The count can exceed the array: with 11 failed checks, 8 are reported and the result is still
  // false.
  for (int i = 0; i < n && i < kMaxFailures; ++i) {
    ADD_FAILURE_AT(g_failures[i].file, g_failures[i].line)
        << name << ": check failed with allocation call " << failAt
        << (failAt ? " refused" : " (no call refused)") << ": " << g_failures[i].what;
  }
  g_failureCount = 0;
  return n == 0;
}

class Totals : public ::testing::Environment {
 public:
  void TearDown() override {
    printf("[ torture  ] %ld scenarios, %ld allocation calls, %ld runs with one call refused\n",
           g_scenarios, g_allocations, g_failedRuns);
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const ::testing::Environment* const g_totals = ::testing::AddGlobalTestEnvironment(new Totals);

}  // namespace

void Check(bool ok, const char* what, const char* file, int line) {
  if (ok) return;
  if (g_failureCount < kMaxFailures) g_failures[g_failureCount] = Failure{what, file, line};
  ++g_failureCount;
}

void Run(const char* name, void (*scenario)()) {
  ASSERT_EQ(alloc_hooks::Untracked(), 0);
  // The first exception of the process makes the unwinder allocate its
  // lasting tables of frame descriptions; a refused `new` inside the
  // library (std::nothrow new throws and catches internally) would count
  // them as a leak. Throw one here first.
  static const bool unwinderReady = [] {
    try {
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    return true;
  }();
  (void)unwinderReady;
  g_failureCount = 0;

  // Counting run: nothing refused.
  const long before = alloc_hooks::Live();
  alloc_hooks::Arm(0);
  scenario();
  const long calls = alloc_hooks::Calls();
  alloc_hooks::Disarm();
  EXPECT_EQ(alloc_hooks::Live(), before) << name << ": blocks leaked with nothing refused";
  // A check that fails with no call refused says nothing about refusals, so the refusing runs are
  // skipped.
  if (!ReportChecks(name, 0)) return;
  EXPECT_GT(calls, 0) << name << ": the scenario allocates nothing through the hooks";

  long leakingRuns = 0;
  long checkRuns = 0;
  for (long failAt = 1; failAt <= calls; ++failAt) {
    // Taken anew for each run, so a block leaked by one is not counted against the next.
    const long live = alloc_hooks::Live();
    alloc_hooks::Arm(failAt);
    scenario();
    const bool delivered = alloc_hooks::FailureDelivered();
    alloc_hooks::Disarm();
    EXPECT_TRUE(delivered) << name << ": allocation call " << failAt
                           << " did not happen: the scenario is not repeatable";
    const long leaked = alloc_hooks::Live() - live;
    // The first five leaking runs get their own message; later ones are only counted for the total
    // after the loop.
    if (leaked != 0 && ++leakingRuns <= 5)
      ADD_FAILURE() << name << ": " << leaked << " block(s) leaked with allocation call " << failAt
                    << " of " << calls << " refused";
    // ReportChecks comes first because it also clears the count; the sixth run with failed checks
    // ends the loop.
    if (!ReportChecks(name, failAt) && ++checkRuns > 5) break;
  }
  EXPECT_EQ(leakingRuns, 0) << name << ": runs that leaked";
  EXPECT_EQ(alloc_hooks::Untracked(), 0);
  ++g_scenarios;
  g_allocations += calls;
  g_failedRuns += calls;
  printf("[ torture  ] %s: %ld allocation calls, each refused once\n", name, calls);
}

}  // namespace torture

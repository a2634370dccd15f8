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
long g_persistentRuns = 0;

const char* volatile g_name = "";

// Reports the checks that failed in one run; true when there were none.
bool ReportChecks(const char* name, const faults::Fault& f) {
  const int n = g_failureCount;
  for (int i = 0; i < n && i < kMaxFailures; ++i) {
    ADD_FAILURE_AT(g_failures[i].file, g_failures[i].line)
        << name << ": check failed with allocation call " << f.at
        << (f.at ? (f.persistence == faults::kPersistent ? " and every later one refused" : " refused")
                 : " (no call refused)")
        << ": " << g_failures[i].what;
  }
  g_failureCount = 0;
  return n == 0;
}

void OnEnd(const char* what, bool) {
  const faults::Fault f = faults::Current();
  fprintf(stderr, "[ torture  ] %s in \"%s\", allocation call %ld refused (%s)\n", what, g_name,
          f.at, faults::PersistenceName(f.persistence));
  fflush(stderr);
}

class Totals : public ::testing::Environment {
 public:
  void TearDown() override {
    printf("[ torture  ] %ld scenarios, %ld allocation calls, %ld runs with one call refused, "
           "%ld with it and every later one refused\n",
           g_scenarios, g_allocations, g_failedRuns - g_persistentRuns, g_persistentRuns);
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const ::testing::Environment* const g_totals = ::testing::AddGlobalTestEnvironment(new Totals);

// The torture's side of the fault loop: a fault is a refused allocation
// call (one kind); every run must leave the live blocks as it found them
// and pass the scenario's checks.
class AllocationHooks : public faults::Hooks {
 public:
  AllocationHooks(const char* name, void (*scenario)()) : name_(name), scenario_(scenario) {}

  void Install(const faults::Fault& f) override {
    live_ = alloc_hooks::Live();
    alloc_hooks::Arm(f.at, f.persistence);
  }

  void Run() override { scenario_(); }

  bool Check(const faults::Fault& f) override {
    const bool delivered = alloc_hooks::FailureDelivered();
    alloc_hooks::Disarm();
    const long leaked = alloc_hooks::Live() - live_;
    if (f.at == 0) {
      EXPECT_EQ(leaked, 0) << name_ << ": blocks leaked with nothing refused";
      return ReportChecks(name_, f);
    }
    EXPECT_TRUE(delivered) << name_ << ": allocation call " << f.at
                           << " did not happen: the scenario is not repeatable";
    if (leaked != 0 && ++leakingRuns_ <= 5)
      ADD_FAILURE() << name_ << ": " << leaked << " block(s) leaked with allocation call " << f.at
                    << (f.persistence == faults::kPersistent ? " and every later one" : "")
                    << " refused";
    return ReportChecks(name_, f) || ++checkRuns_ <= 5;
  }

  std::vector<faults::Fault> FaultsAt(long, faults::Persistence) override {
    return {faults::Fault()};  // a refused allocation
  }

  long leakingRuns() const { return leakingRuns_; }

 private:
  const char* name_;
  void (*scenario_)();
  long live_ = 0;
  long leakingRuns_ = 0;
  long checkRuns_ = 0;
};

}  // namespace

void Check(bool ok, const char* what, const char* file, int line) {
  if (ok) return;
  if (g_failureCount < kMaxFailures) g_failures[g_failureCount] = Failure{what, file, line};
  ++g_failureCount;
}

void Run(const char* name, void (*scenario)(), faults::Passes passes) {
  ASSERT_EQ(alloc_hooks::Untracked(), 0);
  // The first exception of the process makes the unwinder allocate its
  // lasting tables of frame descriptions; a refused `new` inside the
  // library (std::nothrow new throws and catches internally) would count
  // them as a leak. Throw one here first.
  // With memory refused for good, the exception's own block comes from
  // the runtime's emergency pool, whose lock is created on first use with
  // malloc: refused as well, that throws again, and again, until the stack
  // overflows (in the runtime's code). The first throw here has its block
  // refused, so that the lock is made while memory is there.
  static const bool unwinderReady = [] {
    alloc_hooks::Arm(1);
    try {
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    alloc_hooks::Disarm();
    faults::OnEnd(OnEnd);
    return true;
  }();
  (void)unwinderReady;
  g_failureCount = 0;
  g_name = name;

  AllocationHooks hooks(name, scenario);
  // Runs are bounded: a loop that tries again for good ends the program.
  const faults::Tally t = faults::RunEach(hooks, passes, 60000);
  if (!t.complete) return;
  EXPECT_GT(t.calls, 0) << name << ": the scenario allocates nothing through the hooks";
  EXPECT_EQ(hooks.leakingRuns(), 0) << name << ": runs that leaked";
  EXPECT_EQ(alloc_hooks::Untracked(), 0);
  ++g_scenarios;
  g_allocations += t.calls;
  g_failedRuns += t.runs;
  g_persistentRuns += t.persistentRuns;
  printf("[ torture  ] %s: %ld allocation calls, each refused once", name, t.calls);
  if (passes == faults::kAlsoPersistent)
    printf(", and for good (%ld runs met a refusal again)", t.persistentRepeats);
  printf("\n");
}

}  // namespace torture

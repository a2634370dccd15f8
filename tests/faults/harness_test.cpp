// The fault harness on its own: which calls a fault reaches (one-shot,
// persistent, a range, paused, other threads), the live-block books under
// colliding addresses, and the loop's order of runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "faults/harness.h"

namespace {

// The faults given to calls of the classes in `classes`, as a string of
// 'x' (faulted) and '.' (passed).
std::string Faulted(const std::vector<int>& classes) {
  std::string s;
  for (int c : classes) s += faults::Next(c) ? 'x' : '.';
  return s;
}

TEST(FaultHarness, WhichCallsTakeTheFault) {
  struct Case {
    const char* what;
    long at;
    faults::Persistence persistence;
    std::vector<int> classes;
    const char* expected;
  };
  const Case cases[] = {
      {"counting only", 0, faults::kOnce, {1, 1, 2, 1}, "...."},
      {"one-shot: that call alone", 2, faults::kOnce, {1, 1, 1, 1}, ".x.."},
      {"persistent: that call and every later one of its class", 2, faults::kPersistent,
       {1, 1, 2, 1, 2, 1}, ".x.x.x"},
      {"persistent from a call of another class", 3, faults::kPersistent, {1, 1, 2, 1, 2},
       "..x.x"},
      {"past the last call: nothing", 9, faults::kPersistent, {1, 1, 1}, "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults::Arm(c.at, c.persistence);
    EXPECT_EQ(Faulted(c.classes), c.expected);
    EXPECT_EQ(faults::Calls(), static_cast<long>(c.classes.size()));
    EXPECT_EQ(faults::Delivered(), std::string(c.expected).find('x') != std::string::npos);
    faults::Disarm();
  }
}

TEST(FaultHarness, RangeRepeatsAndPause) {
  faults::ArmRange(2, 3);
  EXPECT_EQ(Faulted({1, 1, 1, 1}), ".xx.");
  EXPECT_EQ(faults::Repeats(), 1);
  faults::Arm(1, faults::kPersistent);
  EXPECT_TRUE(faults::Next(1));
  {
    faults::Pause pause;  // neither counted nor faulted
    EXPECT_FALSE(faults::Next(1));
    EXPECT_FALSE(faults::Armed());
  }
  EXPECT_TRUE(faults::Next(1));
  EXPECT_EQ(faults::Calls(), 2);
  EXPECT_EQ(faults::Repeats(), 1);
  faults::Disarm();
  EXPECT_FALSE(faults::Next(1));
}

DWORD WINAPI CallOnce(void* faulted) {
  *static_cast<bool*>(faulted) = faults::Next(1);
  return 0;
}

TEST(FaultHarness, OnlyTheArmingThreadCounts) {
  faults::Arm(1, faults::kPersistent);
  bool other = true;
  HANDLE t = CreateThread(nullptr, 0, CallOnce, &other, 0, nullptr);
  ASSERT_NE(t, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_FALSE(other);
  EXPECT_EQ(faults::Calls(), 0);
  EXPECT_TRUE(faults::Next(1));
  faults::Disarm();
}

TEST(FaultHarness, LiveBlocksWithCollidingAddresses) {
  // Addresses 8 << 18 apart share a home slot: one long probe chain, whose
  // entries must all stay findable as others leave it.
  const uintptr_t base = 0x10000000;
  const uintptr_t step = uintptr_t(8) << 18;
  const long before = faults::LiveBlocks();
  const long serial = faults::BlockSerial();
  std::vector<const void*> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(reinterpret_cast<const void*>(base + i * step));
  blocks.push_back(reinterpret_cast<const void*>(base + 8));  // the next slot
  for (const void* b : blocks) EXPECT_TRUE(faults::Track(b, 7, 3));
  EXPECT_TRUE(faults::Track(blocks[0], 7, 3));  // known already: no second entry
  EXPECT_EQ(faults::LiveBlocks(), before + 13);
  long tags = 0;
  EXPECT_EQ(faults::BlocksSince(serial, 4,
                                [](const faults::BlockTag& tag, void* n) {
                                  EXPECT_EQ(tag.call, 7);
                                  EXPECT_EQ(tag.line, 3);
                                  ++*static_cast<long*>(n);
                                },
                                &tags),
            13);
  EXPECT_EQ(tags, 4);
  // Out of order, from the middle of the chain first.
  const int order[] = {5, 0, 12, 11, 1, 6, 2, 10, 3, 9, 4, 8, 7};
  for (int i : order) {
    EXPECT_TRUE(faults::Untrack(blocks[i])) << i;
    EXPECT_FALSE(faults::Untrack(blocks[i])) << i;
  }
  EXPECT_EQ(faults::LiveBlocks(), before);
  EXPECT_EQ(faults::UntrackedBlocks(), 0);
}

// A user of the loop that records what it was asked to do.
class Recorder : public faults::Hooks {
 public:
  explicit Recorder(int calls, int stopAfter = -1) : calls_(calls), stopAfter_(stopAfter) {}
  void Install(const faults::Fault& f) override { faults::Arm(f.at, f.persistence); }
  void Run() override {
    for (int i = 0; i < calls_; ++i) faulted_ += faults::Next(i % 2) ? 'x' : '.';
    faulted_ += ' ';
  }
  bool Check(const faults::Fault& f) override {
    faults::Disarm();
    log_ += std::to_string(f.at) + (f.persistence == faults::kPersistent ? "p" : "") +
            (f.kind == faults::kPartialResult ? "s" : "") + " ";
    return --stopAfter_ != 0;
  }
  std::vector<faults::Fault> FaultsAt(long at, faults::Persistence p) override {
    std::vector<faults::Fault> out(1);
    if (at == 2 && p == faults::kOnce) {  // a partial mode besides the failure
      out.push_back(faults::Fault());
      out.back().kind = faults::kPartialResult;
    }
    return out;
  }
  std::string log_;
  std::string faulted_;

 private:
  int calls_;
  int stopAfter_;
};

TEST(FaultHarness, LoopCountsThenOneShotThenPersistent) {
  Recorder once(3);
  faults::Tally t = faults::RunEach(once, faults::kOneShotOnly, 10000);
  EXPECT_EQ(once.log_, "0 1 2 2s 3 ");
  EXPECT_EQ(t.calls, 3);
  EXPECT_EQ(t.runs, 4);
  EXPECT_EQ(t.byKind[faults::kPartialResult], 1);
  EXPECT_TRUE(t.complete);

  Recorder both(3);
  t = faults::RunEach(both, faults::kAlsoPersistent, 10000);
  EXPECT_EQ(both.log_, "0 1 2 2s 3 1p 2p 3p ");
  EXPECT_EQ(both.faulted_, "... x.. .x. .x. ..x x.x .x. ..x ");
  EXPECT_EQ(t.runs, 7);
  EXPECT_EQ(t.persistentRuns, 3);
  EXPECT_EQ(t.persistentRepeats, 1);  // only call 1's class comes again
}

TEST(FaultHarness, LoopEndsWhenACheckSaysSo) {
  Recorder counting(3, 1);
  faults::Tally t = faults::RunEach(counting, faults::kAlsoPersistent, 10000);
  EXPECT_FALSE(t.complete);
  EXPECT_EQ(counting.log_, "0 ");
  Recorder early(3, 3);
  t = faults::RunEach(early, faults::kAlsoPersistent, 10000);
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(early.log_, "0 1 2 ");
  EXPECT_EQ(t.runs, 2);
}

}  // namespace

#include "runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "inject.h"
#include "korautils/httpclient.h"

namespace inject {
namespace {

struct Totals {
  long scenarios = 0;
  long calls = 0;
  long runs = 0;
  long leakedHandles = 0;
  long leakedBlocks = 0;
  long undocumented = 0;
  long unusable = 0;
  long repeats = 0;
};
Totals g_totals;

// What the watchdog and the crash handler print.
const char* volatile g_scenario = "";
volatile int g_line = -1;

void WriteTotals(long crashes, long hangs);

void OnEnd(const char* what, bool hang) {
  const faults::Fault f = faults::Current();
  fprintf(stderr, "[ injector ] %s in \"%s\", call %ld (%s), mode %s%s\n", what, g_scenario, f.at,
          NameOf(g_line), ModeName(f.mode), f.persistence == faults::kPersistent ? ", persistent" : "");
  fflush(stderr);
  WriteTotals(hang ? 0 : 1, hang ? 1 : 0);
}

// The line of the coverage table of an import, -1 when the table lacks it.
int LineOf(const char* name) {
  for (int l = 0; l < 256 && NameOf(l)[0] != '?'; ++l)
    if (strcmp(NameOf(l), name) == 0) return l;
  return -1;
}

// The totals as one line; the counts of crashes and hangs are 0 unless the
// program is ending with one.
std::string TotalsLine(long crashes, long hangs) {
  long canFail = 0;
  long covered = 0;
  for (const ImportInfo& i : Table()) {
    if (!i.canFail || !i.imported) continue;
    ++canFail;
    if (ReachedModes(LineOf(i.name)) & 1u) ++covered;
  }
  char text[512];
  snprintf(text, sizeof text,
           "imports covered %ld of %ld that can fail, calls reached %ld, runs %ld, crashes %ld, "
           "hangs %ld, leaked handles %ld, leaked blocks %ld, undocumented results %ld, "
           "unusable after a fault %ld, repeated calls of one site not faulted %ld",
           covered, canFail, g_totals.calls, g_totals.runs, crashes, hangs,
           g_totals.leakedHandles, g_totals.leakedBlocks, g_totals.undocumented,
           g_totals.unusable, g_totals.repeats);
  return text;
}

// Prints the totals, and keeps them for scripts/test.sh where the build asks
// for them (KORA_INJECT_TOTALS): one line per import that can fail (for the
// union over programs), then the totals line.
void WriteTotals(long crashes, long hangs) {
  const std::string totals = TotalsLine(crashes, hangs);
  printf("[ injector ] totals: %s\n", totals.c_str());
  fflush(stdout);
  char path[1024] = {};
  const DWORD n = GetEnvironmentVariableA("KORA_INJECT_TOTALS", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  const std::string file = path[0] == '/' ? std::string("Z:") + path : std::string(path);
  FILE* f = fopen(file.c_str(), "w");
  if (!f) return;
  for (const ImportInfo& i : Table()) {
    if (!i.canFail || !i.imported) continue;
    const unsigned reached = ReachedModes(LineOf(i.name));
    fprintf(f, "coverage %s %s\n", i.name, (reached & 1u) ? "failed" : "unreached");
    for (int m = kShort; m < kModeCount; ++m)
      if (i.modes & (1u << m))
        fprintf(f, "partial %s %s %s\n", i.name, ModeName(m),
                (reached & (1u << m)) ? "reached" : "unreached");
  }
  fprintf(f, "%s\n", totals.c_str());
  fclose(f);
}

// Prints the coverage table and the totals when the program ends.
class Report : public ::testing::Environment {
 public:
  void TearDown() override {
    printf("[ injector ] coverage: import | failure | error | partial modes | failed\n");
    for (const ImportInfo& i : Table()) {
      if (!i.canFail || !i.imported) continue;
      const unsigned reached = ReachedModes(LineOf(i.name));
      std::string modes;
      for (int m = kShort; m < kModeCount; ++m) {
        if (!(i.modes & (1u << m))) continue;
        modes += std::string(modes.empty() ? "" : ", ") + ModeName(m) +
                 ((reached & (1u << m)) ? "" : " (not reached)");
      }
      printf("[ injector ]   %s | %s | %s | %s | %s\n", i.name, i.failure, i.error,
             modes.empty() ? "-" : modes.c_str(), (reached & 1u) ? "yes" : "not reached");
    }
    printf("[ injector ] left out:");
    for (const ImportInfo& i : Table())
      if (!i.canFail && i.imported) printf(" %s (%s);", i.name, i.why);
    printf("\n");
    WriteTotals(0, 0);
  }
};
::testing::Environment* const g_report = ::testing::AddGlobalTestEnvironment(new Report);

struct Outcome {
  Ctx ctx;
  long blocks = 0;
  std::string blockCalls;
  std::string handles;
  long handleCount = 0;
  bool delivered = false;
  long calls = 0;
};

// One run's books: taken before it is armed, read when it ends.
class RunBooks {
 public:
  void Start(Outcome& o, long at, Mode mode, faults::Persistence persistence, bool reference,
             bool counting) {
    o = Outcome();
    o.ctx.reference = reference;
    o.ctx.counting = counting;
    live_ = LiveBlocks();
    serial_ = BlockSerial();
    Arm(at, mode, persistence);
  }
  void End(Outcome& o) {
    o.calls = Calls();
    o.delivered = Delivered();
    o.handles = OpenHandles();
    o.handleCount = OpenHandleCount();
    Disarm();
    o.blocks = LiveBlocks() - live_;
    if (o.blocks) o.blockCalls = BlocksSince(serial_);
  }

 private:
  long live_ = 0;
  long serial_ = 0;
};

// A whole run outside the loop: the warm-up, and the run with no fault
// after each faulted one.
Outcome RunOnce(Scenario scenario, long at, bool counting) {
  Outcome o;
  RunBooks run;
  run.Start(o, at, kFail, faults::kOnce, true, counting);
  scenario(o.ctx);
  run.End(o);
  return o;
}

// Reports what a run left behind; false when it left anything.
bool Judge(const char* name, const Outcome& o, const std::string& what, long* reported) {
  bool ok = true;
  if (o.handleCount) {
    g_totals.leakedHandles += o.handleCount;
    ok = false;
    if (++*reported <= 8) ADD_FAILURE() << name << ": " << what << ": handles left open: " << o.handles;
  }
  if (o.blocks) {
    g_totals.leakedBlocks += o.blocks;
    ok = false;
    if (++*reported <= 8) ADD_FAILURE() << name << ": " << what << ": " << o.blocks << " heap block(s) left, allocated by" << o.blockCalls;
  }
  for (const std::string& b : o.ctx.bad) {
    ++g_totals.undocumented;
    ok = false;
    if (++*reported <= 8) ADD_FAILURE() << name << ": " << what << ": check failed: " << b;
  }
  return ok;
}

}  // namespace

Shard ThisShard() {
  Shard s;
  char text[32] = {};
  const DWORD n = GetEnvironmentVariableA("KORA_INJECT_SHARD", text, sizeof text);
  if (n == 0 || n >= sizeof text) return s;
  int index = 0;
  int count = 1;
  if (sscanf(text, "%d/%d", &index, &count) == 2 && count > 0 && index >= 0 && index < count) {
    s.index = index;
    s.count = count;
  }
  return s;
}

bool Setup(std::string* why) {
  static bool done = false;
  static bool ok = false;
  if (done) return ok;
  done = true;
  ok = Install(why);
  // The first exception thrown inside the DLL makes its unwinder allocate
  // lasting tables of frame descriptions, which a run would count as its
  // leak. One refused allocation in a std::nothrow new (the client's
  // argument list: it throws and catches inside) sets them up here.
  // With memory refused for good, the exception's own block is refused
  // too and comes from the runtime's emergency pool, whose lock is created
  // on first use with malloc: refused as well, that throws again, and again,
  // until the stack overflows (in the runtime's code). Here the throw's two
  // allocations are refused once, so that the lock is made while memory is
  // there.
  if (ok) {
    Arm(1, kFail);
    faults::ArmRange(1, 2);
    delete new TCommon::GenericHTTPClient;
    Disarm();
  }
  faults::OnEnd(OnEnd);
  return ok;
}

namespace {

// The injector's side of the fault loop: each fault is a call and a mode
// of its function; every run must leave nothing open and pass the
// scenario's checks, and the scenario must then run as with no fault.
class ScenarioHooks : public faults::Hooks {
 public:
  ScenarioHooks(const char* name, Scenario scenario) : name_(name), scenario_(scenario) {}

  void Install(const faults::Fault& f) override {
    g_line = f.at ? lines_[f.at - 1] : -1;
    run_.Start(o_, f.at, static_cast<Mode>(f.mode), f.persistence, f.at == 0, f.at == 0);
  }

  void Run() override { scenario_(o_.ctx); }

  bool Check(const faults::Fault& f) override {
    run_.End(o_);
    if (f.at == 0) return Counted();
    const int line = lines_[f.at - 1];
    const Mode mode = static_cast<Mode>(f.mode);
    const std::string what = std::string("call ") + std::to_string(f.at) + " of " +
                             std::to_string(ref_.calls) + " (" + NameOf(line) + ", " +
                             ModeName(mode) +
                             (f.persistence == faults::kPersistent ? ", persistent" : "") + ")";
    if (!o_.delivered) {
      ++g_totals.undocumented;
      if (++reported_ <= 8) ADD_FAILURE() << name_ << ": " << what << " not reached: the scenario is not repeatable";
      return true;
    }
    MarkReached(line, mode);
    Judge(name_, o_, what, &reported_);
    // Usable afterwards: the same scenario with no fault gives the reference.
    Outcome again = RunOnce(scenario_, 0, false);
    if (again.ctx.out != ref_.ctx.out) {
      ++g_totals.unusable;
      if (++reported_ <= 8)
        ADD_FAILURE() << name_ << ": after " << what << " the scenario with no fault gave\n"
                      << again.ctx.out << "instead of\n" << ref_.ctx.out;
    }
    Judge(name_, again, "the run with no fault after " + what, &reported_);
    return true;
  }

  std::vector<faults::Fault> FaultsAt(long at, faults::Persistence p) override {
    std::vector<faults::Fault> out;
    if (at % shard_.count != shard_.index) return out;
    if (!chosen_[at]) {
      if (p == faults::kOnce) ++skipped_;
      return out;
    }
    const int line = lines_[at - 1];
    faults::Fault f;
    if (CanFail(line)) {
      f.kind = IsHeapLine(line) ? faults::kRefusedAllocation : faults::kFailingImport;
      f.mode = kFail;
      out.push_back(f);
    }
    for (int m = kShort; m < kModeCount; ++m) {
      // One byte and cut after already last for every later call.
      if (p == faults::kPersistent && (m == kOneByte || m == kCutAfter)) continue;
      if (!(ModesOf(line) & (1u << m))) continue;
      // A file held by another process is a failure, not a partial result.
      f.kind = m == kBusy ? faults::kFailingImport : faults::kPartialResult;
      f.mode = m;
      out.push_back(f);
    }
    return out;
  }

  long skipped() const { return skipped_; }
  long reported() const { return reported_; }

 private:
  // The counting run: the reference, the calls and which of them are faulted.
  bool Counted() {
    ref_ = o_;
    if (!Judge(name_, ref_, "with no fault", &reported_)) return false;
    const long calls = ref_.calls;
    lines_.clear();
    for (long i = 1; i <= calls; ++i) lines_.push_back(CallAt(i));
    if (GetEnvironmentVariableA("KORA_INJECT_TRACE", nullptr, 0)) {
      for (long i = 1; i <= calls; ++i) printf("[ injector ] call %ld: %s\n", i, NameOf(lines_[i - 1]));
    }
    // Calls repeated from one call site (a loop over modules, drives,
    // version strings) are faulted for their first kPerSite occurrences
    // and their last; KORA_INJECT_PER_SITE=0 faults every one. Allocations
    // are all faulted (most come through operator new: one site for all).
    long perSite = 4;
    {
      char text[16] = {};
      const DWORD n = GetEnvironmentVariableA("KORA_INJECT_PER_SITE", text, sizeof text);
      if (n > 0 && n < sizeof text) perSite = atol(text);
    }
    chosen_.assign(calls + 1, true);
    if (perSite > 0) {
      std::map<std::pair<int, const void*>, std::vector<long>> bySite;
      for (long i = 1; i <= calls; ++i)
        if (!IsHeapLine(lines_[i - 1])) bySite[{lines_[i - 1], SiteAt(i)}].push_back(i);
      for (const auto& site : bySite) {
        const std::vector<long>& at = site.second;
        for (size_t k = static_cast<size_t>(perSite); k + 1 < at.size(); ++k) chosen_[at[k]] = false;
      }
    }
    return true;
  }

  const char* name_;
  Scenario scenario_;
  Shard shard_ = ThisShard();
  RunBooks run_;
  Outcome o_;
  Outcome ref_;
  std::vector<int> lines_;
  std::vector<bool> chosen_;
  long skipped_ = 0;
  long reported_ = 0;
};

}  // namespace

void RunScenario(const char* name, Scenario scenario, faults::Passes passes, unsigned runMs) {
  std::string why;
  ASSERT_TRUE(Setup(&why)) << why;
  g_scenario = name;
  g_line = -1;

  // Warm-up: lasting state set up on first use (the runtime's, WinINet's,
  // the library's process-wide buffers) is not a run's leak.
  faults::Watch(runMs);
  RunOnce(scenario, -1, true);
  faults::Watch(0);

  ScenarioHooks hooks(name, scenario);
  const faults::Tally t = faults::RunEach(hooks, passes, runMs);
  g_line = -1;
  if (!t.complete) return;
  ++g_totals.scenarios;
  if (ThisShard().index == 0) g_totals.calls += t.calls;  // once over the shards
  g_totals.runs += t.runs;
  g_totals.repeats += hooks.skipped();
  printf("[ injector ] %s: %ld calls, %ld runs with a fault (%ld repeated calls of one site not faulted)",
         name, t.calls, t.runs, hooks.skipped());
  if (passes == faults::kAlsoPersistent)
    printf(", %ld of them persistent (%ld met the fault again)", t.persistentRuns, t.persistentRepeats);
  printf("; %s %ld, %s %ld, %s %ld\n", faults::KindName(faults::kRefusedAllocation),
         t.byKind[faults::kRefusedAllocation], faults::KindName(faults::kFailingImport),
         t.byKind[faults::kFailingImport], faults::KindName(faults::kPartialResult),
         t.byKind[faults::kPartialResult]);
}

}  // namespace inject

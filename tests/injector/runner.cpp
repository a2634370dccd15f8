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
volatile long g_call = 0;
volatile int g_mode = 0;
volatile int g_line = -1;
volatile ULONGLONG g_deadline = 0;

void WriteTotals(long crashes, long hangs);

void PrintRun(const char* what) {
  fprintf(stderr, "[ injector ] %s in \"%s\", call %ld (%s), mode %s\n", what, g_scenario, g_call,
          NameOf(g_line), ModeName(g_mode));
  fflush(stderr);
}

DWORD WINAPI Watchdog(void*) {
  for (;;) {
    Sleep(100);
    const ULONGLONG d = g_deadline;
    if (d && GetTickCount64() > d) {
      PrintRun("HANG (run took longer than its bound)");
      WriteTotals(0, 1);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  char what[96];
  snprintf(what, sizeof what, "CRASH (exception 0x%08lx)",
           static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  PrintRun(what);
  WriteTotals(1, 0);
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_EXECUTE_HANDLER;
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

Outcome RunOnce(Scenario scenario, long at, Mode mode, bool reference, bool counting,
                unsigned runMs) {
  Outcome o;
  o.ctx.reference = reference;
  o.ctx.counting = counting;
  g_call = at;
  g_mode = mode;
  g_deadline = GetTickCount64() + runMs;
  const long live = LiveBlocks();
  const long serial = BlockSerial();
  Arm(at, mode);
  scenario(o.ctx);
  o.calls = Calls();
  o.delivered = Delivered();
  o.handles = OpenHandles();
  o.handleCount = OpenHandleCount();
  Disarm();
  g_deadline = 0;
  o.blocks = LiveBlocks() - live;
  if (o.blocks) o.blockCalls = BlocksSince(serial);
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
  if (ok) {
    Arm(1, kFail);
    delete new TCommon::GenericHTTPClient;
    Disarm();
  }
  SetUnhandledExceptionFilter(OnCrash);
  CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));
  return ok;
}

void RunScenario(const char* name, Scenario scenario, unsigned runMs) {
  std::string why;
  ASSERT_TRUE(Setup(&why)) << why;
  g_scenario = name;
  g_line = -1;
  long reported = 0;

  // Warm-up: lasting state set up on first use (the runtime's, WinINet's,
  // the library's process-wide buffers) is not a run's leak.
  RunOnce(scenario, -1, kFail, true, true, runMs);
  const Outcome ref = RunOnce(scenario, 0, kFail, true, true, runMs);
  if (!Judge(name, ref, "with no fault", &reported)) return;
  const long calls = ref.calls;
  std::vector<int> lines;
  for (long i = 1; i <= calls; ++i) lines.push_back(CallAt(i));
  if (GetEnvironmentVariableA("KORA_INJECT_TRACE", nullptr, 0)) {
    for (long i = 1; i <= calls; ++i) printf("[ injector ] call %ld: %s\n", i, NameOf(lines[i - 1]));
  }

  // Calls repeated from one call site (a loop over modules, drives, version
  // strings) are faulted for their first kPerSite occurrences and their
  // last; KORA_INJECT_PER_SITE=0 faults every one. Allocations are all
  // faulted (most come through operator new: one site for all).
  long perSite = 4;
  {
    char text[16] = {};
    const DWORD n = GetEnvironmentVariableA("KORA_INJECT_PER_SITE", text, sizeof text);
    if (n > 0 && n < sizeof text) perSite = atol(text);
  }
  std::vector<bool> chosen(calls + 1, true);
  if (perSite > 0) {
    std::map<std::pair<int, const void*>, std::vector<long>> bySite;
    for (long i = 1; i <= calls; ++i)
      if (!IsHeapLine(lines[i - 1])) bySite[{lines[i - 1], SiteAt(i)}].push_back(i);
    for (const auto& site : bySite) {
      const std::vector<long>& at = site.second;
      for (size_t k = static_cast<size_t>(perSite); k + 1 < at.size(); ++k) chosen[at[k]] = false;
    }
  }
  long skipped = 0;
  long runs = 0;
  const Shard shard = ThisShard();
  for (long i = 1; i <= calls; ++i) {
    if (i % shard.count != shard.index) continue;
    if (!chosen[i]) {
      ++skipped;
      continue;
    }
    const int line = lines[i - 1];
    g_line = line;
    std::vector<Mode> modes;
    if (CanFail(line)) modes.push_back(kFail);
    for (int m = kShort; m < kModeCount; ++m)
      if (ModesOf(line) & (1u << m)) modes.push_back(static_cast<Mode>(m));
    for (Mode mode : modes) {
      const std::string what = std::string("call ") + std::to_string(i) + " of " +
                               std::to_string(calls) + " (" + NameOf(line) + ", " +
                               ModeName(mode) + ")";
      Outcome o = RunOnce(scenario, i, mode, false, false, runMs);
      ++runs;
      if (!o.delivered) {
        ++g_totals.undocumented;
        if (++reported <= 8) ADD_FAILURE() << name << ": " << what << " not reached: the scenario is not repeatable";
        continue;
      }
      MarkReached(line, mode);
      Judge(name, o, what, &reported);
      // Usable afterwards: the same scenario with no fault gives the reference.
      Outcome again = RunOnce(scenario, 0, kFail, true, false, runMs);
      if (again.ctx.out != ref.ctx.out) {
        ++g_totals.unusable;
        if (++reported <= 8)
          ADD_FAILURE() << name << ": after " << what << " the scenario with no fault gave\n"
                        << again.ctx.out << "instead of\n" << ref.ctx.out;
      }
      Judge(name, again, "the run with no fault after " + what, &reported);
    }
  }
  ++g_totals.scenarios;
  if (shard.index == 0) g_totals.calls += calls;  // once over the shards
  g_totals.runs += runs;
  g_line = -1;
  g_totals.repeats += skipped;
  printf("[ injector ] %s: %ld calls, %ld runs with a fault (%ld repeated calls of one site not faulted)\n",
         name, calls, runs, skipped);
}

}  // namespace inject

// Runs a scenario under the fault injector (inject.h) through the fault
// harness's loop (tests/faults/harness.h): once to count its calls into
// hooked imports, then once per counted call with that call failing, and
// once per call in each partial mode the call's function has; for a
// scenario with a loop that tries again, all of it once more with each
// fault persistent (the call and every later call of its function). After
// every run with a fault, the scenario runs once more without one and must
// give the reference result (the objects stayed usable).
//
// Every run must return (a watchdog ends the program when one takes longer
// than its bound, a crash handler names the run), leave every handle it
// opened closed and every block it allocated freed, and pass the scenario's
// checks (Ctx::Check: what the headers and docs/ say that failure leaves).
#ifndef KORA_TESTS_INJECTOR_RUNNER_H
#define KORA_TESTS_INJECTOR_RUNNER_H

#include <string>
#include <vector>

#include "faults/harness.h"

namespace inject {

struct Ctx {
  bool reference = false;  // no fault armed: the result must be the reference
  bool counting = false;   // the first reference run (where references are taken)
  std::string out;         // what the scenario saw; compared in reference runs
  std::vector<std::string> bad;

  void Check(bool ok, const char* what, int line) {
    if (!ok) bad.push_back(std::string(what) + " (line " + std::to_string(line) + ")");
  }
  void Note(const std::string& s) {
    out += s;
    out += '\n';
  }
};

using Scenario = void (*)(Ctx&);

// Runs the scenario as described above and reports through GoogleTest;
// runMs bounds each run.
void RunScenario(const char* name, Scenario scenario,
                 faults::Passes passes = faults::kOneShotOnly, unsigned runMs = 20000);

// KORA_INJECT_SHARD=k/n: this program runs the faults of the calls whose
// number is k modulo n only (the counting and reference runs always), so
// that n programs side by side share a long scenario. Scenarios that write
// files or server records name them with the shard, so shards do not meet.
struct Shard {
  int index = 0;
  int count = 1;
};
Shard ThisShard();

// Installs the hooks, the watchdog and the crash handler once.
bool Setup(std::string* why);

}  // namespace inject

#define INJECT_CHECK(ctx, cond) (ctx).Check((cond), #cond, __LINE__)

#endif  // KORA_TESTS_INJECTOR_RUNNER_H

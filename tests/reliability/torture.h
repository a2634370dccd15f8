// Allocation torture: a scenario runs once to count its allocation calls,
// then once per call with exactly that call failing and, for a scenario
// whose code tries again after a refusal, once more per call with that call
// and every later one failing (the fault harness's loop,
// tests/faults/harness.h). Each run must return (a crash or a run past its
// bound ends the program, naming the run), leave as many live blocks as
// before it, and pass the scenario's own checks (TORTURE_CHECK), which
// state what each operation may leave behind when its memory is refused.
#ifndef KORA_TESTS_RELIABILITY_TORTURE_H
#define KORA_TESTS_RELIABILITY_TORTURE_H

#include "faults/harness.h"

namespace torture {

// Runs the scenario as described above and reports through GoogleTest.
void Run(const char* name, void (*scenario)(), faults::Passes passes = faults::kOneShotOnly);

// Records a failed check without allocating (the scenario may be inside a
// refused allocation); Run reports it with the number of the failed call.
void Check(bool ok, const char* what, const char* file, int line);

}  // namespace torture

#define TORTURE_CHECK(cond) ::torture::Check((cond), #cond, __FILE__, __LINE__)

#endif  // KORA_TESTS_RELIABILITY_TORTURE_H

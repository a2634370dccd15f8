// Counting and failing allocation hooks for the allocation-torture suite.
//
// The suite links the library's sources as a static variant with the
// linker's --wrap for malloc, calloc, realloc and free, and with the
// library's LocalAlloc/LocalReAlloc/LocalFree calls redirected here (see
// src/internal/win.h, KORAUTILS_ALLOC_TORTURE). Every block handed out
// through a hook is remembered in the fault harness's live-block books
// (tests/faults/harness.h), so the number of live blocks is exact; blocks
// the runtime allocates internally (inside _vsnwprintf, fopen, the
// system's FormatMessage buffers...) do not pass through the hooks and are
// neither counted nor failed.
//
// Only the thread that armed the hooks has its allocation calls counted or
// failed; other threads' blocks are still tracked.
#ifndef KORA_TESTS_RELIABILITY_ALLOC_HOOKS_H
#define KORA_TESTS_RELIABILITY_ALLOC_HOOKS_H

#include "faults/harness.h"

namespace alloc_hooks {

// Blocks handed out through the hooks and not yet released.
long Live();
// Blocks that could not be tracked (table full); must stay 0.
long Untracked();

// Starts counting this thread's allocation calls from zero; with failAt > 0
// the failAt-th call from now fails (returns null) and, persistent, every
// later one too; the others succeed.
void Arm(long failAt, faults::Persistence persistence = faults::kOnce);
// Stops counting and failing.
void Disarm();
// Calls counted since Arm.
long Calls();
// The failAt given to the last Arm: 0 in a counting run, which is where a
// scenario takes its reference results.
long ArmedFailure();
// Whether the armed failure was delivered.
bool FailureDelivered();
// Whether the armed failure lasts for every later call.
bool Persistent();

// While one exists on the arming thread, that thread's calls are neither
// counted nor failed (for the test's own bookkeeping inside a scenario).
using faults::Pause;

}  // namespace alloc_hooks

#endif  // KORA_TESTS_RELIABILITY_ALLOC_HOOKS_H

// The arming, the bounds and the run-each-fault loop behind harness.h.
#include "faults/harness.h"

#include <windows.h>
#include <limits.h>
#include <stdio.h>

namespace faults {
namespace {

// Arming state. The hooks read it before any constructor has run: plain
// data only.
volatile DWORD g_thread = 0;  // arming thread, 0 when disarmed
long g_calls = 0;
long g_at = 0;
// LONG_MAX for a persistent fault, the same number as g_at for a one-shot.
long g_last = 0;  // the last call of the faulted class that takes the fault
Persistence g_persistence = kOnce;
bool g_delivered = false;
int g_class = -1;  // the class of the faulted call, once reached
long g_repeats = 0;
int g_paused = 0;

// Bounds.
volatile ULONGLONG g_deadline = 0;
void (*g_report)(const char*, bool) = nullptr;
Fault g_current;

// Does not return to the caller. The exit code tells the two events apart: 3 for a hang, 4 for a
// crash. TerminateProcess runs no exit handlers, so the text is flushed first.
void End(const char* what, bool hang) {
  if (g_report) {
    g_report(what, hang);
  } else {
    fprintf(stderr, "[ faults   ] %s\n", what);
    fflush(stderr);
  }
  TerminateProcess(GetCurrentProcess(), hang ? 3 : 4);
}

DWORD WINAPI Watchdog(void*) {
  for (;;) {
    Sleep(100);
    // One copy serves both tests, so a Watch(0) between them cannot make a cleared deadline look
    // expired.
    const ULONGLONG d = g_deadline;
    if (d && GetTickCount64() > d) End("HANG (run took longer than its bound)", true);
  }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  char what[96];
  snprintf(what, sizeof what, "CRASH (exception 0x%08lx)",
           static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  End(what, false);
  return EXCEPTION_EXECUTE_HANDLER;
}

void StartGuards() {
  static bool started = false;
  if (started) return;
  started = true;
  SetUnhandledExceptionFilter(OnCrash);
  // Closing the handle does not stop the thread; it polls until the process ends.
  CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));
}

}  // namespace

const char* PersistenceName(Persistence p) { return p == kPersistent ? "persistent" : "one-shot"; }

const char* KindName(Kind kind) {
  static const char* const names[kKinds] = {"refused allocation", "failing import",
                                            "partial result"};
  return kind >= 0 && kind < kKinds ? names[kind] : "?";
}

void Arm(long at, Persistence persistence) {
  ArmRange(at, persistence == kPersistent ? LONG_MAX : at);
}

void ArmRange(long first, long last) {
  g_calls = 0;
  g_at = first;
  g_last = last;
  // Arm(2) gives 2..2, a one-shot; ArmRange(2, 3) counts as persistent although it ends.
  g_persistence = last > first ? kPersistent : kOnce;
  g_delivered = false;
  g_class = -1;
  g_repeats = 0;
  g_paused = 0;
  // Comes after the resets, because a matching thread id is what makes Armed() true.
  g_thread = GetCurrentThreadId();
}

// Leaves the counters as they are, so a check can disarm first and still read Calls() or
// Delivered().
void Disarm() { g_thread = 0; }
bool Armed() { return g_thread != 0 && g_thread == GetCurrentThreadId() && g_paused == 0; }
long Calls() { return g_calls; }
long ArmedAt() { return g_at; }
Persistence ArmedPersistence() { return g_persistence; }
bool Delivered() { return g_delivered; }
long Repeats() { return g_repeats; }

// With range 2..3 and one class, call 1 passes, call 2 fixes g_class, call 3 is a repeat and call
// 4 is past g_last. Numbering starts at 1, so g_at 0 never matches. Calls of other classes still
// use up numbers.
bool Next(int cls) {
  if (!Armed()) return false;
  const long n = ++g_calls;
  if (g_delivered) {
    if (cls != g_class || n > g_last) return false;
    ++g_repeats;
    return true;
  }
  if (n != g_at) return false;
  g_delivered = true;
  g_class = cls;
  return true;
}

// A count, not a flag, so pauses can nest.
Pause::Pause() { ++g_paused; }
Pause::~Pause() { --g_paused; }

void Watch(unsigned ms) { g_deadline = ms ? GetTickCount64() + ms : 0; }
void OnEnd(void (*report)(const char* what, bool hang)) {
  g_report = report;
  StartGuards();
}
Fault Current() { return g_current; }

Tally RunEach(Hooks& hooks, Passes passes, unsigned runMs) {
  StartGuards();
  Tally t;
  long counted = 0;
  auto once = [&](const Fault& f) {
    g_current = f;
    Watch(runMs);
    hooks.Install(f);
    hooks.Run();
    // Read before Check, which may arm again and reset the counters.
    counted = g_calls;
    // A new deadline, so the check does not inherit what little time the run left.
    Watch(runMs);
    const long repeats = g_repeats;
    const bool goOn = hooks.Check(f);
    Watch(0);
    g_current = Fault();
    if (f.persistence == kPersistent && repeats > 0) ++t.persistentRepeats;
    return goOn;
  };
  // Counting run: no fault.
  if (!once(Fault())) return t;
  // Fixed here, since each later run overwrites counted.
  t.calls = counted;
  t.complete = true;
  const Persistence order[] = {kOnce, kPersistent};
  for (Persistence p : order) {
    if (p == kPersistent && passes != kAlsoPersistent) break;
    for (long at = 1; at <= t.calls; ++at) {
      for (Fault f : hooks.FaultsAt(at, p)) {
        f.at = at;
        f.persistence = p;
        // Counted before the run, so one whose check ends the loop is in the tally too.
        ++t.runs;
        ++t.byKind[f.kind];
        if (p == kPersistent) ++t.persistentRuns;
        if (!once(f)) return t;
      }
    }
  }
  return t;
}

}  // namespace faults

// The fault harness both fault suites share: the arming of hooks, the
// books of live heap blocks, and one loop that runs a scenario once per
// fault point, for each fault kind its user names.
//
// A user (the import-table injector in tests/injector/, the allocation
// torture in tests/reliability/) owns hooks that call Next() once for each
// call they see. The loop (RunEach) runs the scenario once with no fault
// to count those calls, then once per call N and per fault the user names
// for it (a refused allocation, a failing import, a partial result, each
// in the user's own modes): Install arms the user's hooks for the fault,
// Run runs the scenario, Check disarms and judges what the run left.
//
// A fault is one-shot (call N alone) or persistent (call N and every later
// call of the same class: the same import, or every allocation), so that a
// loop that tries again meets a failure that lasts as well as one that
// goes away. Every run is bounded: a watchdog ends the program when one
// takes longer than its bound, and a crash handler names the run that
// crashed; both leave the word to the user (OnEnd).
#ifndef KORA_TESTS_FAULTS_HARNESS_H
#define KORA_TESTS_FAULTS_HARNESS_H

#include <vector>

namespace faults {

enum Persistence {
  kOnce,        // the armed call alone
  kPersistent,  // the armed call and every later call of its class
};
const char* PersistenceName(Persistence p);

// The passes of the loop: the one-shot pass alone, or the persistent pass
// after it (for scenarios with a loop that tries again).
enum Passes { kOneShotOnly, kAlsoPersistent };

// --- Arming ---------------------------------------------------------------------
//
// Only the arming thread's calls are counted and faulted, and none while a
// Pause exists on it.

// Starts counting this thread's calls from zero; with at > 0 call number
// `at` takes the fault (and, persistent, every later call of its class).
// at 0 only counts.
void Arm(long at, Persistence persistence = kOnce);
// Calls first..last of the class of call `first` take the fault (a
// warm-up that needs a fault of a given length).
void ArmRange(long first, long last);
void Disarm();
// This thread is armed and not paused.
bool Armed();
long Calls();            // calls counted since Arm
long ArmedAt();          // the `at` of the last Arm
Persistence ArmedPersistence();
bool Delivered();        // the armed call was reached
long Repeats();          // later calls a persistent fault was given to

// Counts one call of class `cls` (the user's numbering: an import, or one
// class for every allocation); true when this call is to take the fault.
bool Next(int cls);

// While one exists, the armed thread's calls are neither counted nor
// faulted (the test's own calls made for bookkeeping inside a scenario).
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
};

// --- Live heap blocks -------------------------------------------------------------
//
// An open-addressing set of block addresses in static storage under a spin
// lock: the hooks run before any constructor and must not allocate. Each
// block keeps a tag: its serial number over the program, the armed call
// and the user's line that allocated it.

struct BlockTag {
  long serial;
  long call;
  int line;
};

// Remembers a block (null and a block already known are ignored). False
// when the table is full: the block is counted as untracked.
bool Track(const void* block, long call, int line);
// Forgets a block; true when it was known.
bool Untrack(const void* block);
long LiveBlocks();
long UntrackedBlocks();   // must stay 0
long BlockSerial();       // serial number of the last block tracked
// Calls fn for up to `max` live blocks tracked after `serial`; the number
// of such blocks in all.
long BlocksSince(long serial, int max, void (*fn)(const BlockTag& tag, void* user), void* user);

// --- The run-each-fault loop ------------------------------------------------------

enum Kind {
  kRefusedAllocation,  // an allocation function returns null
  kFailingImport,      // a system function fails with its error code
  kPartialResult,      // a system function does less than asked, or
                       // answers that the buffer is too small
  kKinds
};
const char* KindName(Kind kind);

struct Fault {
  long at = 0;  // the call that takes it; 0: none (counting, reference)
  Kind kind = kRefusedAllocation;
  int mode = 0;  // the user's mode of that kind (which partial result)
  Persistence persistence = kOnce;
};

// What the loop drives, as SQLite's do_faultsim_test drives its -prep,
// -body and -test scripts.
class Hooks {
 public:
  virtual ~Hooks() = default;
  // Arms the user's hooks for one run of `fault` (Arm, and what else the
  // hooks need).
  virtual void Install(const Fault& fault) = 0;
  // One run of the scenario.
  virtual void Run() = 0;
  // Disarms and judges the run; false ends the loop (too many failures).
  virtual bool Check(const Fault& fault) = 0;
  // The faults to try at call `at` of the counting run for the given
  // persistence, their kind and mode set (none: the call is left out).
  virtual std::vector<Fault> FaultsAt(long at, Persistence persistence) = 0;
};

struct Tally {
  long calls = 0;            // calls of the counting run
  long runs = 0;             // runs with a fault, both passes
  long persistentRuns = 0;   // of them, persistent
  long persistentRepeats = 0;  // persistent runs whose fault met a later call
  long byKind[kKinds] = {};  // runs with a fault, by kind
  bool complete = false;     // the counting run passed its check
};

// Runs the counting run, then the one-shot pass over every call and, with
// kAlsoPersistent, the persistent pass. Each run and each check is bounded
// by runMs.
Tally RunEach(Hooks& hooks, Passes passes, unsigned runMs);

// Bounds what follows by ms (0: unbounded); the loop bounds each run and
// each check so.
void Watch(unsigned ms);
// Starts the watchdog and the crash handler (RunEach starts them too, if
// need be) with what they report before the program ends (`what` names the
// event: "HANG ..." or "CRASH ..."; hang is true for a run past its bound).
void OnEnd(void (*report)(const char* what, bool hang));
// The fault of the run in progress (at 0 between runs), for the report.
Fault Current();

}  // namespace faults

#endif  // KORA_TESTS_FAULTS_HARNESS_H

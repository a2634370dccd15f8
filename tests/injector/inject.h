// Fault injection at the system boundary of the shipped korautils.dll.
//
// Install() rewrites the import address table of the loaded korautils.dll
// so that every imported function that can fail goes through a hook of the
// table in import_table.h (one row per function: its failure value, the
// error it sets, its partial modes). Functions the library looks up with
// GetProcAddress are handed out through the same table.
//
// A hook counts only the calls made on the armed thread (the arming of the
// fault harness, tests/faults/harness.h). Arm(at, mode) makes call number
// `at` (counted from 1 over all hooked functions) fail (kFail) or give a
// partial result (the other modes); persistent, every later call of the
// same function takes the same fault too (of any allocation function, for
// an allocation). Arm(0, kFail) only counts. The same hooks keep the books
// of every handle the library opens and closes (by kind) and of every heap
// block it allocates and frees (runtime heap and local heap), for the calls
// made while armed.
#ifndef KORA_TESTS_INJECTOR_INJECT_H
#define KORA_TESTS_INJECTOR_INJECT_H

#include <windows.h>

#include <string>
#include <vector>

#include "faults/harness.h"

namespace inject {

enum Mode {
  kFail = 0,   // the function's failure value and error code
  kShort,      // fewer bytes than asked are written or read, then (fwrite)
               // ERROR_DISK_FULL; the call itself reports what it did
  kOneByte,    // InternetReadFile: this call and every later one hand out
               // at most one byte
  kCutAfter,   // InternetReadFile: this call hands out one byte, every later
               // one fails with ERROR_INTERNET_CONNECTION_RESET
  kSize,       // a size answer: the buffer is too small (ERROR_MORE_DATA,
               // ERROR_INSUFFICIENT_BUFFER, a truncated module file name)
  kBusy,       // _wfsopen: another process holds the file (EACCES,
               // ERROR_SHARING_VIOLATION), which a caller may wait out
  kModeCount
};
const char* ModeName(int mode);

// Patches korautils.dll's import table. False (with the reason in *why)
// when the module is not loaded or an import is neither in the table nor in
// the list of imports left out.
bool Install(std::string* why);

// One line of the table, as the report prints it.
struct ImportInfo {
  const char* dll;
  const char* name;
  bool canFail;          // false: left out, `why` says why
  const char* failure;   // failure value, as text
  const char* error;     // error code, as text
  unsigned modes;        // bit m: partial mode m (kShort...) exists
  const char* why;       // reason for leaving it out
  bool imported;         // found in the DLL's import table (or reached by
                         // GetProcAddress)
};
std::vector<ImportInfo> Table();

void Arm(long at, Mode mode, faults::Persistence persistence = faults::kOnce);
void Disarm();
long Calls();                // calls counted since Arm
bool Delivered();            // the armed fault was given
const char* FaultName();     // the function that got it, "" before that
int CallAt(long n);          // table line of call n (1-based) of the last
                             // counting run, -1 past the recorded calls
const void* SiteAt(long n);  // the library's call site of call n
bool IsHeapLine(int line);   // an allocation (its call site is operator new's
                             // for most of them, so it names no place)
bool CanFail(int line);
unsigned ModesOf(int line);  // bits of the partial modes of a line
const char* NameOf(int line);
void MarkReached(int line, Mode mode);  // for the coverage report
bool Reached(int line);
unsigned ReachedModes(int line);

// Heap blocks the library allocated while armed and has not freed.
long LiveBlocks();
// Serial number of the last block allocated; the blocks still live that were
// allocated after `serial`, as text naming the call that allocated each.
long BlockSerial();
std::string BlocksSince(long serial);
// Handles the library opened since Arm and has not closed, as text ("" when
// none): one "kind=count" per kind.
std::string OpenHandles();
long OpenHandleCount();

// While one exists, the hooks neither count nor fail (the test's own calls
// into the library made for bookkeeping inside a scenario).
using faults::Pause;

}  // namespace inject

#endif  // KORA_TESTS_INJECTOR_INJECT_H

// Inside the injector: the lines of the import table as the hooks see them
// (hooks.cpp), and the books they keep (books.cpp).
#ifndef KORA_TESTS_INJECTOR_HOOKS_H
#define KORA_TESTS_INJECTOR_HOOKS_H

#include <windows.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <type_traits>

#include "injector/import_table.h"

namespace inject {

enum Id {
#define X(dll, name, hook, fail, err, eno, modes) k_##name,
  KORA_IMPORTS(X)
#undef X
      kLines
};

struct Entry {
  const char* dll;
  const char* name;
  void* hook;
  intptr_t failure;
  DWORD error;
  int errnoValue;
  unsigned modes;
  const char* failureText;
  const char* errorText;
  void* real;
  bool imported;
  bool reached;
  unsigned reachedModes;
};
extern Entry g_entries[kLines];

// --- The gate (hooks.cpp) ------------------------------------------------------------

// Counts one call of line `id` from the library's call `site`; the mode it
// is to take, or -1 to pass.
int GateAt(int id, const void* site);
// The hook's own return address is the library's call site.
#define Gate(id) ::inject::GateAt((id), __builtin_return_address(0))
// The line of the last counted call.
int LastLine();

// Sets the line's error code as last error (and errno with _doserrno for
// the runtime's functions).
void SetErrors(int id);

template <typename R>
R FailWith(int id) {
  SetErrors(id);
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(g_entries[id].failure);
  } else {
    return static_cast<R>(g_entries[id].failure);
  }
}

template <typename F>
F Real(int id) {
  return reinterpret_cast<F>(g_entries[id].real);
}

// --- The books (books.cpp) -----------------------------------------------------------

enum Kind { kFile, kProcess, kSnapshot, kFind, kModule, kRegKey, kInternet, kStream, kKinds };

// A handle of `kind` the library opened while armed.
void Opened(int kind, const void* h);
// A handle closed by a function that closes the kinds in kindMask.
void Closed(unsigned kindMask, const void* h);
// Forgets every open handle (a new run).
void ForgetHandles();
// A heap block the library allocated while armed, and one it freed.
void TrackBlock(const void* block);
bool UntrackBlock(const void* block);

}  // namespace inject

#endif  // KORA_TESTS_INJECTOR_HOOKS_H

// atexit and _onexit of a module linked with the MSVC-ABI check's runtime
// stand-in (test-only, never installed, never shipped): a table of the
// module's own, run when the module goes away, as with the MSVC runtime.
// Kept apart from <stdlib.h>, which declares both as imports.
#include <corecrt_startup.h>

#include "runtime.h"

static _onexit_table_t kora_onexit_table;

extern "C" int kora_onexit_start() { return _initialize_onexit_table(&kora_onexit_table) == 0; }

extern "C" void kora_runtime_stop() { _execute_onexit_table(&kora_onexit_table); }

extern "C" int __cdecl atexit(KoraVoidFn fn) {
  return _register_onexit_function(&kora_onexit_table, reinterpret_cast<_onexit_t>(fn));
}

extern "C" _onexit_t __cdecl _onexit(_onexit_t fn) {
  return _register_onexit_function(&kora_onexit_table, fn) == 0 ? fn : nullptr;
}

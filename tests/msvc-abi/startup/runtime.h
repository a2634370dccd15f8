// Shared by the pieces of the MSVC-ABI check's runtime stand-in (test-only,
// never installed, never shipped).
#ifndef KORA_STANDIN_RUNTIME_H
#define KORA_STANDIN_RUNTIME_H

#include <stddef.h>
#include <corecrt_startup.h>

extern "C" {
typedef int(__cdecl* KoraInitFn)(void);
typedef void(__cdecl* KoraVoidFn)(void);

// Sets up the module's runtime (cookie, atexit table, C and C++
// initialisers); 0 when an initialiser failed.
int kora_runtime_start();
// Sets up the module's atexit table; 0 on failure.
int kora_onexit_start();
// Runs the module's atexit table, last registered first.
void kora_runtime_stop();

int __cdecl _callnewh(size_t size);
}

#endif

// The hooks behind alloc_hooks.h: __wrap_ functions for the linker's --wrap
// and the LocalAlloc/LocalReAlloc/LocalFree replacements the torture build of the
// library calls. Arming and the live-block books are the fault harness's.
#include "alloc_hooks.h"

#include <windows.h>

#include <stddef.h>

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

// Every allocation function is one class: a persistent failure refuses
// every later allocation, as memory that has run out does.
const int kAllocation = 0;

bool ShouldFail() { return faults::Next(kAllocation); }

void Track(void* block) { faults::Track(block, faults::Calls(), kAllocation); }
bool Untrack(void* block) { return faults::Untrack(block); }

}  // namespace

extern "C" {

void* __wrap_malloc(size_t n) {
  if (ShouldFail()) return nullptr;
  void* p = __real_malloc(n);
  Track(p);
  return p;
}

void* __wrap_calloc(size_t count, size_t size) {
  if (ShouldFail()) return nullptr;
  void* p = __real_calloc(count, size);
  Track(p);
  return p;
}

void* __wrap_realloc(void* block, size_t n) {
  if (n == 0) {
    // The Microsoft runtime frees the block and returns null.
    Untrack(block);
    return __real_realloc(block, 0);
  }
  if (ShouldFail()) return nullptr;  // a failed realloc keeps the block
  void* p = __real_realloc(block, n);
  if (p) {
    Untrack(block);
    Track(p);
  }
  return p;
}

void __wrap_free(void* block) {
  Untrack(block);
  __real_free(block);
}

HLOCAL WINAPI kora_torture_LocalAlloc(UINT flags, SIZE_T n) {
  if (ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HLOCAL h = LocalAlloc(flags, n);
  Track(h);
  return h;
}

HLOCAL WINAPI kora_torture_LocalReAlloc(HLOCAL h, SIZE_T n, UINT flags) {
  if (ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;  // the block stays as it was
  }
  HLOCAL moved = LocalReAlloc(h, n, flags);
  if (moved && moved != h) {
    if (Untrack(h)) Track(moved);
  }
  return moved;
}

HLOCAL WINAPI kora_torture_LocalFree(HLOCAL h) {
  // Blocks the system allocated (FormatMessage buffers) were never
  // tracked; Untrack ignores them.
  Untrack(h);
  return LocalFree(h);
}

}  // extern "C"

namespace alloc_hooks {

long Live() { return faults::LiveBlocks(); }
long Untracked() { return faults::UntrackedBlocks(); }
void Arm(long failAt, faults::Persistence persistence) { faults::Arm(failAt, persistence); }
void Disarm() { faults::Disarm(); }
long Calls() { return faults::Calls(); }
long ArmedFailure() { return faults::ArmedAt(); }
bool FailureDelivered() { return faults::Delivered(); }
bool Persistent() { return faults::ArmedPersistence() == faults::kPersistent; }

}  // namespace alloc_hooks

// The hooks behind alloc_hooks.h: __wrap_ functions for the linker's --wrap
// and the LocalAlloc/LocalReAlloc/LocalFree replacements the torture build of the
// library calls.
#include "alloc_hooks.h"

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

// Open-addressing set of live block addresses (linear probing, deletion by
// backward shift), guarded by a spin lock: the hooks run before any
// constructor and must not allocate themselves.
const size_t kSlots = size_t(1) << 18;
uintptr_t g_slots[kSlots];
volatile LONG g_lock = 0;
long g_live = 0;
long g_untracked = 0;

// Arming state.
volatile DWORD g_thread = 0;  // arming thread, 0 when disarmed
long g_calls = 0;
long g_failAt = 0;
bool g_delivered = false;
int g_paused = 0;

struct SpinLock {
  SpinLock() {
    while (InterlockedCompareExchange(&g_lock, 1, 0) != 0) Sleep(0);
  }
  ~SpinLock() { InterlockedExchange(&g_lock, 0); }
};

size_t SlotOf(uintptr_t p) { return (p >> 3) * 2654435761u & (kSlots - 1); }

void Track(void* block) {
  if (!block) return;
  SpinLock lock;
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  if (static_cast<size_t>(g_live) >= kSlots - 1) {
    ++g_untracked;
    return;
  }
  size_t i = SlotOf(p);
  while (g_slots[i] != 0) i = (i + 1) & (kSlots - 1);
  g_slots[i] = p;
  ++g_live;
}

// True when block was tracked (and now is not).
bool Untrack(void* block) {
  if (!block) return false;
  SpinLock lock;
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  size_t i = SlotOf(p);
  while (g_slots[i] != 0 && g_slots[i] != p) i = (i + 1) & (kSlots - 1);
  if (g_slots[i] == 0) return false;
  // Backward-shift deletion keeps every probe chain unbroken.
  size_t hole = i;
  size_t j = i;
  for (;;) {
    j = (j + 1) & (kSlots - 1);
    if (g_slots[j] == 0) break;
    const size_t home = SlotOf(g_slots[j]);
    // Move j into the hole unless its home lies cyclically in (hole, j].
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      g_slots[hole] = g_slots[j];
      hole = j;
    }
  }
  g_slots[hole] = 0;
  --g_live;
  return true;
}

// Counts one allocation call; true when this one is to fail.
bool ShouldFail() {
  if (g_thread == 0 || g_thread != GetCurrentThreadId() || g_paused > 0) return false;
  ++g_calls;
  if (g_failAt > 0 && g_calls == g_failAt) {
    g_delivered = true;
    return true;
  }
  return false;
}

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

long Live() {
  SpinLock lock;
  return g_live;
}

long Untracked() {
  SpinLock lock;
  return g_untracked;
}

void Arm(long failAt) {
  g_calls = 0;
  g_failAt = failAt;
  g_delivered = false;
  g_paused = 0;
  g_thread = GetCurrentThreadId();
}

void Disarm() { g_thread = 0; }

long Calls() { return g_calls; }
long ArmedFailure() { return g_failAt; }
bool FailureDelivered() { return g_delivered; }

Pause::Pause() { ++g_paused; }
Pause::~Pause() { --g_paused; }

}  // namespace alloc_hooks

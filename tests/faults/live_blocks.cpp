// The live-block books behind harness.h.
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "faults/harness.h"

namespace faults {
namespace {

// Linear probing, deletion by backward shift; kept at most half full so
// that probe chains stay short.
const size_t kSlots = size_t(1) << 18;
uintptr_t g_slots[kSlots];
BlockTag g_tags[kSlots];
long g_live = 0;
long g_untracked = 0;
long g_serial = 0;

volatile LONG g_lock = 0;
struct SpinLock {
  SpinLock() {
    while (InterlockedCompareExchange(&g_lock, 1, 0) != 0) Sleep(0);
  }
  ~SpinLock() { InterlockedExchange(&g_lock, 0); }
};

size_t SlotOf(uintptr_t p) { return (p >> 3) * 2654435761u & (kSlots - 1); }

}  // namespace

bool Track(const void* block, long call, int line) {
  if (!block) return true;
  SpinLock lock;
  if (static_cast<size_t>(g_live) >= kSlots / 2) {
    ++g_untracked;
    return false;
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  size_t i = SlotOf(p);
  while (g_slots[i] != 0) {
    if (g_slots[i] == p) return true;
    i = (i + 1) & (kSlots - 1);
  }
  g_slots[i] = p;
  g_tags[i] = BlockTag{++g_serial, call, line};
  ++g_live;
  return true;
}

bool Untrack(const void* block) {
  if (!block) return false;
  SpinLock lock;
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  size_t i = SlotOf(p);
  while (g_slots[i] != 0 && g_slots[i] != p) i = (i + 1) & (kSlots - 1);
  if (g_slots[i] == 0) return false;
  size_t hole = i;
  size_t j = i;
  for (;;) {
    j = (j + 1) & (kSlots - 1);
    if (g_slots[j] == 0) break;
    const size_t home = SlotOf(g_slots[j]);
    // j moves into the hole unless its home lies cyclically in (hole, j].
    const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!between) {
      g_slots[hole] = g_slots[j];
      g_tags[hole] = g_tags[j];
      hole = j;
    }
  }
  g_slots[hole] = 0;
  --g_live;
  return true;
}

long LiveBlocks() {
  SpinLock lock;
  return g_live;
}

long UntrackedBlocks() {
  SpinLock lock;
  return g_untracked;
}

long BlockSerial() {
  SpinLock lock;
  return g_serial;
}

long BlocksSince(long serial, int max, void (*fn)(const BlockTag& tag, void* user), void* user) {
  // The tags are copied out under the lock, the callback (which may
  // allocate) runs after it.
  const int kMaxShown = 16;
  BlockTag shown[kMaxShown];
  int n = 0;
  long all = 0;
  {
    SpinLock lock;
    for (size_t i = 0; i < kSlots; ++i) {
      if (!g_slots[i] || g_tags[i].serial <= serial) continue;
      if (n < max && n < kMaxShown) shown[n++] = g_tags[i];
      ++all;
    }
  }
  for (int i = 0; i < n; ++i) fn(shown[i], user);
  return all;
}

}  // namespace faults

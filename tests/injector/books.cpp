// The injector's books: the handles the library opens and closes (by
// kind) and the heap blocks it allocates and frees, for the calls made
// while armed.
#include <windows.h>

#include <string>

#include "faults/harness.h"
#include "injector/hooks.h"
#include "injector/inject.h"

namespace inject {
namespace {

const char* const kKindNames[kKinds] = {"file",   "process",      "snapshot", "find",
                                        "module", "registry key", "internet", "stream"};

struct OpenHandle {
  uintptr_t value;
  int kind;
};
const int kMaxOpen = 1024;
OpenHandle g_open[kMaxOpen];
int g_openCount = 0;
int g_openLost = 0;  // past the table: counted as open for good

volatile LONG g_lock = 0;
struct SpinLock {
  SpinLock() {
    while (InterlockedCompareExchange(&g_lock, 1, 0) != 0) Sleep(0);
  }
  ~SpinLock() { InterlockedExchange(&g_lock, 0); }
};

}  // namespace

void Opened(int kind, const void* h) {
  if (!faults::Armed()) return;
  SpinLock lock;
  if (g_openCount == kMaxOpen) {
    ++g_openLost;
    return;
  }
  g_open[g_openCount++] = OpenHandle{reinterpret_cast<uintptr_t>(h), kind};
}

// Closing kinds: CloseHandle closes files, process handles and snapshots.
void Closed(unsigned kindMask, const void* h) {
  SpinLock lock;
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  for (int i = g_openCount - 1; i >= 0; --i) {
    if (g_open[i].value == v && (kindMask & (1u << g_open[i].kind))) {
      g_open[i] = g_open[--g_openCount];
      return;
    }
  }
}

void ForgetHandles() {
  SpinLock lock;
  g_openCount = 0;
}

void TrackBlock(const void* block) {
  if (faults::Armed()) faults::Track(block, faults::Calls(), LastLine());
}

bool UntrackBlock(const void* block) { return faults::Untrack(block); }

long LiveBlocks() { return faults::LiveBlocks(); }
long BlockSerial() { return faults::BlockSerial(); }

std::string BlocksSince(long serial) {
  std::string s;
  const long all = faults::BlocksSince(
      serial, 6,
      [](const faults::BlockTag& tag, void* user) {
        *static_cast<std::string*>(user) +=
            " [call " + std::to_string(tag.call) + " " + NameOf(tag.line) + "]";
      },
      &s);
  if (all > 6) s += " ...";
  return s;
}

std::string OpenHandles() {
  SpinLock lock;
  int counts[kKinds] = {};
  for (int i = 0; i < g_openCount; ++i) ++counts[g_open[i].kind];
  std::string s;
  for (int k = 0; k < kKinds; ++k)
    if (counts[k]) s += std::string(s.empty() ? "" : ", ") + kKindNames[k] + "=" + std::to_string(counts[k]);
  if (g_openLost) s += " (and " + std::to_string(g_openLost) + " past the table)";
  return s;
}

long OpenHandleCount() {
  SpinLock lock;
  return g_openCount + g_openLost;
}

}  // namespace inject

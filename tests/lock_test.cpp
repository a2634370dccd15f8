// CriticalSection and CAutoLock with real Win32 threads: mutual exclusion
// under contention, re-entrance, and waiters that proceed only after the
// holder has left as often as it entered. Threads are sequenced with
// events; no step depends on how long anything takes.
#include <windows.h>

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "korautils/lock.h"

using TCommon::CAutoLock;
using TCommon::CriticalSection;

namespace {

// The Windows record is the lock's only field.
CRITICAL_SECTION* Record(CriticalSection& cs) { return reinterpret_cast<CRITICAL_SECTION*>(&cs); }
static_assert(sizeof(CriticalSection) == sizeof(CRITICAL_SECTION), "one field: the record");

// Runs f on a new Win32 thread.
class Thread {
 public:
  explicit Thread(std::function<void()> f) : f_(std::move(f)) {
    handle_ = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
  }
  ~Thread() { Join(); }
  void Join() {
    if (handle_) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  bool Started() const { return handle_ != nullptr; }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Thread*>(self)->f_();
    return 0;
  }
  std::function<void()> f_;
  HANDLE handle_;
};

class Event {
 public:
  Event() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h_); }
  void Set() { SetEvent(h_); }
  void Wait() { WaitForSingleObject(h_, INFINITE); }
  bool IsSet() { return WaitForSingleObject(h_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE h_;
};

// Whether another thread can take the lock right now (it leaves it again
// at once when it could).
bool FreeForOtherThreads(CriticalSection& cs) {
  bool entered = false;
  Thread probe([&] {
    entered = TryEnterCriticalSection(Record(cs)) != FALSE;
    if (entered) LeaveCriticalSection(Record(cs));
  });
  probe.Join();
  return entered;
}

// Waits until some thread is queued on the lock. Wine counts every entry
// (the owner's recursive ones too) in LockCount; Windows counts waiters in
// its upper bits. On both, a new waiter changes the field from the value it
// had with the owner alone.
void WaitUntilSomeoneWaits(CriticalSection& cs, LONG ownerOnly) {
  while (InterlockedCompareExchange(&Record(cs)->LockCount, 0, 0) == ownerOnly) SwitchToThread();
}

}  // namespace

TEST(CriticalSectionTest, LockAndUnlockReturnTrue) {
  CriticalSection cs;
  EXPECT_TRUE(cs.Lock());
  EXPECT_FALSE(FreeForOtherThreads(cs));
  EXPECT_TRUE(cs.Unlock());
  EXPECT_TRUE(FreeForOtherThreads(cs));
}

// Several threads increment one plain counter many times, each increment
// a read and a separate write with a yield chance between: without mutual
// exclusion increments are lost.
TEST(CriticalSectionTest, MutualExclusionGivesTheExactTotal) {
  const int kThreads = 6;
  const int kIncrements = 20000;
  struct Style {
    const char* name;
    std::function<void(CriticalSection&, volatile long&)> once;
  };
  const Style styles[] = {
      {"Lock/Unlock",
       [](CriticalSection& cs, volatile long& n) {
         cs.Lock();
         long v = n;
         if ((v & 63) == 0) SwitchToThread();
         n = v + 1;
         cs.Unlock();
       }},
      {"CAutoLock",
       [](CriticalSection& cs, volatile long& n) {
         CAutoLock hold(cs);
         long v = n;
         if ((v & 63) == 0) SwitchToThread();
         n = v + 1;
       }},
      {"nested CAutoLock in Lock",
       [](CriticalSection& cs, volatile long& n) {
         cs.Lock();
         {
           CAutoLock hold(cs);
           long v = n;
           if ((v & 63) == 0) SwitchToThread();
           n = v + 1;
         }
         cs.Unlock();
       }},
  };
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    CriticalSection cs;
    volatile long counter = 0;
    Event go;
    std::vector<Thread*> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(new Thread([&] {
        go.Wait();
        for (int i = 0; i < kIncrements; ++i) style.once(cs, counter);
      }));
      ASSERT_TRUE(threads.back()->Started());
    }
    go.Set();
    for (Thread* t : threads) delete t;
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
    EXPECT_TRUE(FreeForOtherThreads(cs));
  }
}

TEST(CriticalSectionTest, HolderMayEnterAgainAndMustLeaveAsOften) {
  CriticalSection cs;
  EXPECT_TRUE(cs.Lock());
  EXPECT_TRUE(cs.Lock());  // does not deadlock
  {
    CAutoLock inner(cs);
  }
  EXPECT_FALSE(FreeForOtherThreads(cs));
  EXPECT_TRUE(cs.Unlock());
  EXPECT_FALSE(FreeForOtherThreads(cs));
  EXPECT_TRUE(cs.Unlock());
  EXPECT_TRUE(FreeForOtherThreads(cs));
}

// The holder enters three times (Lock, Lock, CAutoLock); a second thread
// queues on the lock; the holder leaves one entry at a time, counting each
// leave just before it, and the waiter records the count it saw when it
// got in: only 3 shows that no earlier leave let it through.
TEST(CriticalSectionTest, WaiterProceedsOnlyAfterTheLastLeave) {
  CriticalSection cs;
  volatile LONG leaves = 0;
  LONG leavesSeen = -1;
  Event aboutToLock, acquired;
  Thread* waiter = nullptr;

  cs.Lock();
  cs.Lock();
  {
    CAutoLock third(cs);
    const LONG ownerOnly = InterlockedCompareExchange(&Record(cs)->LockCount, 0, 0);
    waiter = new Thread([&] {
      aboutToLock.Set();
      cs.Lock();
      leavesSeen = InterlockedCompareExchange(&leaves, 0, 0);
      acquired.Set();
      cs.Unlock();
    });
    ASSERT_TRUE(waiter->Started());
    aboutToLock.Wait();
    WaitUntilSomeoneWaits(cs, ownerOnly);
    EXPECT_FALSE(acquired.IsSet());
    InterlockedIncrement(&leaves);  // CAutoLock leaves next
  }
  EXPECT_FALSE(acquired.IsSet());
  InterlockedIncrement(&leaves);
  cs.Unlock();
  EXPECT_FALSE(acquired.IsSet());
  InterlockedIncrement(&leaves);
  cs.Unlock();
  acquired.Wait();
  delete waiter;
  EXPECT_EQ(leavesSeen, 3);
  EXPECT_TRUE(FreeForOtherThreads(cs));
}

// Every way out of a CAutoLock's scope leaves the lock.
TEST(CAutoLockTest, LeavesOnEveryWayOutOfItsScope) {
  struct Way {
    const char* name;
    std::function<void(CriticalSection&)> run;
  };
  const Way ways[] = {
      {"end of block", [](CriticalSection& cs) { CAutoLock hold(cs); }},
      {"early return",
       [](CriticalSection& cs) {
         for (int i = 0;; ++i) {
           CAutoLock hold(cs);
           if (i == 2) return;
         }
       }},
      {"break and continue",
       [](CriticalSection& cs) {
         for (int i = 0; i < 10; ++i) {
           CAutoLock hold(cs);
           if (i % 2) continue;
           if (i == 6) break;
         }
       }},
      {"exception",
       [](CriticalSection& cs) {
         try {
           CAutoLock hold(cs);
           throw std::runtime_error("leave");
         } catch (const std::exception&) {
         }
       }},
      {"nested in a held lock",
       [](CriticalSection& cs) {
         CAutoLock outer(cs);
         {
           CAutoLock inner(cs);
         }
         CAutoLock again(cs);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    CriticalSection cs;
    way.run(cs);
    EXPECT_TRUE(FreeForOtherThreads(cs));
  }
}

TEST(CAutoLockTest, HoldsTheLockForItsLifetime) {
  CriticalSection cs;
  {
    CAutoLock hold(cs);
    EXPECT_FALSE(FreeForOtherThreads(cs));
    {
      CAutoLock inner(cs);
      EXPECT_FALSE(FreeForOtherThreads(cs));
    }
    EXPECT_FALSE(FreeForOtherThreads(cs));
  }
  EXPECT_TRUE(FreeForOtherThreads(cs));
}

// Assignment copies nothing: both locks stay independent and usable, and
// the target keeps its own state (here: held by this thread).
TEST(CriticalSectionTest, AssignmentLeavesBothLocksIntact) {
  CriticalSection a, b;
  a.Lock();
  b = a;
  EXPECT_TRUE(FreeForOtherThreads(b));
  EXPECT_FALSE(FreeForOtherThreads(a));
  b.Lock();
  a = b;
  EXPECT_FALSE(FreeForOtherThreads(a));
  a.Unlock();
  EXPECT_TRUE(FreeForOtherThreads(a));
  EXPECT_FALSE(FreeForOtherThreads(b));
  b.Unlock();
  EXPECT_TRUE(FreeForOtherThreads(b));
  static_assert(!std::is_copy_constructible<CriticalSection>::value, "no copies of a live lock");
  static_assert(!std::is_copy_assignable<CAutoLock>::value, "CAutoLock is bound once");
}

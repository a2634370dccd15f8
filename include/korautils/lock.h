// CriticalSection and CAutoLock: mutual exclusion between the threads of
// one process.
//
// CriticalSection owns one Windows critical section: re-entrant for the
// thread that holds it (every Lock needs its own Unlock), no time-out, no
// try-lock. CAutoLock holds a CriticalSection from its construction to its
// destruction, so the lock is left on every way out of a scope.
//
// Copying: a live Windows critical section cannot be copied (a copied
// record would share the original's wait object and debug record and leak
// the target's). The copy constructor is deleted, so a lock is never
// duplicated by accident. The exported copy assignment is kept, so that
// callers that assign objects holding a lock still build, but it copies
// nothing: each object keeps its own, still valid, operating-system lock,
// and neither lock's state (its owner, entry count and waiters) changes.
#ifndef KORAUTILS_LOCK_H
#define KORAUTILS_LOCK_H

#include "korautils/export.h"

namespace TCommon {

class KORAUTILS_API CriticalSection {
 public:
  // InitializeCriticalSection (no spin count).
  CriticalSection();
  // DeleteCriticalSection. No thread may hold or wait for the lock then.
  ~CriticalSection();

  CriticalSection(const CriticalSection&) = delete;
  // Copies nothing (see above) and returns this lock. Safe on a held lock
  // and on self-assignment.
  CriticalSection& operator=(const CriticalSection&);

  // EnterCriticalSection: waits as long as it takes. Always true.
  bool Lock();
  // LeaveCriticalSection. Always true. Leaving a lock the thread does not
  // hold is a misuse that is not detected.
  bool Unlock();

 private:
  friend struct LayoutCheck;  // the layout checks of the library (src/abi_layout.cpp)

  // Storage of the Windows CRITICAL_SECTION record (24 bytes on 32-bit
  // Windows, 40 on 64-bit), kept opaque so that this header needs no
  // <windows.h>; lock.cpp checks the size.
  void* m_cs[sizeof(void*) == 8 ? 5 : 6];
};

class KORAUTILS_API CAutoLock {
 public:
  // Enters cs (as cs.Lock(): waits as long as it takes); cs must outlive
  // this object. Nested CAutoLocks on one lock in one thread work.
  explicit CAutoLock(CriticalSection& cs);
  // Leaves the lock entered by the constructor (as cs.Unlock()), on every
  // way out of the scope, exceptions included. There is no early release.
  ~CAutoLock();

  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CriticalSection& m_cs;
};

}  // namespace TCommon

#endif  // KORAUTILS_LOCK_H

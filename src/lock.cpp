// CriticalSection and CAutoLock over the Windows critical section.
#include "korautils/lock.h"

#include "internal/win.h"

namespace TCommon {

namespace {
// The formula gives 5 * 8 = 40 bytes in a 64-bit build and 6 * 4 = 24 in a 32-bit one.
static_assert(sizeof(CRITICAL_SECTION) == sizeof(void*) * (sizeof(void*) == 8 ? 5 : 6),
              "CriticalSection storage must match CRITICAL_SECTION");
CRITICAL_SECTION* Record(void* storage) { return static_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

CriticalSection::CriticalSection() { InitializeCriticalSection(Record(m_cs)); }
CriticalSection::~CriticalSection() { DeleteCriticalSection(Record(m_cs)); }

// Copies nothing: a CRITICAL_SECTION must not be copied, so the target keeps its own.
CriticalSection& CriticalSection::operator=(const CriticalSection&) { return *this; }

// The owning thread may enter again and then owes one Unlock per Lock.
bool CriticalSection::Lock() {
  EnterCriticalSection(Record(m_cs));
  return true;
}

bool CriticalSection::Unlock() {
  LeaveCriticalSection(Record(m_cs));
  return true;
}

// Holds a reference, so the section must outlive the guard.
CAutoLock::CAutoLock(CriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
CAutoLock::~CAutoLock() { m_cs.Unlock(); }

}  // namespace TCommon

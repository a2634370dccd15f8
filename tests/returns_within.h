// ReturnsWithin: runs a piece of a test on a thread of its own and waits a
// bounded time for it. An operator that calls itself need not overflow the
// stack: the compiler may turn the call into a jump, so the program spins
// until CTest's timeout ends it a quarter of an hour later without saying
// where. Under this bound the test fails at once, naming the call.
// Assertions inside body work as anywhere else (the framework is
// thread-safe on Windows).
#ifndef KORAUTILS_TESTS_RETURNS_WITHIN_H
#define KORAUTILS_TESTS_RETURNS_WITHIN_H

#include <windows.h>

#include <functional>

namespace returns_within {

inline DWORD WINAPI Run(LPVOID body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

}  // namespace returns_within

// True when body returned within milliseconds. Otherwise its thread is
// terminated (it holds no lock of the test: it is stuck in the code under
// test) and the result is false.
inline bool ReturnsWithin(DWORD milliseconds, const std::function<void()>& body) {
  HANDLE thread = CreateThread(nullptr, 0, returns_within::Run,
                               const_cast<std::function<void()>*>(&body), 0, nullptr);
  if (!thread) {
    body();
    return true;
  }
  const bool returned = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
  if (!returned) TerminateThread(thread, 1);
  CloseHandle(thread);
  return returned;
}

#endif  // KORAUTILS_TESTS_RETURNS_WITHIN_H

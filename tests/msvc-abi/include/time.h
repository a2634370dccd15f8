// Test-only addition to Wine's <time.h> for the MSVC-ABI check: the
// C11 timespec that LLVM's libc++ names and Wine's header lacks (the
// layout of the UCRT's). Never installed, never shipped.
#ifndef KORA_STANDIN_TIME_H
#define KORA_STANDIN_TIME_H
#include_next <time.h>
#ifndef _TIMESPEC_DEFINED
#define _TIMESPEC_DEFINED
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
#endif
#endif

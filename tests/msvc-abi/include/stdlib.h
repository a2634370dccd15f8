// Test-only addition to Wine's <stdlib.h> for the MSVC-ABI check: what the
// UCRT's header declares and Wine's does not, named by LLVM's libc++
// (its locale support). Never installed, never shipped.
#ifndef KORA_STANDIN_STDLIB_H
#define KORA_STANDIN_STDLIB_H
#include_next <stdlib.h>
#ifndef MB_CUR_MAX
#  define MB_CUR_MAX ___mb_cur_max_func()
#endif
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) double __cdecl _strtod_l(const char* text, char** end, _locale_t locale);
__declspec(dllimport) float __cdecl _strtof_l(const char* text, char** end, _locale_t locale);
#ifdef __cplusplus
}
#endif
#endif

// Test-only addition to Wine's <ctype.h> for the MSVC-ABI check: the
// locale-taking classifiers the UCRT's header declares and Wine's does
// not, named by LLVM's libc++. Never installed, never shipped.
#ifndef KORA_STANDIN_CTYPE_H
#define KORA_STANDIN_CTYPE_H
#include_next <ctype.h>
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) int __cdecl _islower_l(int c, _locale_t locale);
__declspec(dllimport) int __cdecl _isupper_l(int c, _locale_t locale);
#ifdef __cplusplus
}
#endif
#endif

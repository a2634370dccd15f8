// Test-only addition to Wine's <io.h> for the MSVC-ABI check: _waccess_s,
// which the UCRT declares and Wine's header does not. Never installed,
// never shipped.
#ifndef KORA_STANDIN_IO_H
#define KORA_STANDIN_IO_H
#include_next <io.h>
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) errno_t __cdecl _waccess_s(const wchar_t* path, int mode);
#ifdef __cplusplus
}
#endif
#endif

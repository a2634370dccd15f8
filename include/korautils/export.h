// korautils: export macro shared by every public header.
//
// KORAUTILS_API marks each exported class and free function: dllexport while
// the DLL itself is built (KORAUTILS_BUILD), dllimport for callers. The
// library's own test-only static build defines KORAUTILS_STATIC and gets
// neither.
#ifndef KORAUTILS_EXPORT_H
#define KORAUTILS_EXPORT_H

#if defined(KORAUTILS_STATIC)
#  define KORAUTILS_API
#elif defined(KORAUTILS_BUILD)
#  define KORAUTILS_API __declspec(dllexport)
#else
#  define KORAUTILS_API __declspec(dllimport)
#endif

#endif  // KORAUTILS_EXPORT_H

// Entry routine of korautils.dll.
//
// Load-time work is limited to the C++ static initialisation of the sources
// (the logger's process-wide lock); the entry routine itself does nothing at
// load, unload, thread start or thread end.
#include "internal/win.h"

#if !defined(KORAUTILS_STATIC)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

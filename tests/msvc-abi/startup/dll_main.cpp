// DllMain for a DLL of the MSVC-ABI check that has none of its own
// (test-only stand-in, never installed, never shipped); taken from the
// library only when the DLL does not define one.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

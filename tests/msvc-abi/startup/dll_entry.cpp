// Entry point of a DLL linked with the MSVC-ABI check's runtime stand-in
// (test-only, never installed, never shipped): sets up the module's
// runtime, then calls the DLL's own DllMain.
#include <windows.h>

#include "runtime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH && !kora_runtime_start()) return FALSE;
  BOOL ok = DllMain(instance, reason, reserved);
  if (reason == DLL_PROCESS_DETACH || (reason == DLL_PROCESS_ATTACH && !ok)) kora_runtime_stop();
  return ok;
}

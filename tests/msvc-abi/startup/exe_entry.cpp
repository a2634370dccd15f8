// Entry point of a console program linked with the MSVC-ABI check's runtime
// stand-in (test-only, never installed, never shipped): sets up the
// runtime, runs main with the UCRT's argument vector, and exits through
// the UCRT so that atexit functions run.
#include <stdlib.h>
#include <windows.h>

#include "runtime.h"

int main(int argc, char** argv);

static void __cdecl kora_exe_stop() { kora_runtime_stop(); }

extern "C" int mainCRTStartup() {
  _set_app_type(_crt_console_app);
  if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0 ||
      _initialize_narrow_environment() != 0 || !kora_runtime_start() ||
      _crt_atexit(kora_exe_stop) != 0) {
    ExitProcess(255);
  }
  exit(main(*__p___argc(), *__p___argv()));
}

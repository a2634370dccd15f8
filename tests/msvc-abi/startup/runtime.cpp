// Test-only stand-in for the static part of the Microsoft C++ runtime
// (what vcruntime.lib / msvcrt.lib add to every module beside the imports
// from vcruntime140.dll and ucrtbase.dll), for the MSVC-ABI check
// (scripts/check-msvc-abi.sh) only. Written from the documented MSVC ABI;
// it is never installed and never shipped: a real MSVC build links
// Microsoft's own. Compiled with /GS- (it provides the cookie itself).
//
// Each module linking it gets its own copy: the C++ initialiser table, an
// atexit table run when the module goes away, the /GS cookie, the guards of
// thread-safe local statics, the TLS directory, operator new and delete and
// the type_info vtable.

#include "runtime.h"

extern "C" {

// --- C and C++ initialisers ---------------------------------------------
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) KoraInitFn kora_xi_a[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) KoraInitFn kora_xi_z[] = {nullptr};
__declspec(allocate(".CRT$XCA")) KoraVoidFn kora_xc_a[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) KoraVoidFn kora_xc_z[] = {nullptr};

// --- TLS directory (needed by __declspec(thread) and thread-safe statics) ---
ULONG _tls_index = 0;
#pragma section(".tls", long, read, write)
#pragma section(".tls$ZZZ", long, read, write)
#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLZ", long, read)
__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
__declspec(allocate(".CRT$XLA")) PIMAGE_TLS_CALLBACK __xl_a = nullptr;
__declspec(allocate(".CRT$XLZ")) PIMAGE_TLS_CALLBACK __xl_z = nullptr;
extern const IMAGE_TLS_DIRECTORY _tls_used = {
    reinterpret_cast<ULONG_PTR>(&_tls_start), reinterpret_cast<ULONG_PTR>(&_tls_end),
    reinterpret_cast<ULONG_PTR>(&_tls_index), reinterpret_cast<ULONG_PTR>(&__xl_a + 1), 0, 0};

// --- /GS ------------------------------------------------------------------
#ifdef _WIN64
uintptr_t __security_cookie = 0x00002B992DDFA232ull;
#else
uintptr_t __security_cookie = 0xBB40E64Eu;
#endif
uintptr_t __security_cookie_complement = ~__security_cookie;

static void kora_init_cookie() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uintptr_t cookie = static_cast<uintptr_t>(counter.QuadPart) ^ GetCurrentProcessId() ^
                     GetCurrentThreadId() ^ reinterpret_cast<uintptr_t>(&counter);
  if (cookie == 0) cookie = 1;
  __security_cookie = cookie;
  __security_cookie_complement = ~cookie;
}

__declspec(noreturn) void __cdecl __report_gsfailure(uintptr_t) {
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  for (;;) {
  }
}

void __fastcall __security_check_cookie(uintptr_t cookie) {
  if (cookie != __security_cookie) __report_gsfailure(cookie);
}


// --- Floating point marker ------------------------------------------------
int _fltused = 0x9875;

// --- Thread-safe local statics -----------------------------------------------
int _Init_global_epoch = INT_MIN;
__declspec(thread) int _Init_thread_epoch = INT_MIN;
static SRWLOCK kora_static_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE kora_static_cv = CONDITION_VARIABLE_INIT;

void __cdecl _Init_thread_header(int* guard) {
  AcquireSRWLockExclusive(&kora_static_lock);
  if (*guard == 0) {
    *guard = -1;  // this thread initialises
  } else {
    while (*guard == -1) SleepConditionVariableSRW(&kora_static_cv, &kora_static_lock, INFINITE, 0);
    _Init_thread_epoch = _Init_global_epoch;
  }
  ReleaseSRWLockExclusive(&kora_static_lock);
}

void __cdecl _Init_thread_footer(int* guard) {
  AcquireSRWLockExclusive(&kora_static_lock);
  ++_Init_global_epoch;
  *guard = _Init_global_epoch;
  _Init_thread_epoch = _Init_global_epoch;
  ReleaseSRWLockExclusive(&kora_static_lock);
  WakeAllConditionVariable(&kora_static_cv);
}

void __cdecl _Init_thread_abort(int* guard) {
  AcquireSRWLockExclusive(&kora_static_lock);
  *guard = 0;
  ReleaseSRWLockExclusive(&kora_static_lock);
  WakeAllConditionVariable(&kora_static_cv);
}

// --- Start-up and shut-down of the module -----------------------------------
int kora_runtime_start() {
  kora_init_cookie();
  if (!kora_onexit_start()) return 0;
  for (KoraInitFn* p = kora_xi_a + 1; p < kora_xi_z; ++p) {
    if (*p && (*p)() != 0) return 0;
  }
  for (KoraVoidFn* p = kora_xc_a + 1; p < kora_xc_z; ++p) {
    if (*p) (*p)();
  }
  return 1;
}


}  // extern "C"

#ifndef _WIN64
// The x86 TLS array's offset in the thread block, an absolute symbol the
// compiler addresses through fs:.
__asm__(".globl __tls_array\n.set __tls_array, 0x2C\n");
#endif

// --- operator new and delete ---------------------------------------------------
namespace std {
const nothrow_t nothrow{};
}

void* __cdecl operator new(size_t size) {
  for (;;) {
    if (void* p = malloc(size ? size : 1)) return p;
    if (_callnewh(size) == 0) throw std::bad_alloc();
  }
}
void* __cdecl operator new[](size_t size) { return ::operator new(size); }
void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* __cdecl operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void __cdecl operator delete(void* block) noexcept { free(block); }
void __cdecl operator delete[](void* block) noexcept { free(block); }
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete(void* block, size_t) noexcept { free(block); }
void __cdecl operator delete[](void* block, size_t) noexcept { free(block); }

void* __cdecl operator new(size_t size, std::align_val_t align) {
  for (;;) {
    if (void* p = _aligned_malloc(size ? size : 1, static_cast<size_t>(align))) return p;
    if (_callnewh(size) == 0) throw std::bad_alloc();
  }
}
void* __cdecl operator new[](size_t size, std::align_val_t align) {
  return ::operator new(size, align);
}
void* __cdecl operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* __cdecl operator new[](size_t size, std::align_val_t align,
                             const std::nothrow_t& tag) noexcept {
  return ::operator new(size, align, tag);
}
void __cdecl operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  _aligned_free(block);
}
void __cdecl operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  _aligned_free(block);
}
void __cdecl operator delete(void* block, size_t, std::align_val_t) noexcept {
  _aligned_free(block);
}
void __cdecl operator delete[](void* block, size_t, std::align_val_t) noexcept {
  _aligned_free(block);
}

// --- type_info: its vtable lives in the static runtime ----------------------------
// The compiler never emits type_info's vftable (no code constructs one), so
// a class of the same shape is constructed once here and the linker told
// that type_info's vftable is this class's.
type_info::~type_info() noexcept {}

namespace kora_standin {
struct TypeInfoShape {
  virtual ~TypeInfoShape() {}
  const char* undecorated = nullptr;
  char decorated[1] = {0};
};
TypeInfoShape type_info_shape;
}  // namespace kora_standin
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=??_7TypeInfoShape@kora_standin@@6B@")

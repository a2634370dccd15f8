// Test-only stand-in for the Visual C++ runtime's <new.h> (the declarations
// of vcruntime_new.h), written from the runtime's documented interface for
// the MSVC-ABI check. operator new and delete themselves live in the
// check's startup stand-in (tests/msvc-abi/startup.cpp), as they live in
// the static part of the MSVC runtime. Never installed, never shipped.
#ifndef KORA_STANDIN_NEW_H
#define KORA_STANDIN_NEW_H

#include <stddef.h>
#include <vcruntime_exception.h>

namespace std {
struct nothrow_t {
  explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
enum class align_val_t : size_t {};
typedef void(__cdecl* new_handler)();
new_handler __cdecl set_new_handler(new_handler handler) noexcept;
new_handler __cdecl get_new_handler() noexcept;
}  // namespace std

void* __cdecl operator new(size_t size);
void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept;
void* __cdecl operator new[](size_t size);
void* __cdecl operator new[](size_t size, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block) noexcept;
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* block) noexcept;
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, size_t size) noexcept;
void __cdecl operator delete[](void* block, size_t size) noexcept;
void* __cdecl operator new(size_t size, std::align_val_t align);
void* __cdecl operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept;
void* __cdecl operator new[](size_t size, std::align_val_t align);
void* __cdecl operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, std::align_val_t align) noexcept;
void __cdecl operator delete(void* block, std::align_val_t align, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* block, std::align_val_t align) noexcept;
void __cdecl operator delete[](void* block, std::align_val_t align, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, size_t size, std::align_val_t align) noexcept;
void __cdecl operator delete[](void* block, size_t size, std::align_val_t align) noexcept;

inline void* __cdecl operator new(size_t, void* where) noexcept { return where; }
inline void* __cdecl operator new[](size_t, void* where) noexcept { return where; }
inline void __cdecl operator delete(void*, void*) noexcept {}
inline void __cdecl operator delete[](void*, void*) noexcept {}

#endif

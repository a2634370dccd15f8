// Small owners for the Win32 handles the library opens, so that no failure
// path leaks one. One owner per close function: each traits type names the
// close function and which values mean "no handle"; reset() closes early
// where an order of closing matters, and put() hands the owner's slot to a
// function that returns a handle through an out-parameter.
#ifndef KORAUTILS_INTERNAL_UNIQUE_HANDLE_H
#define KORAUTILS_INTERNAL_UNIQUE_HANDLE_H

#include "internal/win.h"

#include <stdio.h>
#include <stdlib.h>

namespace TCommon {
namespace internal {

// Traits: `type`, `invalid()` (the value an empty owner holds),
// `is_valid(type)` and `close(type)`.
template <typename Traits>
class UniqueHandle {
 public:
  using type = typename Traits::type;

  UniqueHandle() : h_(Traits::invalid()) {}
  explicit UniqueHandle(type h) : h_(h) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  type get() const { return h_; }
  bool valid() const { return Traits::is_valid(h_); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  type release() {
    type h = h_;
    h_ = Traits::invalid();
    return h;
  }

  // Closes the held handle (if any) and gives the address of the emptied
  // slot, for an out-parameter: `RegOpenKeyExW(..., key.put())`.
  type* put() {
    reset();
    return &h_;
  }

  // Closes the held handle (if any) and takes h. The thread's last-error
  // value is preserved, so a failure path may close handles before it reads
  // the error.
  void reset(type h = Traits::invalid()) {
    if (Traits::is_valid(h_)) {
      DWORD err = ::GetLastError();
      Traits::close(h_);
      ::SetLastError(err);
    }
    h_ = h;
  }

 private:
  type h_;
};

// Most traits: null is the only empty value.
template <typename T, void (*Close)(T)>
struct NullTraits {
  using type = T;
  static type invalid() { return nullptr; }
  static bool is_valid(type h) { return h != nullptr; }
  static void close(type h) { Close(h); }
};

inline void CloseKernel(HANDLE h) { ::CloseHandle(h); }
inline void CloseFind(HANDLE h) { ::FindClose(h); }
inline void CloseRegKey(HKEY h) { ::RegCloseKey(h); }
inline void CloseInternet(HINTERNET h) { ::InternetCloseHandle(h); }
inline void CloseLibrary(HMODULE h) { ::FreeLibrary(h); }
inline void CloseLocal(HLOCAL h) { ::LocalFree(h); }
inline void CloseStream(FILE* f) { ::fclose(f); }
inline void CloseHeapBlock(void* p) { ::free(p); }

// Every handle that CloseHandle closes. Its openers disagree on the failure
// value (CreateFileW and CreateToolhelp32Snapshot give INVALID_HANDLE_VALUE,
// OpenProcess and CreateEventW give null), so both mean "no handle".
struct KernelHandleTraits {
  using type = HANDLE;
  static type invalid() { return nullptr; }
  static bool is_valid(type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(type h) { CloseKernel(h); }
};
struct FindHandleTraits {  // FindFirstFileW fails with INVALID_HANDLE_VALUE
  using type = HANDLE;
  static type invalid() { return INVALID_HANDLE_VALUE; }
  static bool is_valid(type h) { return h != INVALID_HANDLE_VALUE; }
  static void close(type h) { CloseFind(h); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueRegKey = UniqueHandle<NullTraits<HKEY, CloseRegKey>>;
using UniqueInternet = UniqueHandle<NullTraits<HINTERNET, CloseInternet>>;
using UniqueLibrary = UniqueHandle<NullTraits<HMODULE, CloseLibrary>>;  // LoadLibraryExW
using UniqueLocal = UniqueHandle<NullTraits<HLOCAL, CloseLocal>>;
using UniqueStream = UniqueHandle<NullTraits<FILE*, CloseStream>>;
using UniqueMalloc = UniqueHandle<NullTraits<void*, CloseHeapBlock>>;  // the runtime's heap

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_UNIQUE_HANDLE_H

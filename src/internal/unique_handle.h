// Small owners for the Win32 handles the library opens, so that no failure
// path leaks one. Each alias names the handle's invalid value and its close
// function; reset() closes early where an order of closing matters.
#ifndef KORAUTILS_INTERNAL_UNIQUE_HANDLE_H
#define KORAUTILS_INTERNAL_UNIQUE_HANDLE_H

#include "internal/win.h"

#include <stdio.h>
#include <stdlib.h>

namespace TCommon {
namespace internal {

// Traits: `type`, `invalid()` and `close(type)`.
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
  bool valid() const { return h_ != Traits::invalid(); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  type release() {
    type h = h_;
    h_ = Traits::invalid();
    return h;
  }

  // Closes the held handle (if any) and takes h. The thread's last-error
  // value is preserved, so a failure path may close handles before it reads
  // the error.
  void reset(type h = Traits::invalid()) {
    if (h_ != Traits::invalid()) {
      DWORD err = ::GetLastError();
      Traits::close(h_);
      ::SetLastError(err);
    }
    h_ = h;
  }

 private:
  type h_;
};

struct KernelHandleTraits {  // CreateFileW, OpenProcess, snapshots
  using type = HANDLE;
  static type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(type h) { ::CloseHandle(h); }
};
struct NullableHandleTraits {  // handles whose failure value is null
  using type = HANDLE;
  static type invalid() { return nullptr; }
  static void close(type h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using type = HANDLE;
  static type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(type h) { ::FindClose(h); }
};
struct RegKeyTraits {
  using type = HKEY;
  static type invalid() { return nullptr; }
  static void close(type h) { ::RegCloseKey(h); }
};
struct InternetHandleTraits {
  using type = HINTERNET;
  static type invalid() { return nullptr; }
  static void close(type h) { ::InternetCloseHandle(h); }
};
struct LibraryTraits {
  using type = HMODULE;
  static type invalid() { return nullptr; }
  static void close(type h) { ::FreeLibrary(h); }
};
struct LocalMemTraits {
  using type = HLOCAL;
  static type invalid() { return nullptr; }
  static void close(type h) { ::LocalFree(h); }
};
struct FileStreamTraits {
  using type = FILE*;
  static type invalid() { return nullptr; }
  static void close(type f) { ::fclose(f); }
};
struct HeapBlockTraits {  // blocks of the runtime library's heap
  using type = void*;
  static type invalid() { return nullptr; }
  static void close(type p) { ::free(p); }
};

using UniqueFile = UniqueHandle<KernelHandleTraits>;
using UniqueKernelHandle = UniqueHandle<NullableHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
using UniqueInternet = UniqueHandle<InternetHandleTraits>;
using UniqueLibrary = UniqueHandle<LibraryTraits>;
using UniqueLocal = UniqueHandle<LocalMemTraits>;
using UniqueStream = UniqueHandle<FileStreamTraits>;
using UniqueMalloc = UniqueHandle<HeapBlockTraits>;

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_UNIQUE_HANDLE_H

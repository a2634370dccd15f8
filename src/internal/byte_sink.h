// ByteSink: the one growing byte block of the library's sources (a log
// record, a request body, a response body).
//
// - Sticky failure: once an append cannot get memory (or would pass the
//   sink's limit), ok() is false for good and every later append does
//   nothing and returns false, so a builder appends everything and checks
//   once at the end.
// - Geometric growth: the capacity doubles (from a first block of 256 bytes,
//   or the reserve asked for), so n appends of any sizes cost O(total bytes)
//   in copying and O(log total) reallocations.
// - The allocator is a parameter: HeapAllocator (malloc/realloc/free) for
//   blocks of the runtime library's heap, LocalAllocator (LocalAlloc,
//   zero-filled) for the multipart body, which the library hands out as a
//   local-heap block.
// - Release() hands the block to the caller, trimmed to the bytes written
//   when Trim() was called first (exact trim); the caller frees it with the
//   allocator's Free. An empty sink releases null.
#ifndef KORAUTILS_INTERNAL_BYTE_SINK_H
#define KORAUTILS_INTERNAL_BYTE_SINK_H

#include "internal/win.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace TCommon {
namespace internal {

struct HeapAllocator {
  // A block of n bytes holding p's first `used` bytes (p may be null), or
  // null with p untouched.
  static void* Grow(void* p, size_t /*used*/, size_t n) { return realloc(p, n); }
  static void Free(void* p) { free(p); }
};

struct LocalAllocator {
  // Zero-filled, as LPTR gives, also in the part that a growth adds.
  static void* Grow(void* p, size_t /*used*/, size_t n) {
    if (!p) return ::LocalAlloc(LPTR, n);
    return ::LocalReAlloc(p, n, LMEM_MOVEABLE | LMEM_ZEROINIT);  // a fixed block may move
  }
  static void Free(void* p) { ::LocalFree(p); }
};

template <typename Allocator>
class BasicByteSink {
 public:
  // limit: the most bytes the sink may ever hold (a body sent with a 32-bit
  // length passes 0xFFFFFFFF); an append past it fails the sink.
  explicit BasicByteSink(size_t limit = SIZE_MAX / 2) : limit_(limit) {}
  ~BasicByteSink() {
    if (data_) Allocator::Free(data_);
  }
  BasicByteSink(const BasicByteSink&) = delete;
  BasicByteSink& operator=(const BasicByteSink&) = delete;

  bool ok() const { return ok_; }
  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }

  // Marks the sink failed (a builder's own error, such as an unreadable
  // file). Always false, for `return sink.Fail();`.
  bool Fail() { return ok_ = false; }

  // Makes room for `more` bytes behind what is written, growing to at least
  // twice the capacity. False (and the sink failed) when memory cannot be
  // had or the limit would be passed.
  bool Reserve(size_t more) {
    if (!ok_) return false;
    if (cap_ - size_ >= more) return true;
    if (more > limit_ - size_) return Fail();
    const size_t need = size_ + more;
    size_t cap = cap_ < 256 ? 256 : cap_;
    while (cap < need) cap = cap > limit_ / 2 ? limit_ : cap * 2;
    void* grown = Allocator::Grow(data_, size_, cap);
    if (!grown && cap > need) grown = Allocator::Grow(data_, size_, cap = need);
    if (!grown) return Fail();
    data_ = static_cast<char*>(grown);
    cap_ = cap;
    return true;
  }

  // Room for exactly n bytes more, with no growth beyond them (a builder
  // that knows the size ahead). False (and the sink failed) as Reserve.
  bool ReserveExact(size_t n) {
    if (!ok_) return false;
    if (cap_ - size_ >= n) return true;
    if (n > limit_ - size_) return Fail();
    void* grown = Allocator::Grow(data_, size_, size_ + n);
    if (!grown) return Fail();
    data_ = static_cast<char*>(grown);
    cap_ = size_ + n;
    return true;
  }

  bool Append(const void* bytes, size_t n) {
    if (n == 0) return ok_;
    if (!Reserve(n)) return false;
    memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  bool Append(const char* text) { return Append(text, strlen(text)); }
  template <typename Other>
  bool Append(const BasicByteSink<Other>& other) {
    return other.ok() ? Append(other.data(), other.size()) : Fail();
  }

  // Room to write up to n bytes in place (ReadFile, InternetReadFile): the
  // address behind the written bytes, or null (sink failed). Commit(k) then
  // counts the k bytes written there.
  char* Extend(size_t n) { return Reserve(n) ? data_ + size_ : nullptr; }
  void Commit(size_t k) { size_ += k; }

  // The text in the ANSI code page (CP_ACP) or UTF-8, without terminator.
  // An empty or null text adds nothing and gives ok(). A text the conversion
  // refuses (a failing system: characters the code page lacks become its
  // default character) adds nothing and gives false without failing the
  // sink; only memory that cannot be had fails it.
  bool AppendAnsi(const wchar_t* text) { return AppendCodePage(CP_ACP, text); }
  bool AppendUtf8(const wchar_t* text) { return AppendCodePage(CP_UTF8, text); }

  // Shrinks the block to the bytes written (exact trim). A shrink the
  // allocator refuses keeps the larger block; the bytes are the same.
  void Trim() {
    if (!data_ || cap_ == size_ || size_ == 0) return;
    void* shrunk = Allocator::Grow(data_, size_, size_);
    if (shrunk) {
      data_ = static_cast<char*>(shrunk);
      cap_ = size_;
    }
  }

  // Hands the block to the caller (null for a sink that never grew) and
  // leaves the sink empty; the caller frees it with Allocator::Free.
  char* Release() {
    char* p = data_;
    data_ = nullptr;
    size_ = cap_ = 0;
    return p;
  }

 private:
  bool AppendCodePage(UINT codePage, const wchar_t* text) {
    if (!ok_) return false;
    if (!text || !*text) return true;
    const int size = ::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return false;
    if (!Reserve(static_cast<size_t>(size))) return false;
    const int written = ::WideCharToMultiByte(codePage, 0, text, -1, data_ + size_, size,
                                              nullptr, nullptr);
    if (written <= 0) return false;
    size_ += strnlen(data_ + size_, static_cast<size_t>(written - 1));
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t limit_;
  bool ok_ = true;
};

using ByteSink = BasicByteSink<HeapAllocator>;
using LocalByteSink = BasicByteSink<LocalAllocator>;

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_BYTE_SINK_H

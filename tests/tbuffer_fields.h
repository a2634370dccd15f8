// Test helpers for TBuffer: a view of its fields in their declared order
// (vtable pointer, data, length, capacity, cache), so that tests can watch
// the capacity and the cache, and a subclass that opens the protected
// members.
#ifndef KORAUTILS_TESTS_TBUFFER_FIELDS_H
#define KORAUTILS_TESTS_TBUFFER_FIELDS_H

#include <korautils.h>

struct BufferFields {
  void* vtable;
  unsigned char* data;
  unsigned long length;
  unsigned long capacity;
  void* cache;
};

inline const BufferFields& Fields(const TCommon::TBuffer& b) {
  return *reinterpret_cast<const BufferFields*>(&b);
}

struct ExposedBuffer : TCommon::TBuffer {
  using TCommon::TBuffer::Assign;
  using TCommon::TBuffer::ResetCache;
};

#endif  // KORAUTILS_TESTS_TBUFFER_FIELDS_H

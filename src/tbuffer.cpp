// TBuffer: storage, growth, editing and hand-over. The text codecs are in
// tbuffer_codecs.cpp.
#include "korautils/tbuffer.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace TCommon {

TBuffer::TBuffer() : m_pData(nullptr), m_nLength(0), m_nCapacity(0), m_pCache(nullptr) {}

TBuffer::TBuffer(const unsigned char* p, unsigned long n)
    : m_pData(nullptr), m_nLength(0), m_nCapacity(0), m_pCache(nullptr) {
  Assign(p, n);
}

TBuffer::TBuffer(const TBuffer& other)
    : m_pData(nullptr), m_nLength(0), m_nCapacity(0), m_pCache(nullptr) {
  Assign(other.m_pData, other.m_nLength);
}

// Reserves room only: the length stays 0 until bytes are stored.
TBuffer::TBuffer(unsigned long n)
    : m_pData(nullptr), m_nLength(0), m_nCapacity(0), m_pCache(nullptr) {
  if (n > 0) {
    m_pData = static_cast<unsigned char*>(malloc(n));
    if (m_pData) m_nCapacity = n;
  }
}

TBuffer::~TBuffer() { Empty(); }

// Makes room for exactly `needed` bytes when the capacity is smaller. On
// failure nothing changes. A source pointer `src` that lies inside the block
// is moved along with it, so self-appends survive the reallocation.
bool TBuffer::Grow(unsigned long needed, const unsigned char*& src) {
  if (needed <= m_nCapacity) return true;
  // Both addresses are taken as numbers before realloc, since the old pointers may not be used
  // once the block has moved. A source 4 bytes into the old block ends up 4 bytes into the new
  // one.
  const uintptr_t base = reinterpret_cast<uintptr_t>(m_pData);
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  const bool inside = m_pData && from >= base && from < base + m_nCapacity;
  unsigned char* block = static_cast<unsigned char*>(realloc(m_pData, needed));
  if (!block) return false;
  if (inside) src = block + (from - base);
  m_pData = block;
  m_nCapacity = needed;
  return true;
}

void TBuffer::Assign(const unsigned char* p, unsigned long n) {
  if (!p || n == 0) {
    Empty();
    return;
  }
  // A failed growth keeps the old bytes and length.
  if (!Grow(n, p)) return;
  // p may point into this buffer's own block, so the ranges can overlap.
  memmove(m_pData, p, n);
  m_nLength = n;
}

int TBuffer::Append(const unsigned char* p, unsigned long n) {
  if (!p || n == 0) return 0;
  // Refuses a sum that would wrap round; Grow would otherwise see a small size and the copy would
  // run past the block.
  if (n > ULONG_MAX - m_nLength) return 0;
  const unsigned long newLength = m_nLength + n;
  // Grow may rewrite p. Appending a 6-byte buffer to itself grows it to 12, then copies bytes 0 to
  // 5 of the new block to 6 to 11.
  if (!Grow(newLength, p)) return 0;
  memmove(m_pData + m_nLength, p, n);
  m_nLength = newLength;
  return 1;
}

int TBuffer::Append(const TBuffer& b) {
  if (!b.m_pData || b.m_nLength == 0) return 0;
  return Append(b.m_pData, b.m_nLength);
}

int TBuffer::Append(unsigned char c) { return Append(&c, 1); }

const TBuffer& TBuffer::operator+=(const TBuffer& b) {
  Append(b);
  return *this;
}

const TBuffer& TBuffer::operator+=(unsigned char c) {
  Append(c);
  return *this;
}

const TBuffer& TBuffer::operator=(const TBuffer& b) {
  if (&b != this) Assign(b.m_pData, b.m_nLength);
  return *this;
}

const TBuffer& TBuffer::operator=(unsigned char c) {
  const unsigned char* none = nullptr;
  // An existing block is reused at its full capacity; there is no source to relocate, hence the
  // null pointer.
  if (m_nCapacity == 0 && !Grow(1, none)) return *this;
  m_pData[0] = c;
  m_nLength = 1;
  return *this;
}

TBuffer TBuffer::operator+(const TBuffer& b) const {
  // A sum that does not fit becomes 0, so the result is then empty, as it is for two empty
  // operands.
  const unsigned long total =
      (b.m_nLength > ULONG_MAX - m_nLength) ? 0 : m_nLength + b.m_nLength;
  TBuffer result(total);
  if (total > 0 && result.m_pData) {
    // An empty operand may have a null block, which memcpy must not be given.
    if (m_nLength) memcpy(result.m_pData, m_pData, m_nLength);
    if (b.m_nLength) memcpy(result.m_pData + m_nLength, b.m_pData, b.m_nLength);
    result.m_nLength = total;
  }
  return result;
}

// A count of -1 erases to the end, and a count past the end is cut there. The capacity stays, and
// the return value is 0 on every path, so it does not tell whether anything was erased.
int TBuffer::Erase(int pos, long count) {
  if (count == 0 || count < -1) return 0;
  if (pos < 0 || static_cast<unsigned long>(pos) >= m_nLength) return 0;
  // Summed in 64 bits so pos + count cannot overflow. With 10 bytes, Erase(2, 3) gives end 5: the
  // last 5 bytes move to offset 2 and the length becomes 7.
  const long long end =
      (count == -1) ? static_cast<long long>(m_nLength) : static_cast<long long>(pos) + count;
  if (end >= static_cast<long long>(m_nLength)) {
    m_nLength = static_cast<unsigned long>(pos);
  } else {
    memmove(m_pData + pos, m_pData + end, static_cast<size_t>(m_nLength - end));
    m_nLength -= static_cast<unsigned long>(count);
  }
  return 0;
}

void TBuffer::Empty() {
  free(m_pData);
  m_pData = nullptr;
  m_nLength = 0;
  m_nCapacity = 0;
  ResetCache();
}

// The cache holds the text last returned by an encoder, so this ends the life of that pointer.
void TBuffer::ResetCache() {
  free(m_pCache);
  m_pCache = nullptr;
}

unsigned long TBuffer::GetLength() const { return m_nLength; }
unsigned char* TBuffer::GetData() const { return m_pData; }
TBuffer::operator unsigned char*() const { return m_pData; }

void TBuffer::SetAt(int i, unsigned char c) {
  if (i >= 0 && static_cast<unsigned long>(i) < m_nLength) m_pData[i] = c;
}

// Unchecked, unlike SetAt, which ignores an index outside the length.
unsigned char TBuffer::GetAt(int i) const { return m_pData[i]; }
unsigned char TBuffer::operator[](int i) const { return m_pData[i]; }

int TBuffer::operator==(const TBuffer& b) const {
  if (m_nLength != b.m_nLength) return 0;
  // Two empty buffers are equal whatever their pointers, which may be null.
  if (m_nLength == 0) return 1;
  return memcmp(m_pData, b.m_pData, m_nLength) == 0 ? 1 : 0;
}

// The cast selects the const overload; without it this function would call itself forever.
int TBuffer::operator==(TBuffer& b) const { return *this == static_cast<const TBuffer&>(b); }

int TBuffer::operator!=(const TBuffer& b) const { return *this == b ? 0 : 1; }

// The caller becomes the owner of the block and must release it with free. The cache stays with
// the buffer.
unsigned char* TBuffer::Detach(unsigned long* pLength) {
  unsigned char* block = m_pData;
  if (pLength) *pLength = m_nLength;
  m_pData = nullptr;
  m_nLength = 0;
  m_nCapacity = 0;
  return block;
}

// Takes ownership of p, which must come from the malloc family because the buffer later frees or
// reallocates it. A null p just empties the buffer.
void TBuffer::Attach(unsigned char* p, unsigned long n) {
  if (p && p == m_pData) {
    // The buffer's own block: keep it (releasing it first would leave p
    // dangling), never claiming more room than it has.
    ResetCache();
    if (n > m_nCapacity) n = m_nCapacity;
    m_nLength = n;
    m_nCapacity = n;
    return;
  }
  // Must come before Empty, which would otherwise free the block being adopted.
  if (p && p == m_pCache) m_pCache = nullptr;  // the cache block becomes the bytes
  Empty();
  if (!p) return;
  m_pData = p;
  m_nLength = n;
  m_nCapacity = n;
}

// Moves the block without copying and leaves src without bytes, though src keeps its own cache.
// Passing the buffer itself just empties it.
void TBuffer::Trans(TBuffer& src) {
  Empty();
  if (&src == this) return;
  m_pData = src.m_pData;
  m_nLength = src.m_nLength;
  m_nCapacity = src.m_nCapacity;
  src.m_pData = nullptr;
  src.m_nLength = 0;
  src.m_nCapacity = 0;
}

}  // namespace TCommon

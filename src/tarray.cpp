// TArray: growable array of untyped pointers.
#include "korautils/tarray.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <climits>

namespace TCommon {

namespace {

// Bytes of a block of n slots, or 0 when n is not positive or the block
// cannot be addressed (above INT_MAX slots or the address space).
size_t SlotBytes(int64_t n) {
  if (n <= 0 || n > INT_MAX) return 0;
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(void*);
  if (bytes > static_cast<uint64_t>(SIZE_MAX)) return 0;
  return static_cast<size_t>(bytes);
}

}  // namespace

TArray::TArray(int n) : m_pData(nullptr), m_nSize(0), m_nCapacity(n) {
  if (n > 0) {
    const size_t bytes = SlotBytes(n);
    m_pData = bytes ? static_cast<void**>(malloc(bytes)) : nullptr;
    // Capacity 0 tells Reserve there is no block, so the next Add starts afresh.
    if (!m_pData) m_nCapacity = 0;
  }
}

TArray::TArray(const TArray& other) : m_pData(nullptr), m_nSize(0), m_nCapacity(0) {
  for (int i = 0; i < other.m_nSize; ++i) Add(other.m_pData[i]);
}

// Frees only the slots; what the stored pointers refer to stays with the caller.
TArray::~TArray() { free(m_pData); }

TArray& TArray::operator=(const TArray& other) {
  // Without this test, Empty would wipe the source before it is copied.
  if (this == &other) return *this;
  Empty();
  for (int i = 0; i < other.m_nSize; ++i) Add(other.m_pData[i]);
  return *this;
}

// Ensures room for one more pointer. Growth may move the block, so a pointer taken from GetData
// does not survive it.
bool TArray::Reserve() {
  // The new size is m_nSize + 1; grow when it reaches the capacity.
  if (static_cast<int64_t>(m_nSize) + 1 < m_nCapacity) return true;
  // Doubles in 64 bits so the product cannot overflow an int. From empty the capacity goes 0, 11,
  // 22; the step to 22 comes with the 11th element, because size 10 + 1 is not below 11.
  int64_t capacity = static_cast<int64_t>(m_nCapacity) * 2;
  if (capacity == 0) capacity = 11;
  const size_t bytes = SlotBytes(capacity);
  if (bytes == 0) return false;
  void** block = static_cast<void**>(realloc(m_pData, bytes));
  if (!block) return false;  // the old block is still ours, unchanged
  m_pData = block;
  m_nCapacity = static_cast<int>(capacity);
  return true;
}

bool TArray::Add(void* p) {
  if (m_nSize + 1 < m_nCapacity) {  // the common case: room without growth
    m_pData[m_nSize++] = p;
    return true;
  }
  if (!Reserve()) return false;
  m_pData[m_nSize++] = p;
  return true;
}

// An index equal to the size appends. Room is made before the shift, so a failed growth leaves the
// elements untouched.
bool TArray::InsertAt(int i, void* p) {
  if (i < 0 || i > m_nSize) return false;
  if (!Reserve()) return false;
  if (i < m_nSize) {
    memmove(m_pData + i + 1, m_pData + i, static_cast<size_t>(m_nSize - i) * sizeof(void*));
  }
  m_pData[i] = p;
  ++m_nSize;
  return true;
}

bool TArray::SetAt(int i, void* p) {
  if (i < 0 || i >= m_nSize) return false;
  m_pData[i] = p;
  return true;
}

bool TArray::Remove(int i, int count) {
  // Comparing count with m_nSize - i avoids overflow in i + count, and also refuses i == m_nSize,
  // where nothing is left to remove.
  if (i < 0 || count < 1 || i > m_nSize || count > m_nSize - i) return false;
  // With 5 elements, Remove(1, 2) has a tail of 2: slots 3 and 4 move to 1 and 2, and the size
  // becomes 3.
  const int tail = m_nSize - i - count;
  if (tail > 0) {
    memmove(m_pData + i, m_pData + i + count, static_cast<size_t>(tail) * sizeof(void*));
  }
  m_nSize -= count;
  return true;
}

int TArray::Find(void* p) const {
  for (int i = 0; i < m_nSize; ++i) {
    if (m_pData[i] == p) return i;
  }
  return -1;
}

void* TArray::GetAt(int i) const {
  if (i < 0 || i >= m_nSize) return nullptr;
  return m_pData[i];
}

// Unchecked, unlike GetAt: i must lie in 0 to m_nSize - 1.
void* TArray::operator[](int i) const { return m_pData[i]; }

void** TArray::GetData() { return m_pData; }

int TArray::GetSize() const { return m_nSize; }

bool TArray::IsEmpty() const { return m_nSize == 0; }

void TArray::Empty() {
  free(m_pData);
  m_pData = nullptr;
  m_nSize = 0;
  m_nCapacity = 0;
}

// Drops the old contents rather than keeping them. The n new slots are null and count as elements,
// so a later Add goes after them; a non-positive n or a failed allocation leaves the array empty.
void TArray::Resize(int n) {
  Empty();
  const size_t bytes = SlotBytes(n);
  if (bytes == 0) return;
  void** block = static_cast<void**>(calloc(static_cast<size_t>(n), sizeof(void*)));
  if (!block) return;
  m_pData = block;
  m_nSize = n;
  m_nCapacity = n;
}

}  // namespace TCommon

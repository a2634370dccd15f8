// TStringPtrMap: chained hash map from wide-string keys to pointers.
#include "korautils/tstringptrmap.h"

#include <stdint.h>
#include <stdlib.h>

#include <new>

namespace TCommon {

namespace {

// Sum of code(i) * 33^i modulo 2^32, computed from the first character on
// (the same value as walking from the last one, multiplying by 33 and
// adding each code).
inline uint32_t Hash(const wchar_t* key) {
  uint32_t hash = 0;
  uint32_t power = 1;
  for (const wchar_t* p = key; *p; ++p) {
    hash += static_cast<uint32_t>(static_cast<uint16_t>(*p)) * power;
    power *= 33;
  }
  return hash;
}

// Compares unit by unit, so case matters. The terminator takes part in the comparison: "ab"
// against "abc" stops where 0 meets 'c', before either key is overrun.
inline bool SameKey(const wchar_t* a, const wchar_t* b) {
  while (*a == *b) {
    if (*a == 0) return true;
    ++a;
    ++b;
  }
  return false;
}

// Length of a key up to its terminator.
inline size_t KeyLength(const wchar_t* key) {
  size_t n = 0;
  while (key[n]) ++n;
  return n;
}

}  // namespace

TStringPtrMap::TStringPtrMap(int n) : m_ppBuckets(nullptr), m_nBuckets(0), m_nCount(0) {
  // Raises small counts to 16 here only; Resize passes its count on unchanged.
  Allocate(n < 16 ? 16 : n);
}

TStringPtrMap::TStringPtrMap(const TStringPtrMap& other)
    : m_ppBuckets(nullptr), m_nBuckets(0), m_nCount(0) {
  CopyFrom(other);
}

TStringPtrMap::~TStringPtrMap() { Clear(); }

TStringPtrMap& TStringPtrMap::operator=(const TStringPtrMap& other) {
  // Without this test, Clear would destroy the entries about to be copied.
  if (this == &other) return *this;
  Clear();
  CopyFrom(other);
  return *this;
}

// Overwrites m_ppBuckets without freeing it, so the table must already be cleared. The count is
// set only once the array exists; after a failure it stays 0, which Find, Insert, Set and Remove
// test before hashing.
void TStringPtrMap::Allocate(int n) {
  if (n <= 0) return;
  if (static_cast<uint64_t>(n) > SIZE_MAX / sizeof(Entry*)) return;
  m_ppBuckets = static_cast<Entry**>(calloc(static_cast<size_t>(n), sizeof(Entry*)));
  if (m_ppBuckets) m_nBuckets = n;
}

void TStringPtrMap::Clear() {
  for (int b = m_nBuckets - 1; b >= 0; --b) {
    Entry* e = m_ppBuckets[b];
    while (e) {
      Entry* next = e->next;
      delete e;
      e = next;
    }
  }
  free(m_ppBuckets);
  m_ppBuckets = nullptr;
  m_nBuckets = 0;
  m_nCount = 0;
}

void TStringPtrMap::CopyFrom(const TStringPtrMap& other) {
  // The same bucket count keeps every key in its old bucket, so chains are copied without
  // rehashing. Entries that cannot be allocated are skipped, and the copy may end up smaller.
  Allocate(other.m_nBuckets);
  if (!m_ppBuckets) return;
  for (int b = 0; b < m_nBuckets; ++b) {
    // Append in chain order so that the copy iterates as other does.
    Entry* tail = nullptr;
    for (const Entry* src = other.m_ppBuckets[b]; src; src = src->next) {
      Entry* e = new (std::nothrow) Entry;
      if (!e) continue;
      e->key = src->key;
      if (e->key.GetLength() != src->key.GetLength()) {  // key copy failed
        delete e;
        continue;
      }
      e->value = src->value;
      e->previous = tail;
      e->next = nullptr;
      if (tail) {
        tail->next = e;
      } else {
        m_ppBuckets[b] = e;
      }
      tail = e;
      ++m_nCount;
    }
  }
}

// Needs at least one bucket, as it divides by the count. With 16 buckets, "ab" hashes to 97 + 98 *
// 33 = 3331 and lands in bucket 3.
unsigned TStringPtrMap::Bucket(const wchar_t* key) const {
  return Hash(key) % static_cast<uint32_t>(m_nBuckets);
}

TStringPtrMap::Entry* TStringPtrMap::Lookup(unsigned b, const wchar_t* key) const {
  for (Entry* e = m_ppBuckets[b]; e; e = e->next) {
    if (SameKey(e->key.GetData(), key)) return e;
  }
  return nullptr;
}

// Puts a new entry at the head of chain b without looking for duplicates; Insert and Set do that
// first.
bool TStringPtrMap::Link(unsigned b, const wchar_t* key, void* value) {
  const size_t length = KeyLength(key);
  if (length > 0x7ffffffe) return false;  // beyond what a TString can hold
  Entry* e = new (std::nothrow) Entry;
  if (!e) return false;
  e->key = key;
  if (static_cast<size_t>(e->key.GetLength()) != length) {  // key copy failed
    delete e;
    return false;
  }
  e->value = value;
  e->previous = nullptr;
  e->next = m_ppBuckets[b];
  if (e->next) e->next->previous = e;
  m_ppBuckets[b] = e;
  ++m_nCount;
  return true;
}

// A null result can also be a stored null value. With moveToFront, even this const method reorders
// the chain and so shifts GetAt's indexes.
void* TStringPtrMap::Find(const wchar_t* key, bool moveToFront) const {
  if (!key || m_nBuckets == 0 || m_nCount == 0) return nullptr;
  const unsigned b = Bucket(key);
  Entry* e = Lookup(b, key);
  if (!e) return nullptr;
  if (moveToFront) MoveToFront(b, e);
  return e->value;
}

void TStringPtrMap::MoveToFront(unsigned b, Entry* e) const {
  if (!e->previous) return;  // already the head
  // Join the neighbours before e's own links are overwritten: A, B, C becomes C, A, B when C is
  // moved.
  if (e->next) e->next->previous = e->previous;
  e->previous->next = e->next;
  e->previous = nullptr;
  e->next = m_ppBuckets[b];
  m_ppBuckets[b]->previous = e;
  m_ppBuckets[b] = e;
}

bool TStringPtrMap::Insert(const wchar_t* key, void* value) {
  if (!key || m_nBuckets == 0) return false;
  const unsigned b = Bucket(key);
  if (m_nCount > 0) {
    if (Entry* e = Lookup(b, key)) {
      MoveToFront(b, e);  // a refused insertion moves the entry to the front
      return false;
    }
  }
  return Link(b, key, value);
}

// Returns the replaced value, null for a new entry, or value itself when nothing could be stored.
// Replacing keeps the chain order, unlike a refused Insert.
void* TStringPtrMap::Set(const wchar_t* key, void* value) {
  if (!key || m_nBuckets == 0) return value;
  const unsigned b = Bucket(key);
  if (m_nCount > 0) {
    if (Entry* e = Lookup(b, key)) {
      void* previous = e->value;
      e->value = value;
      return previous;
    }
  }
  return Link(b, key, value) ? nullptr : value;
}

bool TStringPtrMap::Remove(const wchar_t* key) {
  if (!key || m_nBuckets == 0 || m_nCount == 0) return false;
  const unsigned b = Bucket(key);
  // link addresses the pointer that leads to e, either the bucket slot or the preceding next, so
  // removing the head needs no special case.
  Entry** link = &m_ppBuckets[b];
  for (Entry* e = *link; e; link = &e->next, e = *link) {
    if (SameKey(e->key.GetData(), key)) {
      *link = e->next;
      // A new head receives null here, which MoveToFront relies on to recognise it.
      if (e->next) e->next->previous = e->previous;
      delete e;
      --m_nCount;
      return true;
    }
  }
  return false;
}

void TStringPtrMap::RemoveAll() { Resize(m_nBuckets); }

// Discards all entries instead of rehashing them. With n of 0 or less no buckets remain, and
// insertions fail until a later Resize succeeds.
void TStringPtrMap::Resize(int n) {
  Clear();
  Allocate(n);
}

int TStringPtrMap::GetSize() const { return m_nCount; }

// Walks from the last bucket down, each chain from its head: with 16 buckets, "b" (98 % 16 = 2)
// comes before "a" (bucket 1). The pointer refers to the entry's own key and dies with the entry.
const wchar_t* TStringPtrMap::GetAt(int index) const {
  if (index < 0 || index >= m_nCount || m_nBuckets == 0) return nullptr;
  int position = 0;
  for (int b = m_nBuckets - 1; b >= 0; --b) {
    for (const Entry* e = m_ppBuckets[b]; e; e = e->next) {
      if (position == index) return e->key.GetData();
      ++position;
    }
  }
  return nullptr;
}

const wchar_t* TStringPtrMap::operator[](int index) const { return GetAt(index); }

}  // namespace TCommon

// TStringPtrMap: a hash map from wide (UTF-16) string keys to untyped
// pointers (void*).
//
// The map copies and owns its keys but only stores the values: it never
// allocates, copies or frees what they point to, and a value may be null
// (so a null Find result alone does not mean the key is absent). Keys are
// compared exactly, unit by unit, case significant.
//
// Table: separate chaining with a fixed number of buckets, chosen by the
// constructor (83 by default, at least 16) or by Resize (which empties the
// map); the map never rehashes, so chains lengthen with the number of
// entries. The hash of a key is the sum of each character's code times 33
// to the power of its index (the first character has index 0), modulo
// 2^32: "ab" hashes to 98 * 33 + 97 = 3331, the empty key to 0. A key
// lives in bucket hash % bucket count (unsigned). New entries go to the
// head of their chain; Find(key, true) and a refused Insert move the entry
// they find to the head, so that keys looked up often are found sooner.
//
// Iteration order (GetAt, operator[]): buckets from the last down to the
// first, each chain from its head. Each GetAt walks the table from the last
// bucket, so enumerating n entries by index costs about n*n/2 steps.
//
// A map without buckets (after Resize with n <= 0, or when its bucket array
// could not be allocated) refuses everything: Find and GetAt give null,
// Insert and Remove false, Set gives back its value argument.
//
// A null key is treated as a key that is absent, and is never read: Find
// gives null, Insert and Remove false, Set stores nothing and gives back
// its value argument.
//
// Copying (copy constructor and operator=): a deep copy. The copy gets the
// same bucket count and its own entries with its own key copies, in the
// same chains in the same order (so it iterates in the same order); the
// values are the same pointers. No bucket array, entry or key is shared.
//
// Allocation failures are not reported beyond the results below: an entry
// (or its key copy) that cannot be allocated is not added; a bucket array
// that cannot be allocated leaves a map without buckets.
//
// Ownership: a key text returned by GetAt belongs to its entry and stays
// valid until that entry is removed or the map is emptied, resized,
// assigned to or destroyed.
//
// Threads: no lock; one thread at a time per map, Find included (it is
// const but Find(key, true) rearranges a chain). Distinct maps share
// nothing.
#ifndef KORAUTILS_TSTRINGPTRMAP_H
#define KORAUTILS_TSTRINGPTRMAP_H

#include "korautils/export.h"
#include "korautils/tstring.h"

namespace TCommon {

class KORAUTILS_API TStringPtrMap {
 public:
  // An empty map with n buckets, raised to 16 when n is less than 16.
  // Choice: when the bucket array cannot be allocated the map has no
  // buckets and refuses everything.
  explicit TStringPtrMap(int n = 83);
  // A deep copy of other (see Copying above). Entries that cannot be
  // allocated are left out; a bucket array that cannot be allocated gives
  // a map without buckets.
  TStringPtrMap(const TStringPtrMap& other);
  // Destroys every entry (and its key copy) and frees the bucket array.
  // The values are not touched.
  ~TStringPtrMap();
  // Replaces this map's contents with a deep copy of other (see Copying
  // above; on allocation failure as the copy constructor). The old entries
  // are destroyed, their values not touched. Assigning a map to itself
  // changes nothing. Returns this map.
  TStringPtrMap& operator=(const TStringPtrMap& other);

  // The value stored under key, or null when the key is absent or null, or
  // the map has no buckets or no entries. With moveToFront true the entry
  // found becomes the head of its chain (other entries keep their order).
  void* Find(const wchar_t* key, bool moveToFront) const;
  // Adds key (copied) with value at the head of its chain and returns true.
  // False, adding nothing, when the map has no buckets, key is null, the
  // entry cannot be allocated, or key is already present: then its value
  // stays as it was and the entry is moved to the head of its chain.
  bool Insert(const wchar_t* key, void* value);
  // Present key: stores value, returns the previous value; the entry keeps
  // its place in its chain. Absent key: inserts it as Insert does (at the
  // head of its chain) and returns null. Stores nothing and returns value
  // when the map has no buckets, key is null, or the new entry cannot be
  // allocated.
  void* Set(const wchar_t* key, void* value);
  // Unlinks and destroys key's entry (the value is not touched) and returns
  // true; false when the key is absent or null or the map has no buckets.
  bool Remove(const wchar_t* key);
  // Destroys every entry and starts again with a fresh, empty bucket array
  // of the same bucket count: exactly Resize(current bucket count). A map
  // without buckets stays without buckets.
  void RemoveAll();
  // Destroys every entry and frees the bucket array, then sets up n empty
  // buckets (no minimum here); n <= 0 leaves a map without buckets. Entries
  // are not carried over; the count becomes 0.
  void Resize(int n);
  // Number of entries.
  int GetSize() const;
  // The key of the entry at position index in iteration order, or null
  // when index < 0 or index >= GetSize(). Owned by the entry (see above).
  const wchar_t* GetAt(int index) const;
  // The same as GetAt.
  const wchar_t* operator[](int index) const;

 private:
  friend struct LayoutCheck;  // the layout checks of the library (src/abi_layout.cpp)

  // One entry, allocated on its own and owned by the map.
  struct Entry {
    TString key;     // the map's own copy of the key
    void* value;     // the caller's pointer, may be null
    Entry* previous; // entry before this one in its chain, null for the head
    Entry* next;     // entry after this one, null for the last
  };

  // Index of key's bucket (the map has buckets).
  unsigned Bucket(const wchar_t* key) const;
  // The entry holding key in bucket b, or null.
  Entry* Lookup(unsigned b, const wchar_t* key) const;
  // Makes e, which sits in bucket b, the head of that chain.
  void MoveToFront(unsigned b, Entry* e) const;
  // Allocates an entry for key and value and makes it the head of bucket
  // b; false (nothing changed) when it cannot be allocated.
  bool Link(unsigned b, const wchar_t* key, void* value);
  // Destroys every entry and frees the bucket array (no buckets, count 0).
  void Clear();
  // Allocates n empty buckets (n > 0); no buckets when that fails.
  void Allocate(int n);
  // Fills this map, which has no buckets, with a copy of other.
  void CopyFrom(const TStringPtrMap& other);

  Entry** m_ppBuckets;  // bucket array (chain heads), null when none
  int m_nBuckets;       // number of buckets, 0 when there is no array
  int m_nCount;         // number of entries
};

}  // namespace TCommon

#endif  // KORAUTILS_TSTRINGPTRMAP_H

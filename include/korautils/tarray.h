// TArray: an ordered, growable array of untyped pointers (void*).
//
// The array stores the pointers only: it never allocates, copies or frees
// what they point to. Elements are addressed by an int index from 0.
// Members that take an index check it and refuse a bad one (false, null or
// -1, nothing changed); operator[] does not check.
//
// Storage: one block of slots from the runtime library's heap (malloc,
// realloc, free), owned by the array. Growth rule, shared by Add, InsertAt
// and the copy constructor: the block grows when the new size reaches the
// capacity (not only when it would exceed it), to twice the capacity, or
// to 11 slots when twice the capacity is 0. So the capacities of an array
// that starts empty run 11, 22, 44, 88, ...; TArray(4) grows to 8 slots on
// its fourth Add; after Resize(n) the next insertion grows to 2n. Every
// successful Add or InsertAt therefore leaves at least one free slot. The
// capacity never shrinks except through Empty and Resize. Sizes are worked
// out in 64 bits: a capacity whose double is negative or above INT_MAX
// slots, or whose block would not fit the address space, counts as a block
// that cannot be allocated (so TArray(-1) refuses every insertion).
//
// Allocation failures are not reported beyond the results below: a growth
// that cannot be allocated leaves the array exactly as it was.
//
// Threads: no lock; one thread at a time per array. Distinct arrays share
// nothing.
#ifndef KORAUTILS_TARRAY_H
#define KORAUTILS_TARRAY_H

#include "korautils/export.h"

namespace TCommon {

class KORAUTILS_API TArray {
 public:
  // Size 0 and capacity n. For n > 0 a block of n slots is allocated (its
  // contents undefined); for n <= 0 there is no block and the capacity is
  // n as given (a negative capacity makes every insertion fail). Choice:
  // when the block of n slots cannot be allocated the array starts with no
  // block and capacity 0, as TArray() does.
  explicit TArray(int n = 0);
  // Starts with no block and appends each of other's elements in order by
  // the growth rule (the capacity follows 11, 22, 44, ..., not other's
  // capacity). An element whose growth step cannot be allocated is skipped
  // and copying goes on with the next. The copy shares nothing with other.
  TArray(const TArray& other);
  // Frees the block; the pointed-to objects are not touched.
  ~TArray();
  // Makes this array an independent copy of other: frees this block, then
  // appends other's elements as the copy constructor does (skipping any
  // whose growth step cannot be allocated). Assigning an array to itself
  // changes nothing. Returns this array.
  TArray& operator=(const TArray& other);

  // Appends p (null is a legitimate element). True on success; false only
  // when the block cannot be grown, the array then unchanged.
  bool Add(void* p);
  // i == GetSize(): the same as Add(p). 0 <= i < GetSize(): grows by the
  // same rule, moves elements i..size-1 up one slot (overlap-safe) and
  // stores p at i; true. i < 0 or i > GetSize(), or a growth that cannot
  // be allocated: false, nothing changes.
  bool InsertAt(int i, void* p);
  // Stores p at i and returns true when 0 <= i < GetSize(); otherwise
  // false, nothing changes.
  bool SetAt(int i, void* p);
  // Removes count elements from index i; the later elements move down
  // (overlap-safe) and the capacity stays. False, nothing changed, when
  // i < 0, count < 1 or i + count > GetSize().
  bool Remove(int i, int count);
  // Index of the first element equal to p (pointer identity), searching
  // from index 0; -1 when there is none.
  int Find(void* p) const;
  // The element at i when 0 <= i < GetSize(); null otherwise (a stored
  // null also gives null).
  void* GetAt(int i) const;
  // The element at i, unchecked: keeping 0 <= i < GetSize() is the
  // caller's part.
  void* operator[](int i) const;
  // The block, or null when there is none. The caller may read and write
  // slots 0..GetSize()-1 through it; the block stays owned by the array and
  // is valid until the next growth, Empty, Resize, assignment or
  // destruction.
  void** GetData();
  // Number of elements.
  int GetSize() const;
  // True when there are no elements.
  bool IsEmpty() const;
  // Frees the block: no block, size 0, capacity 0.
  void Empty();
  // Discards every element and frees the block, then allocates a block of
  // n null slots; size and capacity become n. Choices: n == 0 and n < 0
  // leave the array as Empty() does (no block, size 0, capacity 0); when
  // the block of n slots cannot be allocated the array is left the same
  // way, never pointing at the released block.
  void Resize(int n);

 private:
  friend struct LayoutCheck;  // the layout checks of the library (src/abi_layout.cpp)

  // Makes room for one more element by the growth rule; false when the
  // block cannot be grown (nothing changed).
  bool Reserve();

  void** m_pData;    // block of slots, null when there is none
  int m_nSize;       // elements in use, slots 0..m_nSize-1
  int m_nCapacity;   // slots in the block
};

}  // namespace TCommon

#endif  // KORAUTILS_TARRAY_H

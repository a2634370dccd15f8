// TArray: growth rule, index checks, overlap-safe moves, Resize, copies.
//
// The capacity is not part of the interface; it is observed through the
// block: GetData() changes when the block moves, and _msize(GetData()) is
// capacity * sizeof(void*).
#include <malloc.h>

#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "korautils/tarray.h"

using TCommon::TArray;

namespace {

// Distinct fake pointers; the array never dereferences them.
void* P(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(0x1000 + 16 * i)); }

int Capacity(TArray& a) {
  void** block = a.GetData();
  return block ? static_cast<int>(_msize(block) / sizeof(void*)) : 0;
}

std::vector<void*> Contents(const TArray& a) {
  std::vector<void*> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(a[i]);
  return out;
}

TArray Filled(int n) {
  TArray a;
  for (int i = 0; i < n; ++i) EXPECT_TRUE(a.Add(P(i)));
  return a;
}

std::vector<void*> Sequence(int n) {
  std::vector<void*> out;
  for (int i = 0; i < n; ++i) out.push_back(P(i));
  return out;
}

}  // namespace

TEST(TArrayGrowth, DefaultArrayHasNoBlock) {
  TArray a;
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_TRUE(a.IsEmpty());
}

// Every Add is watched: the block must change exactly when the new size
// reaches the capacity, to the capacity the rule gives.
TEST(TArrayGrowth, BlockGrowsWhenNewSizeReachesCapacity) {
  struct Case {
    int initial;
    std::vector<int> growAtAdd;   // 1-based Add numbers that grow the block
    std::vector<int> capacities;  // capacity after each of those growths
  };
  const Case cases[] = {
      {0, {1, 11, 22, 44, 88}, {11, 22, 44, 88, 176}},
      {4, {4, 8, 16}, {8, 16, 32}},  // TArray(4) grows on its 4th Add
      {1, {1, 2, 4}, {2, 4, 8}},
      {2, {2, 4}, {4, 8}},
      {11, {11, 22}, {22, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    TArray a(c.initial);
    if (c.initial > 0) {
      EXPECT_EQ(Capacity(a), c.initial);
    }
    const int adds = c.growAtAdd.back() + 1;
    size_t next = 0;
    int capacity = Capacity(a);
    for (int n = 1; n <= adds; ++n) {
      ASSERT_TRUE(a.Add(P(n)));
      const int now = Capacity(a);
      if (next < c.growAtAdd.size() && n == c.growAtAdd[next]) {
        EXPECT_EQ(now, c.capacities[next]) << "after Add " << n;
        ++next;
      } else {
        EXPECT_EQ(now, capacity) << "Add " << n << " must not grow the block";
      }
      capacity = now;
      EXPECT_LT(a.GetSize(), Capacity(a)) << "a free slot stays after Add " << n;
    }
    EXPECT_EQ(next, c.growAtAdd.size());
    EXPECT_EQ(a.GetSize(), adds);
    for (int n = 1; n <= adds; ++n) EXPECT_EQ(a[n - 1], P(n));
  }
}

TEST(TArrayGrowth, InsertAtGrowsByTheSameRule) {
  TArray a;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.InsertAt(0, P(i)));
  EXPECT_EQ(Capacity(a), 11);
  ASSERT_TRUE(a.InsertAt(5, P(10)));  // the 11th element
  EXPECT_EQ(Capacity(a), 22);
  EXPECT_EQ(a.GetSize(), 11);
}

TEST(TArrayGrowth, NegativeCapacityRefusesEveryInsertion) {
  for (int n : {-1, -2, INT_MIN}) {
    SCOPED_TRACE(n);
    TArray a(n);
    EXPECT_FALSE(a.Add(P(1)));
    EXPECT_FALSE(a.Add(nullptr));
    EXPECT_FALSE(a.InsertAt(0, P(2)));
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetAt(0), nullptr);
    EXPECT_EQ(a.Find(P(1)), -1);
    // Resize gives the array a usable block again.
    a.Resize(2);
    EXPECT_TRUE(a.Add(P(3)));
    EXPECT_EQ(Capacity(a), 4);
  }
}

// On a 32-bit process a block of INT_MAX slots does not fit the address
// space: the constructor falls back to no block, so Add must not write
// through a null block, and growth restarts at 11.
TEST(TArrayGrowth, UnallocatableInitialBlockGivesAnEmptyArray) {
  if (sizeof(void*) != 4) return;  // a 64-bit process might get the block
  TArray a(INT_MAX);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_TRUE(a.Add(P(1)));
  EXPECT_EQ(Capacity(a), 11);
  EXPECT_EQ(a[0], P(1));
}

TEST(TArrayIndex, InsertAndRemoveOnABCD) {
  void* A = P(0);
  void* B = P(1);
  void* C = P(2);
  void* D = P(3);
  void* X = P(9);
  TArray a;
  for (void* p : {A, B, C, D}) a.Add(p);
  ASSERT_TRUE(a.InsertAt(1, X));
  EXPECT_EQ(Contents(a), (std::vector<void*>{A, X, B, C, D}));
  ASSERT_TRUE(a.Remove(1, 2));
  EXPECT_EQ(Contents(a), (std::vector<void*>{A, C, D}));

  struct Refused {
    int i, count;
  };
  for (Refused r : {Refused{2, 2}, Refused{0, 0}, Refused{-1, 1}, Refused{0, -1},
                    Refused{3, 1}, Refused{0, 4}, Refused{1, INT_MAX}, Refused{INT_MAX, 1}}) {
    SCOPED_TRACE(testing::Message() << r.i << "," << r.count);
    EXPECT_FALSE(a.Remove(r.i, r.count));
    EXPECT_EQ(Contents(a), (std::vector<void*>{A, C, D}));
  }
  ASSERT_TRUE(a.Remove(0, 3));
  EXPECT_TRUE(a.IsEmpty());
}

TEST(TArrayIndex, InsertAtBounds) {
  TArray a = Filled(3);
  EXPECT_FALSE(a.InsertAt(4, P(9)));
  EXPECT_FALSE(a.InsertAt(-1, P(9)));
  EXPECT_EQ(Contents(a), Sequence(3));
  EXPECT_TRUE(a.InsertAt(3, P(3)));  // at size: appends
  EXPECT_EQ(Contents(a), Sequence(4));
  TArray empty;
  EXPECT_TRUE(empty.InsertAt(0, P(5)));
  EXPECT_EQ(empty[0], P(5));
}

// Moves of long tails overlap their destination; a forward copy would
// smear the first elements across the tail.
TEST(TArrayIndex, MovesOfOverlappingTailsKeepTheOrder) {
  const int n = 100;
  TArray a = Filled(n);
  ASSERT_TRUE(a.InsertAt(0, P(-1)));
  std::vector<void*> expected = Sequence(n);
  expected.insert(expected.begin(), P(-1));
  EXPECT_EQ(Contents(a), expected);

  ASSERT_TRUE(a.Remove(0, 3));
  expected.erase(expected.begin(), expected.begin() + 3);
  EXPECT_EQ(Contents(a), expected);

  ASSERT_TRUE(a.InsertAt(1, P(-2)));
  expected.insert(expected.begin() + 1, P(-2));
  EXPECT_EQ(Contents(a), expected);
}

TEST(TArrayIndex, SetAtGetAtAndOperatorIndex) {
  TArray a = Filled(3);
  EXPECT_TRUE(a.SetAt(2, P(7)));
  EXPECT_EQ(a.GetAt(2), P(7));
  EXPECT_EQ(a[2], P(7));
  for (int bad : {-1, 3, 4, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(a.SetAt(bad, P(8)));
    EXPECT_EQ(a.GetAt(bad), nullptr);
  }
  EXPECT_EQ(Contents(a), (std::vector<void*>{P(0), P(1), P(7)}));
  // Slots beyond the size are not elements even though the block has them.
  EXPECT_EQ(a.GetAt(3), nullptr);
}

TEST(TArrayIndex, NullIsAnElement) {
  TArray a;
  EXPECT_TRUE(a.Add(nullptr));
  EXPECT_EQ(a.GetSize(), 1);
  EXPECT_EQ(a.Find(nullptr), 0);
  EXPECT_EQ(a.GetAt(0), nullptr);
}

TEST(TArrayIndex, FindGivesTheLowestIndex) {
  TArray a;
  for (void* p : {P(1), P(2), P(3), P(2), P(1)}) a.Add(p);
  EXPECT_EQ(a.Find(P(1)), 0);
  EXPECT_EQ(a.Find(P(2)), 1);
  EXPECT_EQ(a.Find(P(3)), 2);
  EXPECT_EQ(a.Find(P(4)), -1);
  EXPECT_EQ(a.Find(nullptr), -1);
  // A value left in a slot past the size is not found.
  a.Remove(2, 3);
  EXPECT_EQ(a.Find(P(3)), -1);
  EXPECT_EQ(TArray().Find(nullptr), -1);
}

TEST(TArrayIndex, GetDataWritesThrough) {
  TArray a = Filled(3);
  a.GetData()[1] = P(42);
  EXPECT_EQ(a.GetAt(1), P(42));
}

TEST(TArrayReset, ResizeDiscardsAndNullsEverySlot) {
  TArray a = Filled(10);
  a.Resize(3);
  EXPECT_EQ(a.GetSize(), 3);
  EXPECT_EQ(Capacity(a), 3);
  EXPECT_EQ(Contents(a), (std::vector<void*>{nullptr, nullptr, nullptr}));
  // The next insertion grows to 2n.
  EXPECT_TRUE(a.Add(P(1)));
  EXPECT_EQ(Capacity(a), 6);
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_EQ(a[3], P(1));

  a.Resize(40);  // larger than before
  EXPECT_EQ(a.GetSize(), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a[i], nullptr);
}

TEST(TArrayReset, ResizeToZeroOrNegativeEmpties) {
  for (int n : {0, -1, INT_MIN}) {
    SCOPED_TRACE(n);
    TArray a = Filled(5);
    a.Resize(n);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetAt(0), nullptr);
    EXPECT_TRUE(a.Add(P(1)));  // grows from nothing
    EXPECT_EQ(Capacity(a), 11);
  }
}

// A block that cannot be had must not leave the array pointing at the
// block it released. On 32-bit, INT_MAX slots exceed the address space.
TEST(TArrayReset, ResizeThatCannotAllocateLeavesAnEmptyArray) {
  if (sizeof(void*) != 4) return;  // a 64-bit process might get the block
  TArray a = Filled(5);
  a.Resize(INT_MAX);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetAt(0), nullptr);
  EXPECT_TRUE(a.Add(P(1)));
  EXPECT_EQ(a[0], P(1));
}

TEST(TArrayReset, EmptyFreesTheBlock) {
  TArray a = Filled(30);
  a.Empty();
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_TRUE(a.Add(P(1)));
  EXPECT_EQ(Capacity(a), 11);
}

TEST(TArrayCopy, CopyFollowsTheGrowthRuleAndIsIndependent) {
  TArray* original = new TArray(4);
  for (int i = 0; i < 3; ++i) original->Add(P(i));
  TArray copy(*original);
  EXPECT_EQ(Contents(copy), Sequence(3));
  EXPECT_EQ(Capacity(copy), 11);  // not the original's 4
  EXPECT_NE(copy.GetData(), original->GetData());

  original->SetAt(0, P(50));
  original->Remove(1, 1);
  EXPECT_EQ(Contents(copy), Sequence(3));
  delete original;
  EXPECT_EQ(Contents(copy), Sequence(3));
  EXPECT_TRUE(copy.Add(P(3)));

  TArray empty;
  TArray emptyCopy(empty);
  EXPECT_EQ(emptyCopy.GetData(), nullptr);
  EXPECT_EQ(emptyCopy.GetSize(), 0);
}

TEST(TArrayCopy, AssignmentReplacesTheContents) {
  TArray source = Filled(12);
  TArray target = Filled(30);
  target = source;
  EXPECT_EQ(Contents(target), Sequence(12));
  EXPECT_EQ(Capacity(target), 22);
  EXPECT_NE(target.GetData(), source.GetData());
  source.SetAt(0, P(99));
  EXPECT_EQ(target[0], P(0));

  TArray empty;
  target = empty;
  EXPECT_EQ(target.GetSize(), 0);
  EXPECT_EQ(target.GetData(), nullptr);

  // Assigning from an array that cannot take insertions still copies its
  // (empty) contents and gives a usable array.
  TArray refusing(-1);
  target = refusing;
  EXPECT_TRUE(target.Add(P(1)));
}

TEST(TArrayCopy, SelfAssignmentChangesNothing) {
  TArray a(4);
  for (int i = 0; i < 3; ++i) a.Add(P(i));
  void** block = a.GetData();
  TArray& alias = a;
  a = alias;
  EXPECT_EQ(a.GetData(), block);
  EXPECT_EQ(Capacity(a), 4);
  EXPECT_EQ(Contents(a), Sequence(3));
}

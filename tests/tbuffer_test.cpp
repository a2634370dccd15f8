// TBuffer storage: exact growth, appends (self-appends too), assignment,
// Erase, comparison and the hand-over of blocks.
#include <korautils.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "returns_within.h"
#include "tbuffer_fields.h"

using TCommon::TBuffer;

namespace {

const unsigned char kAbcde[] = {'a', 'b', 'c', 'd', 'e'};

std::string Bytes(const TBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

// Block size as the heap sees it: growth is exact, so the block never holds
// more than the buffer asked for.
size_t BlockSize(const TBuffer& b) { return b.GetData() ? _msize(b.GetData()) : 0; }

TEST(TBufferConstruct, DefaultHasNoBlock) {
  TBuffer b;
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(0u, b.GetLength());
  EXPECT_EQ(0u, Fields(b).capacity);
  EXPECT_EQ(nullptr, Fields(b).cache);
  unsigned long n = 123;
  EXPECT_EQ(nullptr, b.Detach(&n));
  EXPECT_EQ(0u, n);
}

TEST(TBufferConstruct, FieldsInDeclaredOrder) {
  // Callers built against the class rely on its layout: one vtable pointer,
  // then data, length, capacity and cache.
  EXPECT_EQ(sizeof(BufferFields), sizeof(TBuffer));
  TBuffer b(kAbcde, 5);
  EXPECT_EQ(b.GetData(), Fields(b).data);
  EXPECT_EQ(5u, Fields(b).length);
  EXPECT_EQ(5u, Fields(b).capacity);
}

TEST(TBufferConstruct, CopiesAndReserves) {
  TBuffer src(kAbcde, 5);
  TBuffer big(100);
  big.Append(kAbcde, 5);
  big.HexEncodeA();
  TBuffer copy(big);  // only the bytes travel: capacity = length, no cache
  EXPECT_EQ("abcde", Bytes(copy));
  EXPECT_EQ(5u, Fields(copy).capacity);
  EXPECT_EQ(5u, BlockSize(copy));
  EXPECT_EQ(nullptr, Fields(copy).cache);
  EXPECT_NE(big.GetData(), copy.GetData());

  EXPECT_EQ(nullptr, TBuffer(nullptr, 5).GetData());
  EXPECT_EQ(nullptr, TBuffer(kAbcde, 0).GetData());
  TBuffer empty;
  TBuffer emptyCopy(empty);
  EXPECT_EQ(nullptr, emptyCopy.GetData());

  TBuffer reserved(16);
  EXPECT_NE(nullptr, reserved.GetData());
  EXPECT_EQ(0u, reserved.GetLength());
  EXPECT_EQ(16u, Fields(reserved).capacity);
  EXPECT_EQ(nullptr, TBuffer(0ul).GetData());
}

TEST(TBufferGrowth, ReserveThenGrowExactly) {
  const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  TBuffer b(16);
  unsigned char* block = b.GetData();
  ASSERT_EQ(1, b.Append(ten, 10));
  EXPECT_EQ(block, b.GetData()) << "10 bytes fit the reserved block";
  EXPECT_EQ(16u, Fields(b).capacity);
  ASSERT_EQ(1, b.Append(ten, 7));
  EXPECT_EQ(17u, b.GetLength());
  EXPECT_EQ(17u, Fields(b).capacity);
  EXPECT_EQ(17u, BlockSize(b));
  ASSERT_EQ(1, b.Append(static_cast<unsigned char>(0xEE)));
  EXPECT_EQ(18u, BlockSize(b));
  EXPECT_EQ(0xEE, b[17]);
  EXPECT_EQ(6, b.GetAt(16));
}

TEST(TBufferGrowth, RefusedAppendsChangeNothing) {
  TBuffer b(kAbcde, 5);
  unsigned char* block = b.GetData();
  TBuffer empty, reserved(8);
  EXPECT_EQ(0, b.Append(nullptr, 5));
  EXPECT_EQ(0, b.Append(kAbcde, 0));
  EXPECT_EQ(0, b.Append(empty));
  EXPECT_EQ(0, b.Append(reserved));  // a block but no bytes
  b += empty;
  EXPECT_EQ("abcde", Bytes(b));
  EXPECT_EQ(block, b.GetData());
  EXPECT_EQ(5u, Fields(b).capacity);

  TBuffer none;  // appending one byte always works, even without a block
  EXPECT_EQ(1, none.Append(static_cast<unsigned char>('x')));
  none += static_cast<unsigned char>('y');
  EXPECT_EQ("xy", Bytes(none));
  EXPECT_EQ(2u, BlockSize(none));
}

TEST(TBufferGrowth, ImpossibleGrowthLeavesBufferAlone) {
  TBuffer b(kAbcde, 5);
  b.HexEncodeA();
  unsigned char* block = b.GetData();
  // A length past 4 GiB - 1 cannot be counted: refused before any copy.
  EXPECT_EQ(0, b.Append(kAbcde, 0xFFFFFFFFul));
  EXPECT_EQ(0, b.Append(kAbcde, 0xFFFFFFFBul));
  if (sizeof(void*) == 4) {
    // In a 32-bit process a block of almost 4 GiB cannot be had: the
    // buffer keeps its block and bytes (never a released pointer).
    EXPECT_EQ(0, b.Append(kAbcde, 0xF0000000ul));
    TBuffer huge(0xF0000000ul);
    EXPECT_EQ(nullptr, huge.GetData());
    EXPECT_EQ(0u, Fields(huge).capacity);
  }
  EXPECT_EQ(block, b.GetData());
  EXPECT_EQ("abcde", Bytes(b));
  EXPECT_EQ(5u, Fields(b).capacity);
  EXPECT_STREQ("6162636465", static_cast<const char*>(Fields(b).cache));
}

TEST(TBufferGrowth, SelfAppendSurvivesReallocation) {
  // Large enough that the heap must move the block to double it.
  std::vector<unsigned char> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  TBuffer b(bytes.data(), static_cast<unsigned long>(bytes.size()));
  ASSERT_EQ(1, b.Append(b));
  std::string twice = std::string(bytes.begin(), bytes.end());
  twice += twice;
  EXPECT_EQ(twice, Bytes(b));
  EXPECT_EQ(twice.size(), BlockSize(b));

  TBuffer small(kAbcde, 3);
  small += small;
  EXPECT_EQ("abcabc", Bytes(small));
  // A range inside the buffer's own block, appended to itself.
  ASSERT_EQ(1, small.Append(small.GetData() + 1, 2));
  EXPECT_EQ("abcabcbc", Bytes(small));
}

TEST(TBufferAssign, BufferAndByte) {
  TBuffer b(kAbcde, 5);
  b.HexEncodeA();
  const void* cache = Fields(b).cache;
  TBuffer two(kAbcde + 3, 2);
  b = two;  // a larger block stays in place, the cache stays
  EXPECT_EQ("de", Bytes(b));
  EXPECT_EQ(5u, Fields(b).capacity);
  EXPECT_EQ(cache, Fields(b).cache);

  const TBuffer& self = b;
  b = self;  // self-assignment keeps everything
  EXPECT_EQ("de", Bytes(b));

  TBuffer big(100);
  big = TBuffer(kAbcde, 5);
  EXPECT_EQ(100u, Fields(big).capacity);

  TBuffer small(kAbcde, 2);
  small = TBuffer(kAbcde, 5);  // grows to exactly 5
  EXPECT_EQ(5u, BlockSize(small));

  TBuffer empty;
  b = empty;  // assigning nothing releases block and cache
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(0u, Fields(b).capacity);
  EXPECT_EQ(nullptr, Fields(b).cache);

  TBuffer ten(10);
  ten.Append(kAbcde, 5);
  ten.Append(kAbcde, 5);
  ten.Base64EncodeA();
  cache = Fields(ten).cache;
  ten = static_cast<unsigned char>('z');
  EXPECT_EQ("z", Bytes(ten));
  EXPECT_EQ(10u, Fields(ten).capacity);
  EXPECT_EQ(cache, Fields(ten).cache);

  TBuffer none;
  none = static_cast<unsigned char>('q');
  EXPECT_EQ("q", Bytes(none));
  EXPECT_EQ(1u, BlockSize(none));
}

TEST(TBufferAssign, ProtectedAssignAndResetCache) {
  ExposedBuffer b;
  b.Assign(kAbcde, 4);
  EXPECT_EQ("abcd", Bytes(b));
  b.HexEncode();
  b.Assign(b.GetData() + 1, 2);  // from inside its own block
  EXPECT_EQ("bc", Bytes(b));
  EXPECT_NE(nullptr, Fields(b).cache);
  b.ResetCache();
  EXPECT_EQ(nullptr, Fields(b).cache);
  EXPECT_EQ("bc", Bytes(b));
  b.HexEncode();
  b.Assign(nullptr, 3);
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(nullptr, Fields(b).cache);
}

TEST(TBufferConcat, PlusLeavesOperandsAlone) {
  TBuffer a(100), b(kAbcde + 2, 3);
  a.Append(kAbcde, 2);
  TBuffer sum = a + b;
  EXPECT_EQ("abcde", Bytes(sum));
  EXPECT_EQ(5u, Fields(sum).capacity);
  EXPECT_EQ(5u, BlockSize(sum));
  EXPECT_EQ("ab", Bytes(a));
  EXPECT_EQ(100u, Fields(a).capacity);
  EXPECT_EQ("cde", Bytes(b));

  TBuffer e1, e2(8);
  TBuffer none = e1 + e2;
  EXPECT_EQ(nullptr, none.GetData());
  EXPECT_EQ("cde", Bytes(e1 + b));
  EXPECT_EQ("cdecde", Bytes(b + b));
}

TEST(TBufferErase, TableOfCases) {
  struct Row {
    int pos;
    long count;
    const char* left;
  } rows[] = {
      {1, 2, "ade"},     {2, -1, "ab"},     {3, 10, "abc"},  {5, 1, "abcde"},
      {-1, 1, "abcde"},  {0, 0, "abcde"},   {0, 5, ""},      {0, -1, ""},
      {4, 1, "abcd"},    {0, 1, "bcde"},    {3, 2, "abc"},   {1, 0x7FFFFFFF, "a"},
      {1, -2, "abcde"},  // counts below -1 remove nothing
      {1, -0x7FFFFFFF - 1, "abcde"},
      {0x7FFFFFFF, 1, "abcde"},
  };
  for (const Row& r : rows) {
    TBuffer b(kAbcde, 5);
    b.HexEncodeA();
    const void* cache = Fields(b).cache;
    unsigned char* block = b.GetData();
    EXPECT_EQ(0, b.Erase(r.pos, r.count)) << r.pos << "," << r.count;
    EXPECT_EQ(r.left, Bytes(b)) << r.pos << "," << r.count;
    EXPECT_EQ(block, b.GetData());
    EXPECT_EQ(5u, Fields(b).capacity);
    EXPECT_EQ(cache, Fields(b).cache);
  }
  TBuffer none;
  EXPECT_EQ(0, none.Erase(0, -1));
  EXPECT_EQ(nullptr, none.GetData());
}

TEST(TBufferAccess, SetAtIgnoresOutOfRange) {
  TBuffer b(kAbcde, 5);
  b.SetAt(-1, 'x');
  b.SetAt(5, 'x');
  b.SetAt(0x7FFFFFFF, 'x');
  EXPECT_EQ("abcde", Bytes(b));
  b.SetAt(0, 'A');
  b.SetAt(4, 'E');
  EXPECT_EQ("AbcdE", Bytes(b));
  EXPECT_EQ(b.GetData(), static_cast<unsigned char*>(b));
  TBuffer reserved(4);  // a block but no bytes: nothing is in range
  reserved.SetAt(0, 'x');
  EXPECT_EQ(0u, reserved.GetLength());
}

TEST(TBufferAccess, Equality) {
  TBuffer a(kAbcde, 5), b(50), e1, e2(10), shorter(kAbcde, 4), other(kAbcde, 5);
  b.Append(kAbcde, 5);
  other.SetAt(4, 'x');
  const struct {
    const char* what;
    TBuffer* left;
    TBuffer* right;
    int equal;
  } rows[] = {
      {"two empty buffers", &e1, &e2, 1},
      {"two empty buffers, reversed", &e2, &e1, 1},
      {"same bytes, different capacities", &a, &b, 1},
      {"a proper prefix", &a, &shorter, 0},
      {"a proper prefix, reversed", &shorter, &a, 0},
      {"one byte differs", &a, &other, 0},
      {"bytes and an empty buffer", &a, &e1, 0},
      {"a buffer and itself", &a, &a, 1},
  };
  // Bounded: an operator that calls itself (the non-const form forwarding
  // to itself instead of the const one) spins rather than crashes.
  EXPECT_TRUE(ReturnsWithin(60000, [&] {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.what);
      TBuffer& left = *r.left;
      TBuffer& right = *r.right;
      const TBuffer& constLeft = left;
      const TBuffer& constRight = right;
      // Every mix of const operands, and a temporary, compares the bytes:
      // none falls through operator unsigned char* to the data pointers.
      EXPECT_EQ(r.equal, left == right);
      EXPECT_EQ(r.equal, left == constRight);
      EXPECT_EQ(r.equal, constLeft == right);
      EXPECT_EQ(r.equal, constLeft == constRight);
      EXPECT_EQ(r.equal, left == TBuffer(right));
      EXPECT_EQ(1 - r.equal, left != right);
      EXPECT_EQ(1 - r.equal, left != constRight);
      EXPECT_EQ(1 - r.equal, constLeft != constRight);
      EXPECT_EQ(1 - r.equal, left != TBuffer(right));
    }
  })) << "a comparison did not return: does an operator call itself?";
}

TEST(TBufferHandOver, DetachAttach) {
  TBuffer b(kAbcde, 5);
  b.HexEncodeA();
  const void* cache = Fields(b).cache;
  unsigned char* block = b.GetData();
  unsigned long n = 0;
  unsigned char* got = b.Detach(&n);
  EXPECT_EQ(block, got);
  EXPECT_EQ(5u, n);
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(0u, b.GetLength());
  EXPECT_EQ(0u, Fields(b).capacity);
  EXPECT_EQ(cache, Fields(b).cache) << "the cache stays with the buffer";
  EXPECT_EQ(nullptr, b.Detach(nullptr));

  b.Attach(got, 5);  // no copy: the block itself is adopted
  EXPECT_EQ(got, b.GetData());
  EXPECT_EQ("abcde", Bytes(b));
  EXPECT_EQ(5u, Fields(b).capacity);
  EXPECT_EQ(nullptr, Fields(b).cache);

  b.Attach(nullptr, 7);  // nothing to adopt: left empty
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(0u, b.GetLength());
  EXPECT_EQ(0u, Fields(b).capacity);

  unsigned char* raw = static_cast<unsigned char*>(malloc(3));
  memcpy(raw, "xyz", 3);
  b.Attach(raw, 3);
  b.HexEncodeA();
  b.Attach(b.GetData(), 2);  // its own block: kept, not freed under it
  EXPECT_EQ(raw, b.GetData());
  EXPECT_EQ("xy", Bytes(b));
  EXPECT_EQ(nullptr, Fields(b).cache);
  b.Attach(b.GetData(), 1000);  // never claims more than the block holds
  EXPECT_EQ(2u, b.GetLength());
  EXPECT_EQ(2u, Fields(b).capacity);
}

TEST(TBufferHandOver, Trans) {
  TBuffer src(64), dst(kAbcde, 2);
  src.Append(kAbcde, 5);
  src.HexEncodeA();
  dst.Base64EncodeA();
  const void* srcCache = Fields(src).cache;
  unsigned char* block = src.GetData();
  dst.Trans(src);
  EXPECT_EQ(block, dst.GetData());
  EXPECT_EQ("abcde", Bytes(dst));
  EXPECT_EQ(64u, Fields(dst).capacity);
  EXPECT_EQ(nullptr, Fields(dst).cache);
  EXPECT_EQ(nullptr, src.GetData());
  EXPECT_EQ(0u, src.GetLength());
  EXPECT_EQ(0u, Fields(src).capacity);
  EXPECT_EQ(srcCache, Fields(src).cache);

  dst.Trans(dst);  // into itself: left empty
  EXPECT_EQ(nullptr, dst.GetData());
  EXPECT_EQ(0u, dst.GetLength());
  EXPECT_EQ(0u, Fields(dst).capacity);
}

}  // namespace

// TStringPtrMap: hash and bucket choice, chain order (seen through the
// iteration order), move to front, refusals, copies, and a long random run
// against a reference model.
#include <stdint.h>

#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korautils/tstringptrmap.h"

using TCommon::TStringPtrMap;

namespace {

void* V(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(0x2000 + 16 * i)); }

// The keys in iteration order.
std::vector<std::wstring> Order(const TStringPtrMap& m) {
  std::vector<std::wstring> out;
  for (int i = 0; i < m.GetSize(); ++i) {
    const wchar_t* k = m.GetAt(i);
    out.push_back(k ? k : L"<null>");
  }
  return out;
}

using Keys = std::vector<std::wstring>;

// Expects a map that refuses everything.
void ExpectWithoutBuckets(TStringPtrMap& m) {
  EXPECT_FALSE(m.Insert(L"a", V(1)));
  EXPECT_EQ(m.Set(L"a", V(2)), V(2));
  EXPECT_EQ(m.Set(L"a", nullptr), nullptr);
  EXPECT_EQ(m.Find(L"a", false), nullptr);
  EXPECT_EQ(m.Find(L"a", true), nullptr);
  EXPECT_FALSE(m.Remove(L"a"));
  EXPECT_EQ(m.GetSize(), 0);
  EXPECT_EQ(m.GetAt(0), nullptr);
  m.RemoveAll();
  EXPECT_FALSE(m.Insert(L"a", V(1)));
}

}  // namespace

// The bucket of a key is hash % bucket count, so a key of hash h lies in
// bucket 0 of a map with h buckets and in the last bucket of a map with
// h + 1. The empty key (hash 0) inserted after it shows which: it lies in
// bucket 0, ahead of the key only when they share bucket 0.
TEST(TStringPtrMapHash, KeysLandInTheBucketTheirHashGives) {
  struct Case {
    const wchar_t* key;
    int hash;
  };
  const Case cases[] = {
      {L"ab", 3331}, {L"ba", 3299}, {L"a", 97}, {L"q", 113}, {L"\xFFFF", 65535},
      {L"abc", 99 * 33 * 33 + 98 * 33 + 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hash);
    TStringPtrMap m;
    m.Resize(c.hash + 1);
    ASSERT_TRUE(m.Insert(c.key, V(1)));
    ASSERT_TRUE(m.Insert(L"", V(2)));
    EXPECT_EQ(Order(m), (Keys{c.key, L""}));
    m.Resize(c.hash);
    ASSERT_TRUE(m.Insert(c.key, V(1)));
    ASSERT_TRUE(m.Insert(L"", V(2)));
    EXPECT_EQ(Order(m), (Keys{L"", c.key}));
  }
}

// Hashes wrap modulo 2^32 and are taken modulo the bucket count unsigned:
// a key whose hash has its top bit set must land in hash % n, not in a
// bucket computed from a negative value.
TEST(TStringPtrMapHash, LongKeysWrapAndUseUnsignedModulo) {
  // Sum of code(i) * 33^i over the 15 characters, modulo 2^32; as a
  // signed 32-bit value it is negative.
  const std::wstring key = L"abcdefghijklmno";
  const uint32_t hash = 3449114136u;
  for (int n : {16, 83, 1000, 65521}) {
    SCOPED_TRACE(n);
    TStringPtrMap m;
    m.Resize(n);
    const unsigned b = hash % static_cast<unsigned>(n);
    // A marker in the bucket just above and one just below (when they
    // exist) bracket the key in iteration order.
    ASSERT_TRUE(m.Insert(key.c_str(), V(1)));
    Keys expected;
    std::wstring above, below;
    for (wchar_t c = 1; c < 0xFFFF && (above.empty() || below.empty()); ++c) {
      const unsigned cb = c % static_cast<unsigned>(n);
      if (above.empty() && cb == b + 1) above = std::wstring(1, c);
      if (below.empty() && b > 0 && cb == b - 1) below = std::wstring(1, c);
    }
    if (!above.empty()) {
      ASSERT_TRUE(m.Insert(above.c_str(), V(2)));
      expected.push_back(above);
    }
    expected.push_back(key);
    if (!below.empty()) {
      ASSERT_TRUE(m.Insert(below.c_str(), V(3)));
      expected.push_back(below);
    }
    EXPECT_EQ(Order(m), expected);
    EXPECT_EQ(m.Find(key.c_str(), false), V(1));
  }
}

TEST(TStringPtrMapHash, EmptyKeyIsAKeyInBucketZero) {
  TStringPtrMap m(16);
  ASSERT_TRUE(m.Insert(L"", V(1)));
  ASSERT_TRUE(m.Insert(L"a", V(2)));
  EXPECT_EQ(Order(m), (Keys{L"a", L""}));
  EXPECT_EQ(m.Find(L"", false), V(1));
  EXPECT_TRUE(m.Remove(L""));
  EXPECT_EQ(m.Find(L"", false), nullptr);
}

// Keys a (97), e (101), b (98), S (83), inserted in that order, lie in
//   83 buckets: 14, 18, 15, 0     16 buckets: 1, 5, 2, 3
//    5 buckets:  2,  1,  3, 3      1 bucket: one chain, newest first.
TEST(TStringPtrMapBuckets, ConstructorRaisesToSixteenResizeDoesNot) {
  const int kDefault = INT_MIN;
  struct Case {
    int constructed;  // kDefault: the default constructor
    int resized;      // 0: no Resize
    Keys order;
  };
  const Case cases[] = {
      {kDefault, 0, {L"e", L"b", L"a", L"S"}},
      {5, 0, {L"e", L"S", L"b", L"a"}},
      {0, 0, {L"e", L"S", L"b", L"a"}},
      {-7, 0, {L"e", L"S", L"b", L"a"}},
      {16, 5, {L"S", L"b", L"a", L"e"}},
      {100, 1, {L"S", L"b", L"e", L"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.constructed << "/" << c.resized);
    TStringPtrMap m = c.constructed == kDefault ? TStringPtrMap() : TStringPtrMap(c.constructed);
    if (c.resized) m.Resize(c.resized);
    for (const wchar_t* k : {L"a", L"e", L"b", L"S"}) ASSERT_TRUE(m.Insert(k, V(0)));
    EXPECT_EQ(Order(m), c.order);
  }
}

TEST(TStringPtrMapBuckets, ResizeToZeroOrNegativeRefusesEverything) {
  for (int n : {0, -1, INT_MIN}) {
    SCOPED_TRACE(n);
    TStringPtrMap m;
    m.Insert(L"x", V(1));
    m.Resize(n);
    ExpectWithoutBuckets(m);
    m.Resize(3);  // buckets again
    EXPECT_TRUE(m.Insert(L"a", V(1)));
    EXPECT_EQ(m.Find(L"a", false), V(1));
  }
}

TEST(TStringPtrMapBuckets, ResizeAndRemoveAllEmptyButKeepTheirBucketCount) {
  TStringPtrMap m(16);
  for (const wchar_t* k : {L"a", L"b", L"c"}) m.Insert(k, V(0));
  m.Resize(5);
  EXPECT_EQ(m.GetSize(), 0);
  EXPECT_EQ(m.Find(L"a", false), nullptr);
  m.Insert(L"a", V(1));
  m.Insert(L"e", V(2));
  m.RemoveAll();
  EXPECT_EQ(m.GetSize(), 0);
  EXPECT_EQ(m.GetAt(0), nullptr);
  EXPECT_EQ(m.Find(L"a", false), nullptr);
  // Still 5 buckets: a (2) before e (0); with 16 it would be e (5) first.
  for (const wchar_t* k : {L"a", L"e"}) ASSERT_TRUE(m.Insert(k, V(0)));
  EXPECT_EQ(Order(m), (Keys{L"a", L"e"}));
}

// Chain order with 16 buckets, where a and q share bucket 1.
class SharedChain : public testing::Test {
 protected:
  SharedChain() : m(16) {}
  void SetUp() override {
    ASSERT_TRUE(m.Insert(L"a", V(1)));
    ASSERT_TRUE(m.Insert(L"q", V(2)));
    ASSERT_TRUE(m.Insert(L"\x0101", V(3)));  // 257: bucket 1 as well
  }
  TStringPtrMap m;
};

TEST_F(SharedChain, NewEntriesGoToTheHead) {
  EXPECT_EQ(Order(m), (Keys{L"\x0101", L"q", L"a"}));
  EXPECT_EQ(m.GetSize(), 3);
}

TEST_F(SharedChain, FindMovesToFrontOnlyWhenAsked) {
  EXPECT_EQ(m.Find(L"a", false), V(1));
  EXPECT_EQ(Order(m), (Keys{L"\x0101", L"q", L"a"}));
  EXPECT_EQ(m.Find(L"a", true), V(1));  // from the tail
  EXPECT_EQ(Order(m), (Keys{L"a", L"\x0101", L"q"}));
  EXPECT_EQ(m.Find(L"\x0101", true), V(3));  // from the middle
  EXPECT_EQ(Order(m), (Keys{L"\x0101", L"a", L"q"}));
  EXPECT_EQ(m.Find(L"\x0101", true), V(3));  // already the head
  EXPECT_EQ(Order(m), (Keys{L"\x0101", L"a", L"q"}));
  // The links stay consistent: removals and moves after the moves.
  EXPECT_TRUE(m.Remove(L"a"));
  EXPECT_EQ(m.Find(L"q", true), V(2));
  EXPECT_EQ(Order(m), (Keys{L"q", L"\x0101"}));
}

TEST_F(SharedChain, RefusedInsertMovesToFrontAndKeepsTheValue) {
  EXPECT_FALSE(m.Insert(L"a", V(9)));
  EXPECT_EQ(m.Find(L"a", false), V(1));
  EXPECT_EQ(Order(m), (Keys{L"a", L"\x0101", L"q"}));
  EXPECT_EQ(m.GetSize(), 3);
  // A null value stays null too.
  EXPECT_EQ(m.Set(L"q", nullptr), V(2));
  EXPECT_FALSE(m.Insert(L"q", V(9)));
  EXPECT_EQ(m.Find(L"q", false), nullptr);
  EXPECT_EQ(Order(m), (Keys{L"q", L"a", L"\x0101"}));
}

TEST_F(SharedChain, SetKeepsThePositionOrInsertsAtTheHead) {
  EXPECT_EQ(m.Set(L"a", V(7)), V(1));
  EXPECT_EQ(m.Find(L"a", false), V(7));
  EXPECT_EQ(Order(m), (Keys{L"\x0101", L"q", L"a"}));
  EXPECT_EQ(m.Set(L"\x0111", V(8)), nullptr);  // 273: bucket 1, absent
  EXPECT_EQ(Order(m), (Keys{L"\x0111", L"\x0101", L"q", L"a"}));
  EXPECT_EQ(m.Find(L"\x0111", false), V(8));
  EXPECT_EQ(m.GetSize(), 4);
}

TEST_F(SharedChain, RemoveHeadMiddleAndTail) {
  struct Case {
    const wchar_t* key;
    Keys left;
  };
  const Case cases[] = {
      {L"\x0101", {L"q", L"a"}},
      {L"q", {L"\x0101", L"a"}},
      {L"a", {L"\x0101", L"q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.key[0]));
    TStringPtrMap map(16);
    for (const wchar_t* k : {L"a", L"q", L"\x0101"}) map.Insert(k, V(0));
    EXPECT_TRUE(map.Remove(c.key));
    EXPECT_FALSE(map.Remove(c.key));
    EXPECT_EQ(map.GetSize(), 2);
    EXPECT_EQ(Order(map), c.left);
    // Moving the last entry to the front uses the previous links.
    EXPECT_EQ(map.Find(c.left[1].c_str(), true), V(0));
    EXPECT_EQ(Order(map), (Keys{c.left[1], c.left[0]}));
    EXPECT_TRUE(map.Insert(c.key, V(0)));
    EXPECT_EQ(Order(map), (Keys{c.key, c.left[1], c.left[0]}));
  }
}

TEST(TStringPtrMapKeys, KeysAreExactAndCaseSignificant) {
  TStringPtrMap m;
  EXPECT_TRUE(m.Insert(L"Key", V(1)));
  EXPECT_TRUE(m.Insert(L"key", V(2)));
  EXPECT_TRUE(m.Insert(L"Key ", V(3)));
  EXPECT_EQ(m.Find(L"Key", false), V(1));
  EXPECT_EQ(m.Find(L"key", false), V(2));
  EXPECT_EQ(m.Find(L"KEY", false), nullptr);
  EXPECT_EQ(m.Find(L"Ke", false), nullptr);
  EXPECT_FALSE(m.Remove(L"KEY"));
  EXPECT_EQ(m.GetSize(), 3);
}

TEST(TStringPtrMapKeys, TheMapOwnsItsKeyCopies) {
  std::wstring key(200, L'k');  // beyond the string's inline buffer
  wchar_t shortKey[] = L"short";
  TStringPtrMap m;
  ASSERT_TRUE(m.Insert(key.c_str(), V(1)));
  ASSERT_TRUE(m.Insert(shortKey, V(2)));
  const std::wstring original = key;
  key.assign(200, L'x');
  shortKey[0] = L'S';
  EXPECT_EQ(m.Find(original.c_str(), false), V(1));
  EXPECT_EQ(m.Find(L"short", false), V(2));
  EXPECT_EQ(m.Find(shortKey, false), nullptr);
  bool sawLong = false;
  for (int i = 0; i < m.GetSize(); ++i) {
    EXPECT_NE(m.GetAt(i), shortKey);
    if (m.GetAt(i) == original) sawLong = true;
  }
  EXPECT_TRUE(sawLong);
}

TEST(TStringPtrMapKeys, NullKeyIsAbsentEverywhere) {
  TStringPtrMap m;
  m.Insert(L"a", V(1));
  EXPECT_EQ(m.Find(nullptr, false), nullptr);
  EXPECT_EQ(m.Find(nullptr, true), nullptr);
  EXPECT_FALSE(m.Insert(nullptr, V(2)));
  EXPECT_EQ(m.Set(nullptr, V(3)), V(3));  // stores nothing
  EXPECT_FALSE(m.Remove(nullptr));
  EXPECT_EQ(m.GetSize(), 1);
  EXPECT_EQ(Order(m), (Keys{L"a"}));
}

TEST(TStringPtrMapIndex, GetAtBoundsAndOperatorIndex) {
  TStringPtrMap m(16);
  EXPECT_EQ(m.GetAt(0), nullptr);
  m.Insert(L"a", V(1));
  m.Insert(L"b", V(2));
  EXPECT_STREQ(m.GetAt(0), L"b");  // bucket 2 before bucket 1
  EXPECT_STREQ(m.GetAt(1), L"a");
  for (int bad : {-1, 2, 3, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(m.GetAt(bad), nullptr);
    EXPECT_EQ(m[bad], nullptr);
  }
  EXPECT_EQ(m[0], m.GetAt(0));
  EXPECT_EQ(m[1], m.GetAt(1));
}

TEST(TStringPtrMapCopy, CopiesAreDeepAndIterateAlike) {
  auto* original = new TStringPtrMap(16);
  for (const wchar_t* k : {L"a", L"q", L"b", L"\x0101", L"zz"}) original->Insert(k, V(k[0]));
  original->Set(L"b", nullptr);
  original->Find(L"a", true);
  const Keys order = Order(*original);

  TStringPtrMap constructed(*original);
  TStringPtrMap assigned(3);
  assigned.Insert(L"old", V(0));
  assigned = *original;

  for (TStringPtrMap* copy : {&constructed, &assigned}) {
    EXPECT_EQ(Order(*copy), order);
    EXPECT_EQ(copy->GetSize(), 5);
    EXPECT_EQ(copy->Find(L"old", false), nullptr);
    for (int i = 0; i < copy->GetSize(); ++i) EXPECT_NE(copy->GetAt(i), original->GetAt(i));
    EXPECT_EQ(copy->Find(L"q", false), V(L'q'));  // values are shared pointers
    EXPECT_EQ(copy->Find(L"b", false), nullptr);
  }

  // Changing the original, or the other copy, leaves a copy alone.
  original->Remove(L"q");
  original->Find(L"a", true);
  original->Set(L"zz", V(99));
  original->Insert(L"new", V(98));
  constructed.Remove(L"zz");
  EXPECT_EQ(Order(assigned), order);
  EXPECT_EQ(assigned.Find(L"zz", false), V(L'z'));
  delete original;
  EXPECT_EQ(Order(assigned), order);
  EXPECT_TRUE(assigned.Insert(L"e", V(5)));  // still 16 buckets: e in 5
  EXPECT_EQ(Order(assigned)[0], L"e");
}

TEST(TStringPtrMapCopy, CopyOfAMapWithoutBucketsHasNone) {
  TStringPtrMap none;
  none.Resize(0);
  TStringPtrMap constructed(none);
  ExpectWithoutBuckets(constructed);
  TStringPtrMap assigned;
  assigned.Insert(L"a", V(1));
  assigned = none;
  ExpectWithoutBuckets(assigned);
}

TEST(TStringPtrMapCopy, SelfAssignmentChangesNothing) {
  TStringPtrMap m(16);
  for (const wchar_t* k : {L"a", L"q", L"b"}) m.Insert(k, V(k[0]));
  const Keys order = Order(m);
  const wchar_t* first = m.GetAt(0);
  TStringPtrMap& alias = m;
  m = alias;
  EXPECT_EQ(Order(m), order);
  EXPECT_EQ(m.GetAt(0), first);  // the same entry, not a re-created one
  EXPECT_EQ(m.Find(L"q", false), V(L'q'));
}

// A random run of map operations checked step by step against a model: a
// std::map of keys to values, and each bucket's chain as a list of keys,
// head first. Every result is compared, and the whole iteration order
// after every step.
namespace {

class Model {
 public:
  explicit Model(int buckets) { Resize(buckets); }

  static uint32_t Hash(const std::wstring& k) {
    uint32_t h = 0;
    for (size_t i = k.size(); i-- > 0;) h = h * 33 + static_cast<uint16_t>(k[i]);
    return h;
  }

  void Resize(int n) {
    values.clear();
    chains.assign(n > 0 ? n : 0, {});
  }
  std::vector<std::wstring>& Chain(const std::wstring& k) {
    return chains[Hash(k) % chains.size()];
  }
  void ToFront(const std::wstring& k) {
    auto& c = Chain(k);
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i] == k) {
        c.erase(c.begin() + i);
        c.insert(c.begin(), k);
        return;
      }
    }
  }
  void* Find(const std::wstring& k, bool front) {
    if (chains.empty()) return nullptr;
    auto it = values.find(k);
    if (it == values.end()) return nullptr;
    if (front) ToFront(k);
    return it->second;
  }
  bool Insert(const std::wstring& k, void* v) {
    if (chains.empty()) return false;
    if (values.count(k)) {
      ToFront(k);
      return false;
    }
    values[k] = v;
    auto& c = Chain(k);
    c.insert(c.begin(), k);
    return true;
  }
  void* Set(const std::wstring& k, void* v) {
    if (chains.empty()) return v;
    auto it = values.find(k);
    if (it == values.end()) {
      Insert(k, v);
      return nullptr;
    }
    void* old = it->second;
    it->second = v;
    return old;
  }
  bool Remove(const std::wstring& k) {
    if (chains.empty() || !values.erase(k)) return false;
    auto& c = Chain(k);
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i] == k) {
        c.erase(c.begin() + i);
        break;
      }
    }
    return true;
  }
  std::vector<std::wstring> Order() const {
    std::vector<std::wstring> out;
    for (size_t b = chains.size(); b-- > 0;) {
      for (const auto& k : chains[b]) out.push_back(k);
    }
    return out;
  }

  std::map<std::wstring, void*> values;
  std::vector<std::vector<std::wstring>> chains;
};

std::vector<std::wstring> KeyPool(std::mt19937& rng) {
  std::vector<std::wstring> keys = {L"", L"a", L"A", L"q", L"ab", L"ba", L"\x0101",
                                    std::wstring(70, L'L'), std::wstring(71, L'L')};
  std::uniform_int_distribution<int> len(1, 14);
  std::uniform_int_distribution<int> ch(1, 0xFFFF);
  std::uniform_int_distribution<int> small(L'a', L'e');
  while (keys.size() < 48) {
    std::wstring k;
    const int n = len(rng);
    const bool narrowAlphabet = keys.size() % 2 == 0;  // many near-collisions
    for (int i = 0; i < n; ++i) k += static_cast<wchar_t>(narrowAlphabet ? small(rng) : ch(rng));
    keys.push_back(k);
  }
  return keys;
}

}  // namespace

TEST(TStringPtrMapModel, RandomOperationsMatchTheModel) {
  std::mt19937 rng(20261222);
  const std::vector<std::wstring> keys = KeyPool(rng);
  const int bucketChoices[] = {1, 2, 7, 16, 83, 0, -3};
  TStringPtrMap map(16);
  Model model(16);
  std::uniform_int_distribution<int> op(0, 99);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(keys.size()) - 1);
  std::uniform_int_distribution<int> valueOf(0, 20);

  for (int step = 0; step < 6000; ++step) {
    const std::wstring& k = keys[pick(rng)];
    void* v = valueOf(rng) == 0 ? nullptr : V(valueOf(rng));
    const int o = op(rng);
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << o);
    if (o < 25) {
      const bool front = o % 2 == 0;
      ASSERT_EQ(map.Find(k.c_str(), front), model.Find(k, front));
    } else if (o < 45) {
      ASSERT_EQ(map.Insert(k.c_str(), v), model.Insert(k, v));
    } else if (o < 65) {
      ASSERT_EQ(map.Set(k.c_str(), v), model.Set(k, v));
    } else if (o < 85) {
      ASSERT_EQ(map.Remove(k.c_str()), model.Remove(k));
    } else if (o < 93) {
      const int i = static_cast<int>(rng() % (model.values.size() + 3)) - 1;
      const auto order = model.Order();
      const wchar_t* got = map.GetAt(i);
      if (i < 0 || i >= static_cast<int>(order.size())) {
        ASSERT_EQ(got, nullptr);
      } else {
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(std::wstring(got), order[i]);
      }
    } else if (o < 95) {
      TStringPtrMap copy(map);
      map = copy;  // the copy's copy replaces the map
      ASSERT_EQ(Order(copy), model.Order());
    } else if (o < 96) {
      map.RemoveAll();
      model.Resize(static_cast<int>(model.chains.size()));
    } else if (o < 97) {
      const int n = bucketChoices[rng() % (sizeof(bucketChoices) / sizeof(bucketChoices[0]))];
      map.Resize(n);
      model.Resize(n);
    } else {
      // Enough entries that long chains form.
      for (const auto& key : keys) {
        ASSERT_EQ(map.Set(key.c_str(), V(1)), model.Set(key, V(1)));
      }
    }
    ASSERT_EQ(map.GetSize(), static_cast<int>(model.values.size()));
    ASSERT_EQ(Order(map), model.Order());
  }
}

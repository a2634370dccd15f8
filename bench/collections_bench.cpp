// Collections and locks, measured side by side with the standard library:
//  - TStringPtrMap::Find (hits and misses, 12-character keys) against
//    std::unordered_map<std::wstring, void*>::find, with the default 83
//    buckets at 83, 830 and 8,300 entries (chains of about 1, 10 and 100)
//    and with the bucket count set to the entry count (chains of about 1);
//  - enumerating a map with GetAt against a key list of one's own;
//  - TArray::Add of 10 million pointers against std::vector::push_back;
//  - uncontended CriticalSection Lock/Unlock pairs per second, with the bare
//    Windows calls beside them.
// Ratios are time(korautils) / time(std): below 1 means korautils is faster.
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench.h"
#include "korautils/lock.h"
#include "korautils/tarray.h"
#include "korautils/tstringptrmap.h"

using TCommon::CriticalSection;
using TCommon::TArray;
using TCommon::TStringPtrMap;

namespace {

std::vector<std::wstring> MakeKeys(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> ch(L'a', L'z');
  std::vector<std::wstring> keys;
  keys.reserve(n);
  for (int i = 0; i < n; ++i) {
    std::wstring k(12, L' ');
    for (wchar_t& c : k) c = static_cast<wchar_t>(ch(rng));
    keys.push_back(k);
  }
  return keys;
}

void BenchMap(int entries, int buckets, const char* label) {
  const std::vector<std::wstring> keys = MakeKeys(entries, 1u + entries);
  // Misses: keys of the same shape that are not in the map (uppercase
  // first letter, so they are certainly absent).
  std::vector<std::wstring> misses = MakeKeys(entries, 7u + entries);
  for (std::wstring& k : misses) k[0] = L'A' + (k[0] - L'a');

  TStringPtrMap map(buckets);
  std::unordered_map<std::wstring, void*> ref;
  for (int i = 0; i < entries; ++i) {
    map.Insert(keys[i].c_str(), &map + i);
    ref.emplace(keys[i], &map + i);
  }

  // About 2 million key comparisons' worth of lookups per round.
  const double chain = static_cast<double>(entries) / buckets;
  const int lookups = static_cast<int>(2000000 / (1.0 + chain));

  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<std::wstring>& probe = pass == 0 ? keys : misses;
    std::vector<const wchar_t*> raw;
    for (const std::wstring& k : probe) raw.push_back(k.c_str());
    const int n = static_cast<int>(probe.size());
    bench::Result r = bench::Compare(
        [&] {
          size_t found = 0;
          for (int i = 0; i < lookups; ++i) found += map.Find(raw[i % n], false) != nullptr;
          bench::Keep(found);
        },
        [&] {
          size_t found = 0;
          for (int i = 0; i < lookups; ++i) found += ref.find(probe[i % n]) != ref.end();
          bench::Keep(found);
        });
    char name[96];
    std::snprintf(name, sizeof name, "map %s %s (%d entries, %d buckets)",
                  pass == 0 ? "hit " : "miss", label, entries, buckets);
    char meaning[96];
    std::snprintf(meaning, sizeof meaning, "x unordered_map (%.1f ns vs %.1f ns per lookup)",
                  r.secondsA / lookups * 1e9, r.secondsB / lookups * 1e9);
    bench::Print(name, r.ratio, meaning);
  }
}

// Enumerating a map by index: each GetAt walks the table from its last
// bucket, so n entries cost about n*n/2 steps. Keeping the keys in a list
// of one's own as they are inserted walks them once.
void BenchGetAt(int entries) {
  const std::vector<std::wstring> keys = MakeKeys(entries, 3u + entries);
  TStringPtrMap map(entries);
  std::vector<const wchar_t*> own;
  for (const std::wstring& k : keys) {
    map.Insert(k.c_str(), nullptr);
    own.push_back(k.c_str());
  }
  bench::Result r = bench::Compare(
      [&] {
        size_t chars = 0;
        for (int i = 0; i < map.GetSize(); ++i) chars += map.GetAt(i)[0];
        bench::Keep(chars);
      },
      [&] {
        size_t chars = 0;
        for (const wchar_t* k : own) chars += map.Find(k, false) != nullptr ? k[0] : 0;
        bench::Keep(chars);
      },
      5);
  char name[96], meaning[128];
  std::snprintf(name, sizeof name, "map GetAt over all %d entries", entries);
  std::snprintf(meaning, sizeof meaning, "x own key list + Find (%.2f ms vs %.2f ms)",
                r.secondsA * 1e3, r.secondsB * 1e3);
  bench::Print(name, r.ratio, meaning);
}

void BenchArray() {
  const int n = 10000000;
  void* p = &p;
  bench::Result r = bench::Compare(
      [&] {
        TArray a;
        for (int i = 0; i < n; ++i) a.Add(p);
        bench::Keep(a);
      },
      [&] {
        std::vector<void*> v;
        for (int i = 0; i < n; ++i) v.push_back(p);
        bench::Keep(v);
      },
      5);
  char meaning[96];
  std::snprintf(meaning, sizeof meaning, "x vector::push_back (%.1f ms vs %.1f ms for 10M)",
                r.secondsA * 1e3, r.secondsB * 1e3);
  bench::Print("array Add of 10M pointers", r.ratio, meaning);
}

void BenchLock() {
  const int n = 10000000;
  CriticalSection cs;
  CRITICAL_SECTION raw;
  InitializeCriticalSection(&raw);
  bench::Result r = bench::Compare(
      [&] {
        for (int i = 0; i < n; ++i) {
          cs.Lock();
          cs.Unlock();
        }
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          EnterCriticalSection(&raw);
          LeaveCriticalSection(&raw);
        }
      },
      5);
  DeleteCriticalSection(&raw);
  bench::Print("lock Lock/Unlock pairs, uncontended", n / r.secondsA / 1e6, "million pairs/s");
  bench::Print("lock Lock/Unlock vs bare Enter/Leave", r.ratio, "x EnterCriticalSection pairs");
}

}  // namespace

int main() {
  BenchMap(83, 83, "default");
  BenchMap(830, 83, "default");
  BenchMap(8300, 83, "default");
  BenchMap(830, 830, "sized  ");
  BenchMap(8300, 8300, "sized  ");
  BenchGetAt(1000);
  BenchGetAt(10000);
  BenchArray();
  BenchLock();
  return 0;
}

// Demo part: TArray, TStringPtrMap, CriticalSection and CAutoLock.
#include <korautils.h>
#include <malloc.h>
#include <stdio.h>

#include "demo.h"

using TCommon::CAutoLock;
using TCommon::CriticalSection;
using TCommon::TArray;
using TCommon::TStringPtrMap;

namespace {

struct City {
  const char* name;
  int population;  // thousands
};

// Enumerates by position and reaches each value with Find(key, false).
void PrintMap(const TStringPtrMap& map) {
  for (int i = 0; i < map.GetSize(); ++i) {
    const wchar_t* key = map.GetAt(i);
    const City* c = static_cast<const City*>(map.Find(key, false));
    printf("  %d: %-8ls -> %s, %d thousand\n", i, key, c->name, c->population);
  }
}

}  // namespace

void DemoCollections() {
  DemoHeading("TStringPtrMap");
  static City cities[] = {{"Seoul", 9411}, {"Busan", 3349}, {"Incheon", 2954},
                          {"Daegu", 2385}, {"Daejeon", 1452}};
  // 16 buckets: few enough that some keys share a chain. The map stores
  // the pointers; the City records stay ours.
  TStringPtrMap map(16);
  const wchar_t* keys[] = {L"seoul", L"busan", L"incheon", L"daegu", L"daejeon"};
  for (int i = 0; i < 5; ++i) map.Insert(keys[i], &cities[i]);
  printf("%d entries; iteration order (last bucket first, chain head first):\n",
         map.GetSize());
  PrintMap(map);
  // daegu and daejeon share bucket 6; daejeon, inserted later, is its head.
  // A lookup with move to front puts daegu ahead of it.
  map.Find(L"daegu", true);
  printf("after Find(daegu, true):\n");
  PrintMap(map);
  printf("Insert(busan) again: %s\n", map.Insert(L"busan", nullptr) ? "added" : "refused");

  DemoHeading("TArray");
  TArray array;  // no block yet; the first Add allocates 11 slots
  size_t slots = 0;
  for (int i = 0; i < 30; ++i) {
    array.Add(&cities[i % 5]);
    // The block comes from the runtime heap, so _msize shows its slots.
    const size_t now = _msize(array.GetData()) / sizeof(void*);
    if (now != slots) {
      printf("Add #%d: block of %u slots\n", i + 1, static_cast<unsigned>(now));
      slots = now;
    }
  }
  printf("size %d; element 17 is %s; first Seoul at index %d\n", array.GetSize(),
         static_cast<City*>(array[17])->name, array.Find(&cities[0]));

  DemoHeading("CriticalSection / CAutoLock");
  CriticalSection lock;
  {
    CAutoLock hold(lock);
    CAutoLock again(lock);  // the holder may enter again
    printf("held twice by this thread; both leave at the end of the scope\n");
  }
  printf("Lock: %d, Unlock: %d\n", lock.Lock(), lock.Unlock());
}

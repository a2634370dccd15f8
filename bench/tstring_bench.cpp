// TString against std::wstring doing the same work, side by side in one
// run: short strings (TString keeps up to 62 characters inline, the
// standard string only 7), one-character appends, and Replace.
#include <korautils.h>

#include <string>
#include <vector>

#include "bench.h"

using TCommon::TString;

namespace {

// A pool of 20-character texts, so the loops do not copy one literal.
std::vector<std::wstring> MakePool() {
  std::vector<std::wstring> pool;
  for (int i = 0; i < 64; ++i) {
    std::wstring s;
    for (int j = 0; j < 20; ++j) s += static_cast<wchar_t>(L'a' + (i + j) % 26);
    pool.push_back(s);
  }
  return pool;
}

void ShortStrings() {
  const std::vector<std::wstring> pool = MakePool();
  const int kCount = 1000000;
  auto tstring = [&] {
    for (int i = 0; i < kCount; ++i) {
      TString built(pool[i & 63].c_str());
      TString copy(built);
      bench::Keep(copy);
    }
  };
  auto wstring = [&] {
    for (int i = 0; i < kCount; ++i) {
      std::wstring built(pool[i & 63].c_str());
      std::wstring copy(built);
      bench::Keep(copy);
    }
  };
  bench::Result r = bench::Compare(tstring, wstring);
  bench::Print("tstring build+copy 1M x 20 chars vs wstring", r.ratio,
               "time ratio (below 1: TString faster)");
}

void CharacterAppends() {
  const int kCount = 100000;
  auto tstring = [&] {
    TString s;
    for (int i = 0; i < kCount; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
    bench::Keep(s);
  };
  auto wstring = [&] {
    std::wstring s;
    for (int i = 0; i < kCount; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
    bench::Keep(s);
  };
  bench::Result r = bench::Compare(tstring, wstring, 5);
  bench::Print("tstring append 100k single chars vs wstring", r.ratio,
               "time ratio (exact growth: one realloc per append)");
}

void Replace() {
  // 100,000 characters with 1,000 occurrences of "<@>" spread evenly.
  std::wstring text;
  for (int i = 0; i < 1000; ++i) {
    text += L"<@>";
    for (int j = 0; j < 97; ++j) text += static_cast<wchar_t>(L'a' + j % 26);
  }
  const wchar_t* find = L"<@>";
  const wchar_t* repl = L"[##]";
  int tCount = 0, wCount = 0;
  auto tstring = [&] {
    TString s(text.c_str());
    tCount = s.Replace(find, repl);
    bench::Keep(s);
  };
  auto wstring = [&] {
    std::wstring s(text);
    const std::wstring f(find), r(repl);
    wCount = 0;
    for (size_t pos = s.find(f); pos != std::wstring::npos; pos = s.find(f, pos + r.size())) {
      s.replace(pos, f.size(), r);
      ++wCount;
    }
    bench::Keep(s);
  };
  bench::Result r = bench::Compare(tstring, wstring, 5);
  if (tCount != 1000 || wCount != 1000) std::printf("replace counts differ: %d %d\n", tCount, wCount);
  bench::Print("tstring Replace 1000 in 100k chars vs wstring loop", r.ratio,
               "time ratio (TString rebuilds the text per occurrence)");
}

}  // namespace

int main() {
  ShortStrings();
  CharacterAppends();
  Replace();
  return 0;
}

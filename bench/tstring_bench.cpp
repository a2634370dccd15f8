// TString against std::wstring doing the same work, side by side in one
// run: short strings (TString keeps up to 62 characters inline, the
// standard string only 7), one-character appends, and Replace at three
// sizes; then the costs docs/strings.md lists, each beside the pattern
// that avoids it.
#include <korautils.h>

#include <cstdio>
#include <cwchar>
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

// The costs a caller meets, each beside the pattern that avoids it.

// One-character appends to a text of `length` characters: each append
// counts the text and reallocates it to its exact new size. Built in a
// std::wstring and assigned once instead.
void AppendCost(int length) {
  auto appends = [&] {
    TString s;
    for (int i = 0; i < length; ++i) s += static_cast<wchar_t>(L'a' + i % 26);
    bench::Keep(s);
  };
  auto once = [&] {
    std::wstring w;
    for (int i = 0; i < length; ++i) w += static_cast<wchar_t>(L'a' + i % 26);
    TString s(w.c_str());
    bench::Keep(s);
  };
  bench::Result r = bench::Compare(appends, once, 5);
  char name[96], meaning[128];
  std::snprintf(name, sizeof name, "cost: += one char up to %d chars", length);
  std::snprintf(meaning, sizeof meaning, "x wstring then one assignment (%.0f ns vs %.0f ns per char)",
                r.secondsA / length * 1e9, r.secondsB / length * 1e9);
  bench::Print(name, r.ratio, meaning);
}

// GetLength() in a loop condition counts the text on every turn.
void LengthInLoopCost(int length) {
  const TString s(std::wstring(static_cast<size_t>(length), L'x').c_str());
  auto inCondition = [&] {
    unsigned sum = 0;
    for (int i = 0; i < s.GetLength(); ++i) sum += s[i];
    bench::Keep(sum);
  };
  auto countedOnce = [&] {
    unsigned sum = 0;
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i) sum += s[i];
    bench::Keep(sum);
  };
  bench::Result r = bench::Compare(inCondition, countedOnce, 5);
  char name[96], meaning[128];
  std::snprintf(name, sizeof name, "cost: GetLength() in the loop, %d chars", length);
  std::snprintf(meaning, sizeof meaning, "x counted once (%.3f ms vs %.3f ms)", r.secondsA * 1e3,
                r.secondsB * 1e3);
  bench::Print(name, r.ratio, meaning);
}

// Splitting `lines` lines of 100 characters with Find + Mid: every Find
// counts the whole text first. Walking the text with wcschr and building
// each line with TString(p, n) reads it once.
void SplitLinesCost(int lines) {
  std::wstring text;
  for (int i = 0; i < lines; ++i) text += std::wstring(99, L'a' + i % 26) + L"\n";
  const TString s(text.c_str());
  int a = 0, b = 0;
  auto findMid = [&] {
    a = 0;
    for (int start = 0, end; (end = s.Find(L'\n', start)) >= 0; start = end + 1) {
      TString line = s.Mid(start, end - start);
      a += line.IsEmpty() ? 0 : 1;
    }
  };
  auto walk = [&] {
    b = 0;
    for (const wchar_t *p = s.GetData(), *end; (end = wcschr(p, L'\n')) != nullptr; p = end + 1) {
      TString line(p, static_cast<int>(end - p));
      b += line.IsEmpty() ? 0 : 1;
    }
  };
  bench::Result r = bench::Compare(findMid, walk, 5);
  if (a != lines || b != lines) std::printf("split counts differ: %d %d\n", a, b);
  char name[96], meaning[128];
  std::snprintf(name, sizeof name, "cost: Find+Mid to split %d lines", lines);
  std::snprintf(meaning, sizeof meaning, "x a wcschr walk (%.2f ms vs %.2f ms)", r.secondsA * 1e3,
                r.secondsB * 1e3);
  bench::Print(name, r.ratio, meaning);
}

// A text of `occurrences` pieces of 100 characters, each beginning with
// "<@>".
std::wstring ReplaceText(int occurrences) {
  std::wstring text;
  text.reserve(static_cast<size_t>(occurrences) * 100);
  for (int i = 0; i < occurrences; ++i) {
    text += L"<@>";
    for (int j = 0; j < 97; ++j) text += static_cast<wchar_t>(L'a' + j % 26);
  }
  return text;
}

// Replace against a one-pass std::wstring loop (copy up to each
// occurrence, then the replacement), both starting from a copy of the
// text, at one occurrence per 100 characters. Returns the seconds Replace
// took per character.
double Replace(int occurrences, int rounds) {
  const std::wstring text = ReplaceText(occurrences);
  const std::wstring find = L"<@>", repl = L"[##]";
  int tCount = 0, wCount = 0;
  auto tstring = [&] {
    TString s(text.c_str());
    tCount = s.Replace(find.c_str(), repl.c_str());
    bench::Keep(s);
  };
  auto wstring = [&] {
    std::wstring s(text);
    std::wstring out;
    wCount = 0;
    size_t from = 0;
    for (size_t pos = s.find(find); pos != std::wstring::npos; pos = s.find(find, from)) {
      out.append(s, from, pos - from);
      out += repl;
      from = pos + find.size();
      ++wCount;
    }
    out.append(s, from, std::wstring::npos);
    s.swap(out);
    bench::Keep(s);
  };
  bench::Result r = bench::Compare(tstring, wstring, rounds);
  if (tCount != occurrences || wCount != occurrences)
    std::printf("replace counts differ: %d %d\n", tCount, wCount);
  char name[96], meaning[128];
  std::snprintf(name, sizeof name, "tstring Replace %d in %d chars vs wstring", occurrences,
                occurrences * 100);
  std::snprintf(meaning, sizeof meaning, "time ratio to a one-pass loop (%.3f ms vs %.3f ms)",
                r.secondsA * 1e3, r.secondsB * 1e3);
  bench::Print(name, r.ratio, meaning);
  return r.secondsA / (static_cast<double>(occurrences) * 100);
}

// Replace's cost per character at three sizes, 100 times apart: a flat
// line is linear cost.
void ReplaceScaling() {
  const double at100k = Replace(1000, 15);
  const double at1m = Replace(10000, 9);
  const double at10m = Replace(100000, 5);
  std::printf("bench %-48s %10.3f  ns per character (x%.2f, x%.2f of 100k)\n",
              "tstring Replace cost per character, 100k/1M/10M", at100k * 1e9, at1m / at100k,
              at10m / at100k);
}

}  // namespace

int main() {
  ShortStrings();
  CharacterAppends();
  ReplaceScaling();
  AppendCost(10000);
  AppendCost(100000);
  LengthInLoopCost(10000);
  LengthInLoopCost(100000);
  SplitLinesCost(1000);
  SplitLinesCost(10000);
  return 0;
}

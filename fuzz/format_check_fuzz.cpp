// The format check on any wide text, under the sanitizers, with the
// properties its callers rely on:
//   - a text without '%' is accepted;
//   - two accepted texts joined are accepted (a conversion never spans the
//     seam once the first text is complete);
//   - an accepted text followed by "%%" or "%d" stays accepted, and
//     followed by a lone '%' is refused (an unfinished conversion).
// The text sits in a block of exactly its size, so a read past the
// terminator is caught.
#include <wchar.h>

#include <vector>

#include "fuzz_util.h"
#include "internal/format_check.h"

using TCommon::internal::FormatAccepted;
using namespace fuzz;

namespace {

bool Accepted(const std::vector<wchar_t>& units) {
  Exact<wchar_t> text(units.size() + 1);
  for (size_t i = 0; i < units.size(); ++i) text.p[i] = units[i];
  text.p[units.size()] = 0;
  return FormatAccepted(text.p);
}

std::vector<wchar_t> Joined(const std::vector<wchar_t>& a, const wchar_t* b) {
  std::vector<wchar_t> t(a);
  while (*b) t.push_back(*b++);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<wchar_t> units;
  bool percent = false;
  for (uint16_t u : Units(data, size)) {
    if (u == 0) break;  // the text ends at its first zero unit
    units.push_back(static_cast<wchar_t>(u));
    percent = percent || u == L'%';
  }
  const bool accepted = Accepted(units);
  if (!percent && !accepted) Fail("format without '%' refused");

  if (accepted) {
    if (!Accepted(Joined(units, L"%%"))) Fail("format + \"%%\" refused");
    if (!Accepted(Joined(units, L"%d"))) Fail("format + \"%d\" refused");
    if (Accepted(Joined(units, L"%"))) Fail("format + lone '%' accepted");
  }

  // Split at a point the input picks; both halves accepted means the whole.
  const size_t cut = units.empty() ? 0 : PickOffset(data, size) * units.size() / 32;
  const std::vector<wchar_t> head(units.begin(), units.begin() + cut);
  const std::vector<wchar_t> tail(units.begin() + cut, units.end());
  if (Accepted(head) && Accepted(tail) && !accepted) Fail("two accepted formats joined refused");
  return 0;
}

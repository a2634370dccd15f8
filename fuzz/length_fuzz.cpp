// Text-length counts and ASCII widening/narrowing of every level on the
// same input, required to agree with the scalar loop and with the plain
// definition.
//
// The counts may read whole aligned blocks past the terminator but never a
// page the text does not touch. Each text is therefore placed against
// inaccessible pages: once starting at every offset 0..63 after the start
// of a page that follows an inaccessible one, once ending (terminator
// included) at every offset 0..63 before the end of a page that precedes
// an inaccessible one. A read across either boundary faults. The bounded
// counts also take the text with no terminator, ending right at such a
// page, with the bound at its end.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_util.h"

using namespace fuzz;

namespace {

const size_t kMaxBytes = 4096;  // longest text tried, in bytes

// Two inaccessible pages around `pages` accessible ones.
struct Fenced {
  Fenced() {
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages = (kMaxBytes + 2 * 64 + page - 1) / page + 1;
    base = static_cast<uint8_t*>(
        mmap(nullptr, (pages + 2) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) abort();
    if (mprotect(base + page, pages * page, PROT_READ | PROT_WRITE) != 0) abort();
  }
  uint8_t* begin() const { return base + page; }
  uint8_t* end() const { return base + page + pages * page; }
  size_t page, pages;
  uint8_t* base;
};

const Fenced& Fence() {
  static const Fenced fence;
  return fence;
}

template <typename Unit>
size_t Expected(const Unit* text, size_t n) {
  size_t i = 0;
  while (i < n && text[i] != 0) ++i;
  return i;
}

// Counts units (n of them, then a terminator) placed at p, at every level.
template <typename Unit, typename Count>
void CountAt(const std::vector<kernels::Level>& levels, uint8_t* p, const Unit* units, size_t n,
             size_t expected, Count count) {
  Unit* text = reinterpret_cast<Unit*>(p);
  if (n) memcpy(text, units, n * sizeof(Unit));
  text[n] = 0;
  for (kernels::Level level : levels)
    Check(count(level, text) == expected, sizeof(Unit) == 1 ? "narrow length" : "wide length",
          level);
}

// The bounded count of n units at p with no terminator after them, bound
// n (the end at an inaccessible page when p is placed so) and n / 2.
template <typename Unit, typename Bounded>
void BoundedAt(const std::vector<kernels::Level>& levels, uint8_t* p, const Unit* units, size_t n,
               size_t expected, Bounded bounded) {
  Unit* text = reinterpret_cast<Unit*>(p);
  if (n) memcpy(text, units, n * sizeof(Unit));
  for (kernels::Level level : levels) {
    for (size_t max : {n, n / 2})
      Check(bounded(level, text, max) == (expected < max ? expected : max),
            sizeof(Unit) == 1 ? "bounded narrow length" : "bounded wide length", level);
  }
}

template <typename Unit, typename Count, typename Bounded>
void Lengths(const std::vector<kernels::Level>& levels, const Unit* units, size_t n, Count count,
             Bounded bounded) {
  const Fenced& fence = Fence();
  const size_t expected = Expected(units, n);
  const size_t bytes = (n + 1) * sizeof(Unit);
  for (size_t offset = 0; offset < 64; offset += sizeof(Unit)) {
    CountAt(levels, fence.begin() + offset, units, n, expected, count);
    CountAt(levels, fence.end() - offset - bytes, units, n, expected, count);
    BoundedAt(levels, fence.end() - offset - n * sizeof(Unit), units, n, expected, bounded);
  }
}

void Widen(const std::vector<kernels::Level>& levels, const char* ascii, size_t n, size_t offset) {
  const Placed<char> in(ascii, n, offset);
  for (kernels::Level level : levels) {
    Exact<uint16_t> out(n);
    kernels::WidenAscii(level, in.p, n, out.p);
    for (size_t i = 0; i < n; ++i)
      Check(out.p[i] == static_cast<uint8_t>(ascii[i]), "widen ascii", level);
  }
}

void Narrow(const std::vector<kernels::Level>& levels, const uint16_t* units, size_t n,
            size_t offset) {
  const Placed<uint16_t> in(units, n, offset);
  bool ascii = true;
  for (size_t i = 0; i < n; ++i) ascii = ascii && units[i] < 0x80;
  for (kernels::Level level : levels) {
    Exact<char> out(n);
    const bool ok = kernels::NarrowAscii(level, in.p, n, out.p);
    Check(ok == ascii, "narrow ascii verdict", level);
    if (!ok) continue;
    for (size_t i = 0; i < n; ++i) Check(out.p[i] == static_cast<char>(units[i]), "narrow ascii", level);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxBytes) return 0;
  const std::vector<kernels::Level> levels = Levels();
  const size_t offset = PickOffset(data, size);

  const char* narrow = reinterpret_cast<const char*>(data);
  Lengths(levels, narrow, size,
          [](kernels::Level level, const char* t) { return kernels::NarrowLength(level, t); },
          [](kernels::Level level, const char* t, size_t max) {
            return kernels::NarrowLength(level, t, max);
          });

  // The wide form reads the input as little-endian 16-bit units.
  std::vector<uint16_t> raw(size / 2);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  Lengths(levels, raw.data(), raw.size(),
          [](kernels::Level level, const uint16_t* t) { return kernels::WideLength(level, t); },
          [](kernels::Level level, const uint16_t* t, size_t max) {
            return kernels::WideLength(level, t, max);
          });

  // Widening takes ASCII only: the input's low seven bits.
  std::vector<char> ascii(size);
  for (size_t i = 0; i < size; ++i) ascii[i] = static_cast<char>(data[i] & 0x7F);
  Widen(levels, ascii.data(), size, offset);

  // Narrowing takes any units; Units() makes ASCII runs with the odd
  // non-ASCII unit likely, raw pairs make them rare.
  const std::vector<uint16_t> units = Units(data, size);
  Narrow(levels, units.data(), units.size(), offset);
  Narrow(levels, raw.data(), raw.size(), offset);
  return 0;
}

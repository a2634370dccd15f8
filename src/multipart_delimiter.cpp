// The delimiter search of multipart bodies and their longer boundary
// (internal/multipart_delimiter.h).
#include "internal/multipart_delimiter.h"

#include <string.h>

#include <new>

namespace TCommon {
namespace internal {

namespace {

bool Push(std::vector<size_t>& v, size_t value) {
  try {
    v.push_back(value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int UpperHexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Fills a Horspool skip table: for each byte value, how far the window may move when that byte is
// under its end. The last byte is left out, so no shift is 0. For "--ab", '-' gives 2, 'a' gives
// 1, and 'b' and absent bytes give 4.
DelimiterScan::DelimiterScan(const unsigned char* delimiter, size_t n)
    : delimiter_(delimiter), m_(n) {
  for (size_t& s : shift_) s = m_;
  for (size_t i = 0; i + 1 < m_; ++i) shift_[delimiter_[i]] = m_ - 1 - i;
}

bool DelimiterScan::Mark(size_t offset) { return Push(marks_, offset); }

bool DelimiterScan::Scan(const unsigned char* body, size_t size) {
  if (m_ == 0 || size < m_) return true;
  const size_t last = size - m_;
  const unsigned char end = delimiter_[m_ - 1];
  size_t i = next_;
  while (i <= last) {
    const unsigned char c = body[i + m_ - 1];
    if (c == end && memcmp(body + i, delimiter_, m_ - 1) == 0) {
      while (ownNext_ < marks_.size() && marks_[ownNext_] < i) ++ownNext_;
      const bool own = ownNext_ < marks_.size() && marks_[ownNext_] == i;
      if (!own && !Push(strays_, i)) return false;
    }
    i += shift_[c];
  }
  // No unseen occurrence starts before i, so a later call on a longer body with the same beginning
  // resumes here.
  next_ = i;
  return true;
}

// Returns 0 when memory runs out; a found number is at least 1.
uint32_t FreeBoundaryNumber(const unsigned char* body, size_t size, const DelimiterScan& scan) {
  // With k strays, some number from 1 to k + 1 is free: only those are
  // looked at.
  const size_t k = scan.strays().size();
  std::vector<unsigned char> taken;
  try {
    taken.assign(k + 2, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (size_t stray : scan.strays()) {
    const size_t at = stray + scan.length();
    if (size - at < kBoundarySuffixLength || body[at] != '-') continue;
    uint64_t n = 0;
    size_t d = 1;
    for (; d < kBoundarySuffixLength; ++d) {
      const int digit = UpperHexDigit(body[at + d]);
      if (digit < 0) break;
      n = n * 16 + static_cast<uint64_t>(digit);
    }
    // Larger numbers cannot affect the choice. With k = 2 and strays numbered 1 and 3, the result
    // is 2.
    if (d == kBoundarySuffixLength && n <= k + 1) taken[static_cast<size_t>(n)] = 1;
  }
  // At most k of the k + 1 candidates are taken, so the search ends inside the vector.
  size_t n = 1;
  while (taken[n]) ++n;
  return static_cast<uint32_t>(n);
}

// The caller provides size plus kBoundarySuffixLength bytes per mark in out, which must not
// overlap body.
void ExtendBoundary(const unsigned char* body, size_t size, const DelimiterScan& scan,
                    const char* suffix, unsigned char* out) {
  size_t from = 0;
  for (size_t mark : scan.marks()) {
    const size_t end = mark + scan.length();  // behind the delimiter
    memcpy(out, body + from, end - from);
    out += end - from;
    memcpy(out, suffix, kBoundarySuffixLength);
    out += kBoundarySuffixLength;
    from = end;
  }
  if (size > from) memcpy(out, body + from, size - from);
}

}  // namespace internal
}  // namespace TCommon

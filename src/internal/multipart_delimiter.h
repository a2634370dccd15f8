// Where a multipart body holds its delimiter ("--" and the boundary), and
// the longer boundary that such a body is sent with. Plain bytes in,
// offsets out; no Windows header, so this unit also builds natively
// (sanitizers, fuzzers).
#ifndef KORAUTILS_INTERNAL_MULTIPART_DELIMITER_H
#define KORAUTILS_INTERNAL_MULTIPART_DELIMITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace TCommon {
namespace internal {

// The suffix of a longer boundary: "-" and eight upper-case hexadecimal
// digits.
const size_t kBoundarySuffixLength = 9;

// Finds every occurrence of the delimiter in a body that grows at its end,
// apart from the delimiter lines its writer marks: a Horspool search that
// goes on from where it stopped each time, so every byte is looked at once,
// right after it was written. Every start where the whole delimiter fits in
// the bytes given is looked at; occurrences may overlap.
class DelimiterScan {
 public:
  // delimiter: n bytes (n >= 1), kept by the caller for the scan's life.
  DelimiterScan(const unsigned char* delimiter, size_t n);

  // A delimiter line of the writer's own begins at offset, at or after the
  // offsets marked before and before the next Scan that reaches it. False
  // when memory runs out.
  bool Mark(size_t offset);
  // Looks at the starts not yet looked at in the first size bytes of body
  // (the same body each time, grown since). False when memory runs out.
  bool Scan(const unsigned char* body, size_t size);

  // Marked offsets, and offsets of the other occurrences (strays), both in
  // increasing order.
  const std::vector<size_t>& marks() const { return marks_; }
  const std::vector<size_t>& strays() const { return strays_; }
  size_t length() const { return m_; }

 private:
  const unsigned char* delimiter_;
  size_t m_;
  size_t shift_[256];
  size_t next_ = 0;     // the next start to look at
  size_t ownNext_ = 0;  // the first mark not behind next_
  std::vector<size_t> marks_;
  std::vector<size_t> strays_;
};

// The number for a longer boundary: the smallest from 1 up such that no
// stray of scan in the size bytes of body is followed by "-" and that
// number in eight upper-case hexadecimal digits. With the boundary so
// extended in every marked line, its delimiter then occurs in the body only
// where the marks are, as long as a delimiter line is preceded and followed
// by bytes that the delimiter does not hold (CR LF) and the delimiter
// occurs in its own line only at its start. 0 when memory runs out.
uint32_t FreeBoundaryNumber(const unsigned char* body, size_t size, const DelimiterScan& scan);

// Writes the body again into out (size + kBoundarySuffixLength bytes per
// mark), with suffix (kBoundarySuffixLength bytes) put behind the delimiter
// at every mark.
void ExtendBoundary(const unsigned char* body, size_t size, const DelimiterScan& scan,
                    const char* suffix, unsigned char* out);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_MULTIPART_DELIMITER_H

// The delimiter search of multipart bodies on bodies laid out as the
// client lays them out (a delimiter line, content, CR LF; the closing
// delimiter), with contents from the input, scanned in chunks of a size
// the input chooses: the strays found are exactly the occurrences a plain
// search finds outside the marked lines, and with the boundary extended by
// the number chosen, the new delimiter occurs exactly at the marks. Each
// body sits in a block of exactly its size.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "internal/multipart_delimiter.h"

using TCommon::internal::DelimiterScan;
using TCommon::internal::ExtendBoundary;
using TCommon::internal::FreeBoundaryNumber;
using TCommon::internal::kBoundarySuffixLength;
using namespace fuzz;

namespace {

const std::string kDelimiter = "----MULTI-PARTS-FORM-DATA-BOUNDARY";

std::vector<size_t> Occurrences(const unsigned char* body, size_t size, const std::string& what) {
  std::vector<size_t> at;
  for (size_t i = 0; i + what.size() <= size; ++i)
    if (memcmp(body + i, what.data(), what.size()) == 0) at.push_back(i);
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  // Content bytes: 0xFD stands for the delimiter, 0xFC and 0xFB for the
  // suffixes of the first two longer boundaries, 0xFE ends a part.
  std::string body;
  std::vector<size_t> marks;
  std::string part;
  const auto line = [&](const char* end) {
    marks.push_back(body.size());
    body += kDelimiter + end;
  };
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0xFE) {
      line("\r\n");
      body += part + "\r\n";
      part.clear();
    } else if (data[i] == 0xFD) {
      part += kDelimiter;
    } else if (data[i] == 0xFC) {
      part += "-00000001";
    } else if (data[i] == 0xFB) {
      part += "-00000002";
    } else {
      part += static_cast<char>(data[i]);
    }
  }
  line("--\r\n");

  Exact<unsigned char> b(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  DelimiterScan scan(reinterpret_cast<const unsigned char*>(kDelimiter.data()), kDelimiter.size());
  // Marks come before the scan reaches them, as the writer makes them.
  size_t nextMark = 0;
  for (size_t written = 0; written < body.size();) {
    written = written + chunk < body.size() ? written + chunk : body.size();
    while (nextMark < marks.size() && marks[nextMark] < written)
      if (!scan.Mark(marks[nextMark++])) Fail("mark");
    if (!scan.Scan(b.p, written)) Fail("scan");
  }
  if (scan.marks() != marks) Fail("marks kept");

  std::vector<size_t> strays;
  size_t m = 0;
  for (size_t at : Occurrences(b.p, b.size, kDelimiter)) {
    while (m < marks.size() && marks[m] < at) ++m;
    if (m < marks.size() && marks[m] == at) continue;
    strays.push_back(at);
  }
  if (scan.strays() != strays) Fail("strays");

  const uint32_t n = FreeBoundaryNumber(b.p, b.size, scan);
  if (n == 0) Fail("no number");
  char suffix[kBoundarySuffixLength + 1];
  snprintf(suffix, sizeof(suffix), "-%08X", static_cast<unsigned>(n));
  Exact<unsigned char> extended(b.size + kBoundarySuffixLength * marks.size());
  ExtendBoundary(b.p, b.size, scan, suffix, extended.p);
  const std::vector<size_t> found = Occurrences(extended.p, extended.size, kDelimiter + suffix);
  if (found.size() != marks.size()) Fail("longer delimiter outside its lines");
  for (size_t k = 0; k < marks.size(); ++k)
    if (found[k] != marks[k] + k * kBoundarySuffixLength) Fail("longer delimiter moved");
  return 0;
}

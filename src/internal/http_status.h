// The status code and the Content-Length of a raw HTTP response header.
// Windows-free, so it also builds natively.
#ifndef KORAUTILS_INTERNAL_HTTP_STATUS_H
#define KORAUTILS_INTERNAL_HTTP_STATUS_H

#include <stddef.h>
#include <stdint.h>

namespace TCommon {
namespace internal {

// The status code of header's first line when that line is a status line:
// "HTTP/", a version without blanks, one or more blanks, and exactly three
// decimal digits followed by a blank, CR, LF or the end of the text
// ("HTTP/1.1 404 Not Found" gives 404). Otherwise 0, also for a null
// header. Reads header no further than the status code.
int StatusCodeOf(const wchar_t* header);

enum LengthField { kLengthNone, kLengthValid, kLengthInvalid };

// The Content-Length of a raw header (lines after the first, CR LF or LF
// ended; the field name in any letter case, blanks around the value
// ignored): kLengthValid with *length the value, an unsigned 64-bit
// decimal, when every such field holds the same such value; kLengthInvalid
// when one is empty, holds anything but digits (a sign, a letter, a
// comma), passes 64 bits, or differs from another; kLengthNone (*length 0)
// when there is none or header is null.
LengthField ContentLengthOf(const wchar_t* header, uint64_t* length);

// "Content-Length: " with length in decimal (all 64 bits, never signed)
// and CR LF, zero-terminated, into out (cap units); its length, or 0 (out
// "" when cap > 0) when it does not fit.
size_t ContentLengthLine(uint64_t length, wchar_t* out, size_t cap);

// False when a line after the status line that is not blank is not
// "name: value" (no ':', or an empty name): what remains of a header cut in
// the middle of a line. False for null.
bool HeaderLinesWellFormed(const wchar_t* header);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_HTTP_STATUS_H

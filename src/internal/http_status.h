// The status code of a raw HTTP response header. Windows-free, so it also
// builds natively.
#ifndef KORAUTILS_INTERNAL_HTTP_STATUS_H
#define KORAUTILS_INTERNAL_HTTP_STATUS_H

namespace TCommon {
namespace internal {

// The status code of header's first line when that line is a status line:
// "HTTP/", a version without blanks, one or more blanks, and exactly three
// decimal digits followed by a blank, CR, LF or the end of the text
// ("HTTP/1.1 404 Not Found" gives 404). Otherwise 0, also for a null
// header. Reads header no further than the status code.
int StatusCodeOf(const wchar_t* header);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_HTTP_STATUS_H

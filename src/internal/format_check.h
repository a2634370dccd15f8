// The check every formatting entry point of the library applies to a
// caller's wide format before the Microsoft runtime sees it. It needs no
// Windows header, so it also builds natively (where wchar_t is 32 bits).
#ifndef KORAUTILS_INTERNAL_FORMAT_CHECK_H
#define KORAUTILS_INTERNAL_FORMAT_CHECK_H

namespace TCommon {
namespace internal {

// True when every conversion of fmt is complete and one the Microsoft
// runtime's wide printf family defines:
//   %[flags -+ #0][width][.precision][size h ll l L w I I32 I64]type
// with type one of c C d i o u x X e E f g G a A p s S Z, or "%%". Refused:
// %n (it writes through a pointer argument), an unfinished conversion at the
// end of fmt, an unknown type character, a width or precision beyond INT_MAX,
// and the C99 sizes hh, j, z and t, which the system's msvcrt.dll does not
// read (it would leave their argument unread, so that a later %s takes it for
// a pointer). Depending on its version the runtime prints such conversions in
// a way of its own or stops at its invalid-parameter handler; refusing them
// keeps the result the same everywhere. fmt must not be null; it is only read.
bool FormatAccepted(const wchar_t* fmt);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_FORMAT_CHECK_H

// Where each part of a URL lies in its text: the splitting behind
// GenericHTTPClient::_ParseURL and Request. Plain wide text in, offsets
// out; no Windows header, so this unit also builds natively (sanitizers,
// fuzzers), where wchar_t is 32 bits wide and the result is the same.
#ifndef KORAUTILS_INTERNAL_URL_SPLIT_H
#define KORAUTILS_INTERNAL_URL_SPLIT_H

#include <stddef.h>

namespace TCommon {
namespace internal {

// Offsets and lengths in units of the URL text. Every span lies inside the
// text: start + length never exceeds its length.
struct UrlSpans {
  size_t schemeLen;  // 0 with hasScheme false: "http" is used
  bool hasScheme;
  size_t hostStart, hostLen;
  bool hasPort;
  size_t portStart, portLen;
  size_t pathStart, pathLen;
};

// Splits the zero-terminated url (not null). The first ':' of the whole
// text decides: when the character after it is '/', the text before it is
// the scheme and the host part starts three characters after it (never
// past the terminator). The host part runs to the first '/' after its
// start; a ':' inside it starts the port text, which runs to the end of
// the host part. The path is the rest of the text from that '/' on (empty
// when there is none). Reads nothing past the terminator; allocates
// nothing and cannot fail.
UrlSpans SplitUrl(const wchar_t* url);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_URL_SPLIT_H

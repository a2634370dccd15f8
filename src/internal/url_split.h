// URL text for the HTTP client: where each part of a URL lies in its text
// (the splitting behind GenericHTTPClient::_ParseURL and Request), the
// checks a URL passes before it is requested, scheme names, and a
// redirect's target. Plain wide text in, offsets out; no Windows header, so this unit also builds natively (sanitizers,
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

// A character that may not stand in a URL sent on a request line: below
// 0x20 (CR, LF, tab and the other controls) or DEL (0x7F).
bool IsControl(wchar_t c);

// Why a URL cannot be requested, or kUrlOk.
enum UrlProblem {
  kUrlOk,
  kUrlControl,      // a character for which IsControl holds, anywhere
  kUrlAuthorityAt,  // an '@' in the authority (before the first '/', '?' or '#')
  kUrlTooLong,      // a scheme, host, port text or path of partLimit units or more
};
UrlProblem CheckUrl(const wchar_t* url, size_t partLimit);

// The length of the scheme that text starts with: a letter, then letters,
// digits, '+', '-' and '.', followed by ':'. 0 when text does not start so.
size_t SchemeLength(const wchar_t* text);

// True when the n units at scheme spell name (lower-case ASCII) in any
// letter case.
bool SchemeIs(const wchar_t* scheme, size_t n, const char* name);

// The URL that a redirect's Location value leads to, seen from base, the
// URL of the request that was redirected (both zero-terminated, not null):
// an absolute URL ("scheme://...") as it stands; "//host/..." with base's
// scheme; "/path" on base's scheme, host and port; "?query" on base's
// path; any other text relative to the folder of base's path. The path of
// the result has its "." and ".." segments resolved, and a fragment
// ("#...") is dropped: it is never sent. Writes the zero-terminated result
// into out (cap units) and returns its length; 0 (out "" when cap > 0)
// when location is empty or the result does not fit.
size_t ResolveLocation(const wchar_t* base, const wchar_t* location, wchar_t* out, size_t cap);

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_URL_SPLIT_H

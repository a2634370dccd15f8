// Internals shared by the HTTP client's sources: the argument list behind
// the opaque PostArgumentList, and small text helpers.
#ifndef KORAUTILS_INTERNAL_HTTPCLIENT_INTERNAL_H
#define KORAUTILS_INTERNAL_HTTPCLIENT_INTERNAL_H

#include "korautils/httpclient.h"

#include <vector>

namespace TCommon {

// The ordered records of one client. Copies of the list copy every record
// (name text, value bytes, type); nothing is shared between two lists.
struct PostArgumentList {
  std::vector<GenericHTTPClient::PostArgument> items;
};

namespace internal {

// The wide text held in a text or file record's value: the characters up
// to the first zero unit, never read past the value's bytes.
TString ValueText(const TBuffer& value);

// The open flags of every POST request: NO_CACHE_WRITE | KEEP_CONNECTION |
// FORMS_SUBMIT.
constexpr unsigned long kPostFlags = 0x04400040;

// The boundary of every multipart body the client sends (32 characters),
// unless a part holds its delimiter ("--" and the boundary): that body gets
// a longer one (httpclient_multipart.cpp).
constexpr wchar_t kMultipartBoundary[] = L"--MULTI-PARTS-FORM-DATA-BOUNDARY";

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_HTTPCLIENT_INTERNAL_H

// Internals shared by the HTTP client's sources: the argument list behind
// the opaque PostArgumentList, the parts of a URL and the body of a
// request as the request's steps share them, and small text helpers.
#ifndef KORAUTILS_INTERNAL_HTTPCLIENT_INTERNAL_H
#define KORAUTILS_INTERNAL_HTTPCLIENT_INTERNAL_H

#include "internal/multipart_body.h"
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

// The boundary of every multipart body the client sends (32 characters),
// unless a part holds its delimiter ("--" and the boundary): that body gets
// a longer one (httpclient_multipart.cpp).
constexpr wchar_t kMultipartBoundary[] = L"--MULTI-PARTS-FORM-DATA-BOUNDARY";

// URL parts are held in buffers of this many wide characters.
const size_t kUrlPartCapacity = 1024;

// One URL split into the parts a request is made of; _ParseURL, Request
// and each redirect hop fill it the same way (see _ParseURL).
struct UrlParts {
  wchar_t scheme[kUrlPartCapacity];
  wchar_t host[kUrlPartCapacity];
  wchar_t path[kUrlPartCapacity];
  unsigned long port;  // as the URL gives it; its low 16 bits are connected to
  bool secure;         // the scheme is "https" in any letter case
};

// What every hop of one request sends: nothing (a GET), the URL-encoded
// body or the multipart body, built once before anything is opened.
struct RequestBody {
  int kind = GenericHTTPClient::RequestMethodGet;
  TBuffer form;
  MultipartBody multipart;
};

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_HTTPCLIENT_INTERNAL_H

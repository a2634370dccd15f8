// The multipart body of one request, prepared before anything is opened:
// the local-heap block, its length and the Content-Type header line that
// names its boundary. Built by GenericHTTPClient::PrepareMultipart
// (httpclient_multipart.cpp) and sent by the request's send step
// (httpclient.cpp).
#ifndef KORAUTILS_INTERNAL_MULTIPART_BODY_H
#define KORAUTILS_INTERNAL_MULTIPART_BODY_H

#include "internal/unique_handle.h"
#include "korautils/tstring.h"

namespace TCommon {
namespace internal {

struct MultipartBody {
  UniqueLocal block;          // the body; null when it could not be built
  unsigned long length = 0;   // bytes of the body
  TString contentType;        // "Content-Type: multipart/form-data; boundary=...\r\n"
  unsigned long error = 0;    // when block is null: a file's system code, or
                              // ERROR_NOT_ENOUGH_MEMORY
};

}  // namespace internal
}  // namespace TCommon

#endif  // KORAUTILS_INTERNAL_MULTIPART_BODY_H

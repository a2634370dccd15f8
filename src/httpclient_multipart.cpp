// GenericHTTPClient: the multipart/form-data body, its request, and the
// media-type lookup in the registry.
//
// A body is laid out once by EmitBody, over two outputs: a Measure that
// counts its bytes (and opens and sizes each file), then a Writer that puts
// them into one local-heap block of that exact size, reading each file
// straight into place through the handle the Measure opened. The Writer
// looks for the delimiter ("--" and the boundary) in everything it writes
// apart from its own delimiter lines; when a part holds it, the body is
// sent with a longer boundary that occurs nowhere in it
// (internal/multipart_delimiter.h).
#include "korautils/httpclient.h"

#include "internal/byte_sink.h"
#include "internal/httpclient_internal.h"
#include "internal/multipart_body.h"
#include "internal/multipart_delimiter.h"
#include "internal/unique_handle.h"
#include "internal/win.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace TCommon {

namespace {

using internal::ByteSink;
using internal::DelimiterScan;
using internal::LocalByteSink;
using internal::kBoundarySuffixLength;
using internal::UniqueKernelHandle;
using internal::UniqueRegKey;

const wchar_t kContentTypeLine[] = L"Content-Type: multipart/form-data; boundary=";
const wchar_t kDefaultMediaType[] = L"application/octet-stream";
// Both the sizing and the reading of an upload go through this one open.
const DWORD kFileOpenFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
// A file that grew after its size was read gives the rest of the piece of
// this size that its size ends in, and no more.
const DWORD kFilePiece = 1024;
// File bytes are read (and looked through for the delimiter) this much at
// a time, while they are still in the cache.
const DWORD kReadPiece = 1u << 20;
const uint64_t kBodyLimit = 0xFFFFFFFFu;  // the length goes out as 32 bits
const size_t kContentTypeCapacity = 1024;  // wide characters

// The texts of the part lines.
const char kDisposition[] = "Content-Disposition: form-data; name=\"";
const char kFileName[] = "\"; filename=\"";
const char kMediaType[] = "\"\r\nContent-Type: ";
const char kTextHeaderEnd[] = "\"\r\n\r\n";
const char kCrLf[] = "\r\n";
const char kHeaderEnd[] = "\r\n\r\n";
const char kHyphens[] = "--";
const char kClosingEnd[] = "--\r\n";

// One buffer per thread: a result stays valid until this thread's next call.
thread_local wchar_t t_contentType[kContentTypeCapacity];

const wchar_t* MediaType(const wchar_t* path) {
  wchar_t* buf = t_contentType;
  if (!path) path = L"";
  const wchar_t* key = path;
  for (size_t i = wcslen(path); i-- > 1;) {
    if (path[i] == L'.') {
      key = path + i;
      break;
    }
  }
  UniqueRegKey hkey;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, hkey.put()) != ERROR_SUCCESS)
    hkey.release();  // what a failed open leaves in the slot is not a key
  bool found = false;
  if (hkey) {
    // The query may fill 1024 bytes, half the buffer: the zeroed rest
    // terminates a value stored without its terminator.
    memset(buf, 0, kContentTypeCapacity * sizeof(wchar_t));
    DWORD size = 1024;
    found = ::RegQueryValueExW(hkey.get(), L"Content Type", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(buf), &size) == ERROR_SUCCESS;
  }
  if (!found) wcscpy(buf, kDefaultMediaType);
  return buf;
}

// A run of wide text, not necessarily terminated.
struct Span {
  const wchar_t* p;
  size_t n;
};
Span Text(const wchar_t* s) { return {s ? s : L"", s ? wcslen(s) : 0}; }

// Characters that would end a quoted name or its line: sent as %22, %0D
// and %0A, as browsers send them.
const char* Escape(wchar_t c) {
  switch (c) {
    case L'"': return "%22";
    case L'\r': return "%0D";
    case L'\n': return "%0A";
    default: return nullptr;
  }
}

// UTF-8 bytes of a span; UINT64_MAX when the conversion fails (no body is
// built then).
uint64_t Utf8Size(Span s) {
  if (s.n == 0) return 0;
  if (s.n > 0x7FFFFFFF) return UINT64_MAX;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.p, static_cast<int>(s.n), nullptr, 0,
                                      nullptr, nullptr);
  return n > 0 ? static_cast<uint64_t>(n) : UINT64_MAX;
}

// The value of a text or file record as a span: its characters up to the
// first zero unit, never past the value's bytes.
Span ValueSpan(const TBuffer& value) {
  const wchar_t* p = reinterpret_cast<const wchar_t*>(value.GetData());
  return {p ? p : L"", p ? wcsnlen(p, value.GetLength() / sizeof(wchar_t)) : 0};
}

// True when a copy holds all n characters it was made from: a copy whose
// memory was refused comes out empty, and a part built from it would send
// a wrong path as if it were right.
bool Whole(const TString& copy, size_t n) { return static_cast<size_t>(copy.GetLength()) == n; }

// What the Measure learns of a file or binary part for the Writer: its
// media type (looked up once) and, for a file, the open upload and its size.
struct PartFacts {
  TString mediaType;
  UniqueKernelHandle file;
  DWORD size = 0;
};

// The layout of a body, once for every output: the parts of the argument
// list in order, then the closing delimiter. Out takes Delimiter(),
// Closing(), Bytes(p, n), Utf8(span), Escaped(span), Media(path), File(path)
// and tells ok(); it stops at its first failure.
template <typename Out>
void EmitBody(std::vector<GenericHTTPClient::PostArgument>& items, Out& out) {
  for (GenericHTTPClient::PostArgument& rec : items) {
    if (!out.ok()) return;
    const Span name = Text(rec.name.GetData());
    if (rec.type == GenericHTTPClient::TypePostArgumentText) {
      out.Delimiter();
      out.Bytes(kDisposition, sizeof(kDisposition) - 1);
      out.Escaped(name);
      out.Bytes(kTextHeaderEnd, sizeof(kTextHeaderEnd) - 1);
      out.Utf8(ValueSpan(rec.value));
      out.Bytes(kCrLf, 2);
      continue;
    }
    Span field, fileName;
    const wchar_t* mediaKey;  // the text the media type is looked up by
    TString path;
    if (rec.type == GenericHTTPClient::TypePostArgumentFile) {
      const Span value = ValueSpan(rec.value);
      path = internal::ValueText(rec.value);
      if (!Whole(path, value.n)) return out.Fail(0);
      field = name;
      fileName = Text(::PathFindFileNameW(path.GetData()));
      mediaKey = path.GetData();
    } else if (rec.type == GenericHTTPClient::TypePostArgumentBinary) {
      // Field and file name on either side of the first '&'; without one,
      // the whole name is the file name and its extension the field.
      const wchar_t* amp = wcschr(name.p, L'&');
      if (amp) {
        field = {name.p, static_cast<size_t>(amp - name.p)};
        fileName = Text(amp + 1);
      } else {
        const wchar_t* ext = ::PathFindExtensionW(name.p);
        field = Text(*ext == L'.' ? ext + 1 : ext);
        fileName = name;
      }
      mediaKey = fileName.p;
    } else {
      continue;  // a record of no known type adds no part
    }
    out.Delimiter();
    out.Bytes(kDisposition, sizeof(kDisposition) - 1);
    out.Escaped(field);
    out.Bytes(kFileName, sizeof(kFileName) - 1);
    out.Escaped(fileName);
    out.Bytes(kMediaType, sizeof(kMediaType) - 1);
    out.Media(mediaKey);
    out.Bytes(kHeaderEnd, sizeof(kHeaderEnd) - 1);
    if (rec.type == GenericHTTPClient::TypePostArgumentFile)
      out.File(path.GetData());
    else
      out.Bytes(rec.value.GetData(), rec.value.GetLength());
    out.Bytes(kCrLf, 2);
  }
  if (out.ok()) out.Closing();
}

// Counts the bytes of a body. With facts, keeps the facts of each file or
// binary part (in list order) for the Writer, each upload open; without,
// closes each upload after its size is read.
class Measure {
 public:
  Measure(const wchar_t* boundary, std::vector<PartFacts>* facts)
      : boundary_(Text(boundary)), facts_(facts) {}

  bool ok() const { return ok_; }
  void Fail(unsigned long error) {
    if (ok_) error_ = error;
    ok_ = false;
  }
  // The body's length when ok(); else 0 with error() the reason (a file's
  // code, or 0 when memory ran out or the body would pass 4 GiB).
  uint64_t length() const { return ok_ ? total_ : 0; }
  unsigned long error() const { return error_; }

  void Delimiter() {
    Add(sizeof(kHyphens) - 1);
    Add(Utf8Size(boundary_));
    Add(sizeof(kCrLf) - 1);
  }
  void Closing() { Add(sizeof(kHyphens) - 1 + boundary_.n + sizeof(kClosingEnd) - 1); }
  void Bytes(const void*, size_t n) { Add(n); }
  void Utf8(Span s) { Add(Utf8Size(s)); }
  void Escaped(Span s) {
    uint64_t extra = 0;
    for (size_t i = 0; i < s.n; ++i)
      if (Escape(s.p[i])) extra += 2;
    Add(Utf8Size(s));
    Add(extra);
  }
  // Every file or binary part names its media type, before its content.
  void Media(const wchar_t* key) {
    const Span type = Text(MediaType(key));
    Add(Utf8Size(type));
    if (!facts_ || !ok_) return;
    facts_->emplace_back();  // room was reserved for every record
    facts_->back().mediaType = type.p;
    if (!Whole(facts_->back().mediaType, type.n)) Fail(0);
  }
  void File(const wchar_t* path) {
    UniqueKernelHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, kFileOpenFlags, nullptr));
    if (!file) return Fail(FileCode(::GetLastError()));
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    const DWORD size = ::GetFileSize(file.get(), &high);
    if (size == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
      return Fail(FileCode(::GetLastError()));
    if (high) return Fail(ERROR_FILE_TOO_LARGE);  // no body holds it
    Add(size);
    if (facts_ && ok_) {
      facts_->back().file = std::move(file);
      facts_->back().size = size;
    }
  }

 private:
  static unsigned long FileCode(DWORD code) { return code ? code : ERROR_READ_FAULT; }
  void Add(uint64_t n) {
    if (n > kBodyLimit || total_ + n > kBodyLimit) Fail(0);
    else total_ += n;
  }

  Span boundary_;
  std::vector<PartFacts>* facts_;
  uint64_t total_ = 0;
  unsigned long error_ = 0;
  bool ok_ = true;
};

// Writes a body into a block of the size the Measure found.
class Writer {
 public:
  Writer(const wchar_t* boundary, const ByteSink& pattern, std::vector<PartFacts>& facts)
      : boundary_(Text(boundary)),
        sink_(kBodyLimit),
        scan_(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size()),
        facts_(facts) {}

  bool Start(uint64_t length) {
    return ok_ = sink_.ReserveExact(static_cast<size_t>(length));
  }
  bool ok() const { return ok_; }
  void Fail(unsigned long error) {
    if (ok_) error_ = error;
    ok_ = false;
  }
  unsigned long error() const { return error_; }
  LocalByteSink& sink() { return sink_; }
  const DelimiterScan& scan() const { return scan_; }

  void Delimiter() {
    if (!ok_ || !scan_.Mark(sink_.size())) return Fail(0);
    Bytes(kHyphens, sizeof(kHyphens) - 1);
    Utf8(boundary_);
    Bytes(kCrLf, sizeof(kCrLf) - 1);
  }
  // The closing delimiter writes the boundary's characters as single bytes.
  void Closing() {
    if (!ok_ || !scan_.Mark(sink_.size())) return Fail(0);
    Bytes(kHyphens, sizeof(kHyphens) - 1);
    char* p = sink_.Extend(boundary_.n);
    if (!p) return Fail(0);
    for (size_t i = 0; i < boundary_.n; ++i) p[i] = static_cast<char>(boundary_.p[i]);
    sink_.Commit(boundary_.n);
    Bytes(kClosingEnd, sizeof(kClosingEnd) - 1);
  }
  void Bytes(const void* p, size_t n) {
    if (ok_ && !sink_.Append(p, n)) Fail(0);
    Scanned();
  }
  void Utf8(Span s) {
    if (!ok_ || s.n == 0) return;
    const uint64_t n = Utf8Size(s);
    char* p = n <= kBodyLimit ? sink_.Extend(static_cast<size_t>(n)) : nullptr;
    if (!p || ::WideCharToMultiByte(CP_UTF8, 0, s.p, static_cast<int>(s.n), p, static_cast<int>(n),
                                    nullptr, nullptr) != static_cast<int>(n))
      return Fail(0);
    sink_.Commit(static_cast<size_t>(n));
    Scanned();
  }
  void Escaped(Span s) {
    size_t run = 0;
    for (size_t i = 0; i < s.n && ok_; ++i) {
      const char* code = Escape(s.p[i]);
      if (!code) continue;
      Utf8({s.p + run, i - run});
      Bytes(code, 3);
      run = i + 1;
    }
    Utf8({s.p + run, s.n - run});
  }
  // The media type the Measure looked up; the part's facts from here on.
  void Media(const wchar_t*) {
    if (!ok_) return;
    const TString& type = facts_[part_++].mediaType;
    Utf8({type.GetData(), static_cast<size_t>(type.GetLength())});
  }
  // The next upload, read through the handle the Measure opened: its size
  // in pieces straight into the block, then the rest of the piece of
  // kFilePiece bytes its size ends in, should the file have grown.
  void File(const wchar_t*) {
    if (!ok_) return;
    PartFacts& f = facts_[part_ - 1];
    DWORD copied = 0;
    while (copied < f.size) {
      const DWORD want = std::min(kReadPiece, f.size - copied);
      char* p = sink_.Extend(want);
      if (!p) return Fail(0);
      DWORD got = 0;
      if (!::ReadFile(f.file.get(), p, want, &got, nullptr)) return Fail(FileCode(::GetLastError()));
      if (got == 0) break;
      sink_.Commit(got);
      copied += got;
      Scanned();
    }
    // The end came before the size read (the file shrank meanwhile).
    if (copied < f.size) return Fail(ERROR_HANDLE_EOF);
    char more[kFilePiece];
    DWORD got = 0;
    if (!::ReadFile(f.file.get(), more, kFilePiece - f.size % kFilePiece, &got, nullptr))
      return Fail(FileCode(::GetLastError()));
    Bytes(more, got);
    f.file.reset();
  }

 private:
  static unsigned long FileCode(DWORD code) { return code ? code : ERROR_READ_FAULT; }
  void Scanned() {
    if (ok_ && !scan_.Scan(reinterpret_cast<const unsigned char*>(sink_.data()), sink_.size()))
      Fail(0);
  }

  Span boundary_;
  LocalByteSink sink_;
  DelimiterScan scan_;
  std::vector<PartFacts>& facts_;
  size_t part_ = 0;  // facts of the parts begun
  unsigned long error_ = 0;
  bool ok_ = true;
};

// "--" and the boundary in UTF-8: how every delimiter line begins.
bool DelimiterOf(const wchar_t* boundary, ByteSink& out) {
  out.Append(kHyphens, sizeof(kHyphens) - 1);
  if (boundary && *boundary && !out.AppendUtf8(boundary)) out.Fail();
  return out.ok();
}

// The body of items with boundary. When a part holds the delimiter:
// extend false gives no body (error ERROR_INVALID_DATA); extend true sends
// it with the boundary followed by "-" and eight hexadecimal digits,
// written into suffix (kBoundarySuffixLength characters and a terminator).
struct Built {
  internal::UniqueLocal block;
  size_t length = 0;
  unsigned long error = 0;  // with no block: a file's code, ERROR_INVALID_DATA, or 0 (memory)
  char suffix[kBoundarySuffixLength + 1] = {0};
};

void BuildBody(std::vector<GenericHTTPClient::PostArgument>* items, const wchar_t* boundary,
               bool extend, Built& built) {
  if (!boundary) boundary = L"";
  std::vector<GenericHTTPClient::PostArgument> none;
  std::vector<GenericHTTPClient::PostArgument>& list = items ? *items : none;
  std::vector<PartFacts> facts;
  try {
    facts.reserve(list.size());
  } catch (...) {
    return;  // memory
  }
  Measure measure(boundary, &facts);
  EmitBody(list, measure);
  if (!measure.ok()) {
    built.error = measure.error();
    return;
  }
  ByteSink pattern;
  if (!DelimiterOf(boundary, pattern)) return;
  Writer writer(boundary, pattern, facts);
  if (writer.Start(measure.length())) EmitBody(list, writer);
  if (!writer.ok()) {
    built.error = writer.error();
    return;
  }
  LocalByteSink& sink = writer.sink();
  sink.Trim();  // a part that came out shorter than measured
  const unsigned char* body = reinterpret_cast<const unsigned char*>(sink.data());
  const DelimiterScan& scan = writer.scan();
  if (scan.strays().empty()) {
    built.length = sink.size();
    built.block.reset(sink.Release());
    return;
  }
  if (!extend) {
    built.error = ERROR_INVALID_DATA;
    return;
  }
  const uint32_t n = internal::FreeBoundaryNumber(body, sink.size(), scan);
  if (n == 0) return;
  snprintf(built.suffix, sizeof(built.suffix), "-%08X", static_cast<unsigned>(n));
  const uint64_t length = sink.size() + uint64_t{kBoundarySuffixLength} * scan.marks().size();
  LocalByteSink again(kBodyLimit);
  char* out = length <= kBodyLimit && again.ReserveExact(static_cast<size_t>(length))
                  ? again.Extend(static_cast<size_t>(length))
                  : nullptr;
  if (!out) return;
  internal::ExtendBoundary(body, sink.size(), scan, built.suffix,
                           reinterpret_cast<unsigned char*>(out));
  again.Commit(static_cast<size_t>(length));
  built.length = again.size();
  built.block.reset(again.Release());
}

}  // namespace

// --- Body ---------------------------------------------------------------------

unsigned long GenericHTTPClient::AllocMultiPartsFormData(unsigned char*& data,
                                                         const wchar_t* boundary) {
  unsigned long error = 0;
  const unsigned long length = BuildMultipart(data, boundary, error);
  if (error) {
    m_dwError = error;
    FormatInternetErrorInfo();
  }
  return length;
}

unsigned long GenericHTTPClient::BuildMultipart(unsigned char*& data, const wchar_t* boundary,
                                                unsigned long& error) {
  FreeMultiPartsFormData(data);
  Built built;
  BuildBody(m_pArguments ? &m_pArguments->items : nullptr, boundary, false, built);
  error = built.error;
  data = static_cast<unsigned char*>(built.block.release());
  return static_cast<unsigned long>(built.length);
}

void GenericHTTPClient::PrepareMultipart(internal::MultipartBody& body) {
  Built built;
  BuildBody(m_pArguments ? &m_pArguments->items : nullptr, internal::kMultipartBoundary, true,
            built);
  // The Content-Type line names the boundary the body was built with.
  wchar_t suffix[kBoundarySuffixLength + 1] = {0};
  for (size_t i = 0; built.suffix[i]; ++i) suffix[i] = static_cast<wchar_t>(built.suffix[i]);
  body.contentType = kContentTypeLine;
  body.contentType += internal::kMultipartBoundary;
  body.contentType += suffix;
  body.contentType += L"\r\n";
  const size_t lineLength = wcslen(kContentTypeLine) + wcslen(internal::kMultipartBoundary) +
                            wcslen(suffix) + 2;
  if (static_cast<size_t>(body.contentType.GetLength()) != lineLength) built.block.reset();
  body.block.reset(built.block.release());
  body.length = body.block ? static_cast<unsigned long>(built.length) : 0;
  body.error = body.block ? 0 : built.error ? built.error : ERROR_NOT_ENOUGH_MEMORY;
}

void GenericHTTPClient::FreeMultiPartsFormData(unsigned char*& data) {
  if (data) {
    ::LocalFree(data);
    data = nullptr;
  }
}

unsigned long GenericHTTPClient::GetMultiPartsFormDataLength() {
  std::vector<PostArgument> none;
  Measure measure(internal::kMultipartBoundary, nullptr);
  EmitBody(m_pArguments ? m_pArguments->items : none, measure);
  return static_cast<unsigned long>(measure.length());
}

// --- Media types ----------------------------------------------------------------

const wchar_t* GenericHTTPClient::GetContentType(const wchar_t* path) { return MediaType(path); }

}  // namespace TCommon

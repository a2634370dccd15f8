// GenericHTTPClient: the multipart/form-data body, its request, and the
// media-type lookup in the registry.
#include "korautils/httpclient.h"

#include "internal/httpclient_internal.h"
#include "internal/multipart_body.h"
#include "internal/unique_handle.h"
#include "internal/win.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

namespace TCommon {

namespace {

using internal::UniqueKernelHandle;
using internal::UniqueLocal;
using internal::UniqueRegKey;

const wchar_t kMultipartContentType[] =
    L"Content-Type: multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n";  // 78
const wchar_t kDefaultMediaType[] = L"application/octet-stream";

const DWORD kTextEstimate = 8192;
const DWORD kPartSlack = 6144;
const DWORD kFilePiece = 1024;
const size_t kContentTypeCapacity = 1024;  // wide characters

// One buffer per thread: a result stays valid until this thread's next call.
thread_local wchar_t t_contentType[kContentTypeCapacity];

// Bytes that make up a part's header lines, gathered before the part buffer
// is sized. ok turns false when memory runs out.
class Bytes {
 public:
  void Add(const char* p, size_t n) {
    if (!ok_ || n == 0) return;
    if (n > 0xFFFFFFFFu - buf_.GetLength() ||
        !buf_.Append(reinterpret_cast<const unsigned char*>(p), static_cast<unsigned long>(n)))
      ok_ = false;
  }
  void Add(const char* s) { Add(s, strlen(s)); }
  // A wide text in UTF-8, without its terminator; nothing for an empty text.
  void AddUtf8(const wchar_t* s) {
    if (!s || !*s) return;
    TString t(s);
    const char* u = t.GetUTF8();
    if (!u) {
      ok_ = false;
      return;
    }
    Add(u);
  }
  bool ok() const { return ok_; }
  const unsigned char* data() const { return buf_.GetData(); }
  size_t size() const { return buf_.GetLength(); }

 private:
  TBuffer buf_;
  bool ok_ = true;
};

// The body under construction: a zero-filled local-heap block that always
// keeps room for the closing delimiter behind what is written.
class Body {
 public:
  Body(uint64_t estimate, size_t reserve) : reserve_(reserve) {
    const uint64_t size = estimate + reserve_;
    if (size > 0xFFFFFFFFu || size > SIZE_MAX) return;
    block_.reset(::LocalAlloc(LPTR, static_cast<SIZE_T>(size)));
    capacity_ = block_ ? static_cast<size_t>(size) : 0;
  }
  bool ok() const { return block_.valid(); }
  // Makes room for n more bytes (and the delimiter after them). On failure
  // the block is released.
  bool Room(uint64_t n) {
    if (!block_) return false;
    const uint64_t need = static_cast<uint64_t>(offset_) + n + reserve_;
    if (need <= capacity_) return true;
    if (need > 0xFFFFFFFFu) return Fail();
    uint64_t grow = capacity_ + capacity_ / 2;
    if (grow > 0xFFFFFFFFu || grow < need) grow = need;
    const UINT flags = LMEM_MOVEABLE | LMEM_ZEROINIT;  // a fixed block may move
    HLOCAL moved = ::LocalReAlloc(block_.get(), static_cast<SIZE_T>(grow), flags);
    if (!moved && grow > need)
      moved = ::LocalReAlloc(block_.get(), static_cast<SIZE_T>(need), flags);
    if (!moved) return Fail();
    block_.release();  // the old address is gone with the move
    block_.reset(moved);
    capacity_ = static_cast<size_t>(::LocalSize(moved));
    if (capacity_ < need) return Fail();
    return true;
  }
  // Writes n bytes at the offset; the caller made room first.
  void Put(const void* p, size_t n) {
    if (n) memcpy(static_cast<unsigned char*>(block_.get()) + offset_, p, n);
    offset_ += n;
  }
  size_t offset() const { return offset_; }
  unsigned char* Release() { return static_cast<unsigned char*>(block_.release()); }

 private:
  bool Fail() {
    block_.reset();
    capacity_ = 0;
    return false;
  }

  UniqueLocal block_;
  size_t capacity_ = 0;
  size_t offset_ = 0;
  size_t reserve_;
};

// A part buffer of the local heap sized for the header bytes, up to
// contentRoom content bytes and CR LF. Null when it cannot be had.
unsigned char* NewPart(const Bytes& header, uint64_t contentRoom, size_t& used) {
  used = 0;
  const uint64_t size = header.size() + contentRoom + 2;
  if (!header.ok() || size > 0xFFFFFFFFu || size > SIZE_MAX) return nullptr;
  unsigned char* part = static_cast<unsigned char*>(::LocalAlloc(LPTR, static_cast<SIZE_T>(size)));
  if (!part) return nullptr;
  if (header.size()) memcpy(part, header.data(), header.size());
  used = header.size();
  return part;
}

// Characters of the wide text in a record's value (as ValueText reads it).
size_t ValueLength(const TBuffer& value) {
  const wchar_t* p = reinterpret_cast<const wchar_t*>(value.GetData());
  return p ? wcsnlen(p, value.GetLength() / sizeof(wchar_t)) : 0;
}

// True when a copy holds all n characters it was made from: a copy whose
// memory was refused comes out empty, and a part built from it would send
// a wrong name, value or path as if it were right.
bool Whole(const TString& copy, size_t n) { return static_cast<size_t>(copy.GetLength()) == n; }

// Header line 1: "--", the boundary, CR LF.
void AddDelimiter(Bytes& b, const wchar_t* boundary) {
  b.Add("--");
  b.AddUtf8(boundary);
  b.Add("\r\n");
}

// A file argument that could not be read whole: its error code is kept
// (never 0) and the body is abandoned (result 0).
unsigned long FileFailed(unsigned long& fileError, DWORD code) {
  fileError = code ? code : ERROR_READ_FAULT;
  return 0;
}

// Header lines of a file or binary part.
void AddFileHeader(Bytes& b, const wchar_t* boundary, const wchar_t* field,
                   const wchar_t* fileName, const wchar_t* mediaType) {
  AddDelimiter(b, boundary);
  b.Add("Content-Disposition: form-data; name=\"");
  b.AddUtf8(field);
  b.Add("\"; filename=\"");
  b.AddUtf8(fileName);
  b.Add("\"\r\n");
  b.Add("Content-Type: ");
  b.AddUtf8(mediaType);
  b.Add("\r\n\r\n");
}

}  // namespace

namespace internal {
const wchar_t kMultipartBoundary[] = L"--MULTI-PARTS-FORM-DATA-BOUNDARY";  // 32 characters
}  // namespace internal

// --- Body ---------------------------------------------------------------------

unsigned long GenericHTTPClient::AllocMultiPartsFormData(unsigned char*& data,
                                                         const wchar_t* boundary) {
  unsigned long fileError = 0;
  const unsigned long length = BuildMultipart(data, boundary, fileError);
  if (fileError) {
    m_dwError = fileError;
    FormatInternetErrorInfo();
  }
  return length;
}

unsigned long GenericHTTPClient::BuildMultipart(unsigned char*& data, const wchar_t* boundary,
                                                unsigned long& fileError) {
  fileError = 0;
  FreeMultiPartsFormData(data);
  if (!boundary) boundary = L"";
  const size_t boundaryLen = wcslen(boundary);
  const size_t closingLen = boundaryLen + 6;  // "--", boundary, "--", CR LF

  Body body(GetMultiPartsFormDataLength(), closingLen);
  if (!body.ok()) return 0;

  const size_t count = m_pArguments ? m_pArguments->items.size() : 0;
  for (size_t i = 0; i < count; ++i) {
    PostArgument& rec = m_pArguments->items[i];
    Bytes header;
    size_t used = 0;
    UniqueLocal part;

    if (rec.type == TypePostArgumentText) {
      TString value = internal::ValueText(rec.value);
      if (!Whole(value, ValueLength(rec.value))) return 0;
      AddDelimiter(header, boundary);
      header.Add("Content-Disposition: form-data; name=\"");
      header.AddUtf8(rec.name.GetData());
      header.Add("\"\r\n\r\n");
      header.AddUtf8(value.GetData());
      header.Add("\r\n");
      // The whole part is text: the buffer is 8192 bytes, or the part's own
      // size when it is longer, so a long value is sent whole.
      unsigned char* p = NewPart(header, header.size() + 2 < kTextEstimate
                                             ? kTextEstimate - header.size() - 2
                                             : 0,
                                 used);
      part.reset(p);
      if (!p) return 0;
    } else if (rec.type == TypePostArgumentFile) {
      TString path = internal::ValueText(rec.value);
      TString field(rec.name);
      if (!Whole(path, ValueLength(rec.value)) || !Whole(field, wcslen(rec.name.GetData()))) return 0;
      const wchar_t* fileName = ::PathFindFileNameW(path.GetData());
      AddFileHeader(header, boundary, field.GetData(), fileName, GetContentType(path.GetData()));
      // A file that cannot be opened or read whole gives no body at all:
      // a part without its content would be sent as if it were the file.
      UniqueKernelHandle file(::CreateFileW(path.GetData(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0x08000080, nullptr));
      if (!file) return FileFailed(fileError, ::GetLastError());
      DWORD high = 0;
      ::SetLastError(NO_ERROR);
      const DWORD size = ::GetFileSize(file.get(), &high);
      if (size == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
        return FileFailed(fileError, ::GetLastError());
      if (high) return FileFailed(fileError, ERROR_FILE_TOO_LARGE);  // no body holds it
      // A file that grew after its size was read gives at most one more
      // piece.
      unsigned char* p = NewPart(header, static_cast<uint64_t>(size) + kFilePiece, used);
      part.reset(p);
      if (!p) return 0;
      unsigned char piece[kFilePiece + 1];
      uint64_t copied = 0;
      while (copied <= size) {
        memset(piece, 0, sizeof(piece));
        DWORD got = 0;
        if (!::ReadFile(file.get(), piece, kFilePiece, &got, nullptr))
          return FileFailed(fileError, ::GetLastError());
        if (got == 0) break;
        memcpy(p + used, piece, got);
        used += got;
        copied += got;
      }
      // The end came before the size read (the file shrank meanwhile).
      if (copied < size) return FileFailed(fileError, ERROR_HANDLE_EOF);
    } else if (rec.type == TypePostArgumentBinary) {
      const wchar_t* name = rec.name.GetData();
      const wchar_t* amp = wcschr(name, L'&');
      TString field, fileName;
      if (amp) {
        field = TString(name, static_cast<int>(amp - name));
        fileName = amp + 1;
        if (!Whole(field, static_cast<size_t>(amp - name)) || !Whole(fileName, wcslen(amp + 1)))
          return 0;
      } else {
        fileName = name;
        const wchar_t* ext = ::PathFindExtensionW(name);
        field = (*ext == L'.') ? ext + 1 : ext;
        if (!Whole(fileName, wcslen(name)) || !Whole(field, wcslen(*ext == L'.' ? ext + 1 : ext)))
          return 0;
      }
      AddFileHeader(header, boundary, field.GetData(), fileName.GetData(),
                    GetContentType(fileName.GetData()));
      unsigned char* p = NewPart(header, rec.value.GetLength(), used);
      part.reset(p);
      if (!p) return 0;
      if (rec.value.GetLength()) memcpy(p + used, rec.value.GetData(), rec.value.GetLength());
      used += rec.value.GetLength();
    } else {
      continue;  // a record of no known type adds no part
    }

    if (rec.type != TypePostArgumentText) {
      unsigned char* p = static_cast<unsigned char*>(part.get());
      p[used++] = '\r';
      p[used++] = '\n';
    }
    if (!body.Room(used)) return 0;
    body.Put(part.get(), used);
  }

  // The closing delimiter; Body always keeps room for it.
  unsigned char closing[4] = {'-', '-', 0, 0};
  body.Put(closing, 2);
  for (size_t i = 0; i < boundaryLen; ++i) {
    unsigned char c = static_cast<unsigned char>(boundary[i]);
    body.Put(&c, 1);
  }
  body.Put("--\r\n", 4);
  const size_t total = body.offset();
  data = body.Release();
  return static_cast<unsigned long>(total);
}

void GenericHTTPClient::PrepareMultipart(internal::MultipartBody& body) {
  unsigned char* block = nullptr;
  body.length = BuildMultipart(block, internal::kMultipartBoundary, body.error);
  body.block.reset(block);
  if (!block && !body.error) body.error = ERROR_NOT_ENOUGH_MEMORY;
  body.contentType = kMultipartContentType;
}

void GenericHTTPClient::FreeMultiPartsFormData(unsigned char*& data) {
  if (data) {
    ::LocalFree(data);
    data = nullptr;
  }
}

unsigned long GenericHTTPClient::GetMultiPartsFormDataLength() {
  DWORD sum = 0;
  if (!m_pArguments) return 0;
  for (PostArgument& rec : m_pArguments->items) {
    if (rec.type == TypePostArgumentText) {
      sum += kTextEstimate;
    } else if (rec.type == TypePostArgumentBinary) {
      sum += rec.value.GetLength() + kPartSlack;
    } else if (rec.type == TypePostArgumentFile) {
      TString path = internal::ValueText(rec.value);
      UniqueKernelHandle file(::CreateFileW(path.GetData(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      sum += ::GetFileSize(file.get(), nullptr) + kPartSlack;
    }
  }
  return sum;
}

// --- Media types ----------------------------------------------------------------

const wchar_t* GenericHTTPClient::GetContentType(const wchar_t* path) {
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

}  // namespace TCommon

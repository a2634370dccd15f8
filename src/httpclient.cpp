// GenericHTTPClient: the object, connection, error texts, the argument list
// with its URL-encoded body, GET and URL-encoded POST, response reading, URL
// parts and the whole request sequence. The splitting of a URL lives in
// url_split.cpp, the multipart body in httpclient_multipart.cpp.
#include "korautils/httpclient.h"

#include "internal/http_status.h"
#include "internal/httpclient_internal.h"
#include "internal/multipart_body.h"
#include "internal/unique_handle.h"
#include "internal/url_split.h"
#include "internal/win.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace TCommon {

namespace {

using internal::UniqueLibrary;
using internal::UniqueLocal;
using internal::UniqueMalloc;
using internal::SplitUrl;
using internal::UrlSpans;

// Fallback words for an error code that no message table knows.
const wchar_t kUnknownErrorFormat[] =
    L"\u672A\u77E5\u9519\u8BEF\u4FE1\u606F\uFF01 ErrorCode: %08x";

const DWORD kConnectFlags = 0x04400000;  // NO_CACHE_WRITE | KEEP_CONNECTION
const DWORD kGetFlags = 0x04400000;
const DWORD kPostFlags = 0x04400040;     // ... | FORMS_SUBMIT
const DWORD kSecureFlag = 0x00800000;    // INTERNET_FLAG_SECURE

const wchar_t kAcceptHeader[] = L"Accept: */*\r\n";  // 13 characters
const wchar_t kFormContentType[] =
    L"Content-Type: application/x-www-form-urlencoded\r\n";  // 49 characters

const DWORD kDefaultBodyCapacity = 0x100000;
const DWORD kLargestPiece = 0x19000;

// Windows' own WinINet defaults, set explicitly so that a silent server
// ends a request everywhere (Wine's WinINet has no receive timeout of its
// own): connect 60 s, send 30 s, receive 30 s.
const DWORD kConnectTimeout = 60000;
const DWORD kSendTimeout = 30000;
const DWORD kReceiveTimeout = 30000;

// Redirects Request follows for a GET before it gives up.
const int kRedirectLimit = 10;
// Room for a redirect's Location value and, beside it, the URL it leads
// to: each half holds a URL with every part at its largest (scheme, host,
// port text and path of 1023 characters each) and its separators.
const size_t kUrlCapacity = 2 * (4 * 1024 + 8);

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A status that comes without a body whatever its Content-Length says.
bool HasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// URL parts are held in buffers of this many wide characters.
const size_t kUrlPartCapacity = 1024;

LPCWSTR kAcceptTypes[] = {L"*/*", nullptr};

// Copies len characters of src into a buffer of kUrlPartCapacity units,
// cut to fit and zero-terminated.
void CopyPart(wchar_t* dst, const wchar_t* src, size_t len) {
  if (!dst) return;
  if (len > kUrlPartCapacity - 1) len = kUrlPartCapacity - 1;
  if (len) memcpy(dst, src, len * sizeof(wchar_t));
  dst[len] = 0;
}

PostArgumentList* NewList() { return new (std::nothrow) PostArgumentList; }

using Records = std::vector<GenericHTTPClient::PostArgument>;

// A record copy is whole when its name and value have the lengths of the
// original: TString and TBuffer copies whose memory is refused come out
// empty rather than failing.
bool WholeCopy(const GenericHTTPClient::PostArgument& copy,
               const GenericHTTPClient::PostArgument& rec) {
  return copy.name.GetLength() == rec.name.GetLength() &&
         copy.value.GetLength() == rec.value.GetLength();
}

// out becomes whole copies of src followed by *extra (when not null).
// False, with out empty, when memory runs out anywhere.
bool CopyRecords(const Records& src, const GenericHTTPClient::PostArgument* extra, Records& out) {
  out.clear();
  bool whole = true;
  try {
    // Room for the growth that follows an append, so that appends after
    // this one copy nothing.
    out.reserve(src.size() + (extra ? src.size() / 2 + 4 : 0));
    for (size_t i = 0; whole && i < src.size(); ++i) {
      out.push_back(src[i]);
      whole = WholeCopy(out.back(), src[i]);
    }
    if (whole && extra) {
      out.push_back(*extra);
      whole = WholeCopy(out.back(), *extra);
    }
  } catch (...) {
    whole = false;
  }
  if (!whole) out.clear();
  return whole;
}

}  // namespace

namespace internal {

TString ValueText(const TBuffer& value) {
  const wchar_t* p = reinterpret_cast<const wchar_t*>(value.GetData());
  if (!p) return TString();
  size_t n = wcsnlen(p, value.GetLength() / sizeof(wchar_t));
  return TString(p, static_cast<int>(n));
}

}  // namespace internal

// --- Object ---------------------------------------------------------------

GenericHTTPClient::GenericHTTPClient()
    : m_pArguments(NewList()),
      m_hOpen(nullptr),
      m_hConnect(nullptr),
      m_hRequest(nullptr),
      m_dwError(0),
      m_bSecure(0) {
  memset(m_szResponseHeader, 0, sizeof(m_szResponseHeader));
}

GenericHTTPClient::GenericHTTPClient(const GenericHTTPClient& other)
    : m_pArguments(NewList()),
      m_strErrorInfo(other.m_strErrorInfo),
      m_bufResponse(other.m_bufResponse),
      m_hOpen(other.m_hOpen),
      m_hConnect(other.m_hConnect),
      m_hRequest(other.m_hRequest),
      m_dwError(other.m_dwError),
      m_bSecure(other.m_bSecure) {
  memcpy(m_szResponseHeader, other.m_szResponseHeader, sizeof(m_szResponseHeader));
  if (m_pArguments && other.m_pArguments) {
    Records copy;
    // Out of memory: the copy starts with no arguments, never with damaged ones.
    if (CopyRecords(other.m_pArguments->items, nullptr, copy)) m_pArguments->items.swap(copy);
  }
}

GenericHTTPClient& GenericHTTPClient::operator=(const GenericHTTPClient& other) {
  if (this == &other) return *this;
  m_strErrorInfo = other.m_strErrorInfo;
  m_bufResponse = other.m_bufResponse;
  memcpy(m_szResponseHeader, other.m_szResponseHeader, sizeof(m_szResponseHeader));
  m_hOpen = other.m_hOpen;
  m_hConnect = other.m_hConnect;
  m_hRequest = other.m_hRequest;
  m_dwError = other.m_dwError;
  m_bSecure = other.m_bSecure;
  if (!m_pArguments) m_pArguments = NewList();
  if (m_pArguments) {
    if (other.m_pArguments) {
      Records copy;
      // Out of memory: this object keeps its own records.
      if (CopyRecords(other.m_pArguments->items, nullptr, copy)) m_pArguments->items.swap(copy);
    } else {
      m_pArguments->items.clear();
    }
  }
  return *this;
}

GenericHTTPClient::~GenericHTTPClient() {
  delete m_pArguments;
  m_pArguments = nullptr;
  // The handles are not closed here: a caller of Connect calls Close.
  m_hOpen = nullptr;
  m_hConnect = nullptr;
  m_hRequest = nullptr;
}

// --- Connection -----------------------------------------------------------

int GenericHTTPClient::Connect(const wchar_t* server, const wchar_t* agent,
                               unsigned short port, const wchar_t* user,
                               const wchar_t* password) {
  m_hOpen = ::InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0);
  if (!m_hOpen) {
    RecordError();
    return 0;
  }
  m_hConnect = ::InternetConnectW(m_hOpen, server, port, user, password,
                                  INTERNET_SERVICE_HTTP, kConnectFlags, 0);
  if (!m_hConnect) {
    m_dwError = ::GetLastError();
    ::InternetCloseHandle(m_hOpen);
    m_hOpen = nullptr;
    FormatInternetErrorInfo();
    return 0;
  }
  if (::InternetAttemptConnect(0) != ERROR_SUCCESS) {
    m_dwError = ::GetLastError();
    ::InternetCloseHandle(m_hConnect);
    m_hConnect = nullptr;
    ::InternetCloseHandle(m_hOpen);
    m_hOpen = nullptr;
    FormatInternetErrorInfo();
    return 0;
  }
  return 1;
}

int GenericHTTPClient::Close() {
  if (m_hRequest) {
    ::InternetCloseHandle(m_hRequest);
    m_hRequest = nullptr;
  }
  if (m_hConnect) {
    ::InternetCloseHandle(m_hConnect);
    m_hConnect = nullptr;
  }
  if (m_hOpen) {
    ::InternetCloseHandle(m_hOpen);
    m_hOpen = nullptr;
  }
  return 1;
}

unsigned long GenericHTTPClient::GetLastError() { return m_dwError; }

const wchar_t* GenericHTTPClient::GetLastErrorInfo() { return m_strErrorInfo.GetData(); }

namespace {

// The text of code in a message table: the system's (module null, flags
// 0x1300) or module's (flags 0x0B00). The block goes to text; 0 when the
// table has no such message.
DWORD MessageText(HMODULE module, DWORD code, UniqueLocal& text) {
  const DWORD flags = module ? 0x0B00 : 0x1300;  // ALLOCATE_BUFFER | IGNORE_INSERTS | FROM_...
  const DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(text.put()),
                                   0, nullptr);
  return text ? n : 0;
}

}  // namespace

void GenericHTTPClient::FormatInternetErrorInfo() {
  const DWORD code = m_dwError;
  UniqueLocal text;
  DWORD n = MessageText(nullptr, code, text);
  if (n == 0) {
    UniqueLibrary netmsg(::LoadLibraryExW(L"netmsg.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES));
    if (netmsg) n = MessageText(netmsg.get(), code, text);
  }
  if (n == 0) {
    // The WinINet codes (12xxx) live in wininet.dll's own table. The module
    // taken is the one this library imports, already loaded: no file is
    // searched for or mapped, and the reference added here is released.
    HMODULE loaded = nullptr;
    if (::GetModuleHandleExW(0, L"wininet.dll", &loaded)) {
      UniqueLibrary wininet(loaded);
      n = MessageText(wininet.get(), code, text);
    }
  }
  if (n != 0) {
    // The line ending is kept.
    m_strErrorInfo = TString(static_cast<const wchar_t*>(text.get()), static_cast<int>(n));
  } else {
    m_strErrorInfo.Format(kUnknownErrorFormat, code);
  }
  ::OutputDebugStringW(m_strErrorInfo.GetData());
}

// --- Arguments ------------------------------------------------------------

namespace {

// Adds rec at the end of the list, whole, or (out of memory, not reported)
// leaves the list exactly as it was: a growth of the vector copies every
// record, and a copy that comes out short must not replace its original.
void AppendRecord(PostArgumentList*& list, GenericHTTPClient::PostArgument& rec) {
  if (!list) list = NewList();
  if (!list) return;
  Records& items = list->items;
  if (items.size() < items.capacity()) {
    items.push_back(rec);  // no growth: nothing else is copied, nothing throws
    if (!WholeCopy(items.back(), rec)) items.pop_back();
    return;
  }
  Records grown;
  if (CopyRecords(items, &rec, grown)) items.swap(grown);
}

// False when the value's block could not be had (the value is then empty).
bool StoreText(TBuffer& value, const wchar_t* text) {
  if (!text) text = L"";
  const size_t n = wcslen(text);
  const unsigned long bytes = static_cast<unsigned long>((n + 1) * sizeof(wchar_t));
  value = TBuffer(reinterpret_cast<const unsigned char*>(text), bytes);
  return value.GetLength() == bytes;
}

// True when the record's name copy holds all of name: a copy whose memory
// was refused comes out empty, and the record would be sent under a wrong
// name.
bool WholeName(const GenericHTTPClient::PostArgument& rec, const wchar_t* name) {
  return static_cast<size_t>(rec.name.GetLength()) == (name ? wcslen(name) : 0);
}

}  // namespace

void GenericHTTPClient::AddPostArguments(const wchar_t* name, const wchar_t* value, int isFile) {
  PostArgument rec;
  rec.name = name;
  // An argument whose name or value cannot be copied whole is not added.
  if (!StoreText(rec.value, value) || !WholeName(rec, name)) return;
  rec.type = isFile ? TypePostArgumentFile : TypePostArgumentText;
  AppendRecord(m_pArguments, rec);
}

void GenericHTTPClient::AddPostArguments(const wchar_t* name, unsigned long number) {
  wchar_t text[1024] = {0};
  _snwprintf(text, 1023, L"%d", static_cast<int>(number));
  PostArgument rec;
  rec.name = name;
  if (!StoreText(rec.value, text) || !WholeName(rec, name)) return;
  rec.type = TypePostArgumentText;
  AppendRecord(m_pArguments, rec);
}

void GenericHTTPClient::AddPostArguments(const wchar_t* name, unsigned char* data,
                                         unsigned long length) {
  PostArgument rec;
  rec.name = name;
  if (data && length) rec.value = TBuffer(data, length);
  if (!WholeName(rec, name) || (data && length && rec.value.GetLength() != length)) return;
  rec.type = TypePostArgumentBinary;
  AppendRecord(m_pArguments, rec);
}

void GenericHTTPClient::InitilizePostArguments() {
  if (m_pArguments) m_pArguments->items.clear();
}

namespace {

// Adds n bytes at p; false when they could not be added.
bool Put(TBuffer& body, const void* p, size_t n) {
  return n == 0 || body.Append(static_cast<const unsigned char*>(p), static_cast<unsigned long>(n)) == 1;
}

// A text in the ANSI code page; false when its rendering could not be made.
bool PutAnsi(TBuffer& body, TString& text) {
  if (text.IsEmpty()) return true;
  const char* a = text.GetAnsi();
  return a && Put(body, a, strlen(a));
}

// The URL-encoded body of the list, whole; false (body partly built) when
// memory ran out.
bool BuildFormBody(Records& items, TBuffer& body) {
  for (size_t i = 0; i < items.size(); ++i) {
    GenericHTTPClient::PostArgument& rec = items[i];
    if (rec.type == GenericHTTPClient::TypePostArgumentBinary) {
      if (!Put(body, rec.value.GetData(), rec.value.GetLength())) return false;
    } else if (rec.type == GenericHTTPClient::TypePostArgumentText) {
      TString value = internal::ValueText(rec.value);
      const wchar_t* stored = reinterpret_cast<const wchar_t*>(rec.value.GetData());
      const size_t valueLength = stored ? wcsnlen(stored, rec.value.GetLength() / sizeof(wchar_t)) : 0;
      if (static_cast<size_t>(value.GetLength()) != valueLength) return false;
      if (!PutAnsi(body, rec.name) || !Put(body, "=", 1) || !PutAnsi(body, value)) return false;
    }
    if (i + 1 < items.size() && !Put(body, "&", 1)) return false;
  }
  return true;
}

}  // namespace

// Choice: when memory runs out while the body is built, the body is empty
// and 0 is returned, never a body with parts missing.
unsigned long GenericHTTPClient::GetPostArguments(TBuffer& body) {
  body.Empty();
  if (!m_pArguments) return 0;
  if (!BuildFormBody(m_pArguments->items, body)) {
    body.Empty();
    return 0;
  }
  return body.GetLength();
}

// --- GET and URL-encoded POST ---------------------------------------------

void GenericHTTPClient::RecordError() {
  m_dwError = ::GetLastError();
  FormatInternetErrorInfo();
}

int GenericHTTPClient::OpenRequest(const wchar_t* verb, const wchar_t* uri,
                                   unsigned long flags) {
  if (m_bSecure) flags |= kSecureFlag;
  m_hRequest = ::HttpOpenRequestW(m_hConnect, verb, uri, L"HTTP/1.0", L"", kAcceptTypes,
                                  flags, 0);
  if (!m_hRequest) {
    RecordError();
    return 0;
  }
  // Set on the request handle itself: Wine's WinINet ignores these on the
  // root handle, and the request handle is where every exchange happens.
  const struct {
    DWORD option;
    DWORD value;
  } timeouts[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeout},
                  {INTERNET_OPTION_SEND_TIMEOUT, kSendTimeout},
                  {INTERNET_OPTION_RECEIVE_TIMEOUT, kReceiveTimeout}};
  for (const auto& t : timeouts) {
    DWORD value = t.value;
    if (!::InternetSetOptionW(m_hRequest, t.option, &value, sizeof(value))) {
      RecordError();
      return 0;
    }
  }
  if (!::HttpAddRequestHeadersW(m_hRequest, kAcceptHeader, 13, HTTP_ADDREQ_FLAG_REPLACE)) {
    RecordError();
    return 0;
  }
  return 1;
}

int GenericHTTPClient::RequestGet(const wchar_t* uri) { return SendGet(uri, kGetFlags); }

int GenericHTTPClient::SendGet(const wchar_t* uri, unsigned long flags) {
  if (!OpenRequest(L"GET", uri, flags)) return 0;
  if (!::HttpSendRequestW(m_hRequest, nullptr, 0, nullptr, 0)) {
    RecordError();
    return 0;
  }
  return 1;
}

int GenericHTTPClient::RequestPost(const wchar_t* uri) {
  TBuffer work(1024);
  if (m_pArguments && !BuildFormBody(m_pArguments->items, work)) {
    // Out of memory: no request rather than one with arguments missing.
    m_dwError = ERROR_NOT_ENOUGH_MEMORY;
    FormatInternetErrorInfo();
    return 0;
  }
  return SendForm(uri, kPostFlags, work.GetData(), work.GetLength());
}

int GenericHTTPClient::SendForm(const wchar_t* uri, unsigned long flags,
                                const unsigned char* body, unsigned long length) {
  if (!OpenRequest(L"POST", uri, flags)) return 0;
  // WinINet takes the body as writable memory but only reads it.
  if (!::HttpSendRequestW(m_hRequest, kFormContentType, 49,
                          const_cast<unsigned char*>(body), length)) {
    RecordError();
    return 0;
  }
  return 1;
}

// --- Response ---------------------------------------------------------------

int GenericHTTPClient::Response(unsigned char* header, unsigned long headerSize,
                                unsigned long& bodyLength) {
  if (!m_hRequest) {
    RecordError();
    return 0;
  }

  DWORD announced = 0;
  DWORD size = sizeof(announced);
  const bool haveLength =
      ::HttpQueryInfoW(m_hRequest, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                       &announced, &size, nullptr) != FALSE;
  if (!haveLength) announced = kDefaultBodyCapacity;

  bool outOfMemory = false;
  bool readFailed = false;
  DWORD capacity = announced;
  DWORD length = 0;
  const DWORD pieceSize = announced < kLargestPiece ? announced : kLargestPiece;
  // malloc(0) may give null; one byte keeps a real block for every size.
  UniqueMalloc block(malloc(capacity ? capacity : 1));
  UniqueMalloc piece(malloc(pieceSize ? pieceSize : 1));
  if (!block || !piece) {
    outOfMemory = true;
    block.reset();
  } else {
    unsigned char* buf = static_cast<unsigned char*>(piece.get());
    for (;;) {
      memset(buf, 0, pieceSize);
      DWORD count = 0;
      if (!::InternetReadFile(m_hRequest, buf, pieceSize, &count)) {
        RecordError();
        readFailed = true;
        break;
      }
      if (count == 0) break;
      if (count > capacity - length) {
        const DWORD needed = length + count;
        if (needed < length) {  // past 4 GiB
          outOfMemory = true;
          break;
        }
        // Geometric growth: a body of unknown length is copied a bounded
        // number of times in all, however many pieces it comes in. The
        // block is cut to the body's size below.
        DWORD grownSize = capacity > 0xFFFFFFFFu / 2 ? 0xFFFFFFFFu : capacity * 2;
        if (grownSize < needed) grownSize = needed;
        void* grown = realloc(block.get(), grownSize);
        if (!grown && grownSize != needed) {
          grownSize = needed;  // room for this piece at least
          grown = realloc(block.get(), grownSize);
        }
        if (!grown) {
          outOfMemory = true;
          break;
        }
        block.release();
        block.reset(grown);
        capacity = grownSize;
      }
      memcpy(static_cast<unsigned char*>(block.get()) + length, buf, count);
      length += count;
    }
  }
  piece.reset();

  // Hand the block to the body, cut to the body's exact size (a generous
  // Content-Length, or the growth above, leaves room behind it); an empty
  // body keeps no block.
  if (length == 0) {
    block.reset();
  } else if (length < capacity) {
    if (void* cut = realloc(block.get(), length)) {
      block.release();
      block.reset(cut);
    }
  }
  m_bufResponse.Attach(static_cast<unsigned char*>(block.release()), length);
  bodyLength = length;
  if (outOfMemory) {
    m_dwError = ERROR_NOT_ENOUGH_MEMORY;
    FormatInternetErrorInfo();
  }

  if (header && headerSize) memset(header, 0, headerSize);
  DWORD headerBytes = headerSize;
  if (!::HttpQueryInfoW(m_hRequest, HTTP_QUERY_RAW_HEADERS_CRLF, header, &headerBytes, nullptr)) {
    RecordError();
    return 0;
  }
  if (outOfMemory || readFailed) return 0;
  // No status line: the server closed without answering (WinINet then
  // gives a header of a bare line end).
  const int status = internal::StatusCodeOf(reinterpret_cast<const wchar_t*>(header));
  if (status == 0) {
    m_dwError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    FormatInternetErrorInfo();
    return 0;
  }
  // Fewer bytes than announced: the connection ended early, and WinINet
  // reported the end of the body as if it were whole.
  if (haveLength && length < announced && !HasNoBody(status)) {
    m_dwError = ERROR_INTERNET_CONNECTION_ABORTED;
    FormatInternetErrorInfo();
    return 0;
  }
  return length != 0 ? 1 : 0;
}

unsigned long GenericHTTPClient::ResponseOfBytes(unsigned char* buffer, unsigned long size) {
  if (!m_hRequest) {
    RecordError();
    return 0;
  }
  if (buffer && size) memset(buffer, 0, size);
  DWORD count = 0;
  if (!::InternetReadFile(m_hRequest, buffer, size, &count)) {
    RecordError();
    return 0;
  }
  return count;
}

unsigned char* GenericHTTPClient::QueryHTTPResponse(unsigned long* length) {
  if (length) *length = m_bufResponse.GetLength();
  return m_bufResponse.GetData();
}

const wchar_t* GenericHTTPClient::QueryHTTPResponseHeader() { return m_szResponseHeader; }

int GenericHTTPClient::GetStatusCode() const { return internal::StatusCodeOf(m_szResponseHeader); }

// --- URL and request sequence ---------------------------------------------

GenericHTTPClient::RequestMethod GenericHTTPClient::GetMethod(int n) {
  return n > 0 ? static_cast<RequestMethod>(n) : RequestMethodGet;
}

GenericHTTPClient::TypePostArgument GenericHTTPClient::GetPostArgumentType(int n) {
  return n > 0 ? static_cast<TypePostArgument>(n) : TypePostArgumentText;
}

void GenericHTTPClient::_ParseURL(const wchar_t* url, wchar_t* scheme, wchar_t* host,
                                  unsigned long& port, wchar_t* path) {
  if (!url) url = L"";
  const UrlSpans sp = SplitUrl(url);
  if (sp.hasScheme)
    CopyPart(scheme, url, sp.schemeLen);
  else
    CopyPart(scheme, L"http", 4);
  CopyPart(host, url + sp.hostStart, sp.hostLen);
  if (sp.hasPort) {
    wchar_t text[kUrlPartCapacity];
    CopyPart(text, url + sp.portStart, sp.portLen);
    port = static_cast<unsigned long>(_wtol(text));
  } else {
    port = (sp.hasScheme && sp.schemeLen == 5 && wcsncmp(url, L"https", 5) == 0) ? 443 : 80;
  }
  CopyPart(path, url + sp.pathStart, sp.pathLen);
}

int GenericHTTPClient::RequestOfURI(const wchar_t* uri, int method) {
  switch (method) {
    case RequestMethodPost:
      return RequestPost(uri);
    case RequestMethodPostMultiPartsFormData:
      return RequestPostMultiPartsFormData(uri);
    default:
      return RequestGet(uri);
  }
}

int GenericHTTPClient::Request(const wchar_t* url, int method, const wchar_t* agent) {
  if (!url) url = L"";
  const UrlSpans sp = SplitUrl(url);
  if (sp.schemeLen >= kUrlPartCapacity || sp.hostLen >= kUrlPartCapacity ||
      sp.portLen >= kUrlPartCapacity || sp.pathLen >= kUrlPartCapacity) {
    m_dwError = ERROR_INTERNET_INVALID_URL;
    FormatInternetErrorInfo();
    return 0;
  }

  // The URL of the current hop: the caller's, then each Location followed.
  UniqueMalloc hop;
  // What each hop sends. Every method follows its redirects here, counted.
  // A POST becomes a GET without body after a 301, 302 or 303; after a 307
  // or 308 it is sent again with the same body, built once, on the first
  // hop.
  int kind = method == RequestMethodPost || method == RequestMethodPostMultiPartsFormData
                 ? method
                 : static_cast<int>(RequestMethodGet);
  TBuffer form(1024);
  internal::MultipartBody multipart;
  bool built = false;
  int result = 0;
  for (int hops = 0;; ++hops) {
    wchar_t scheme[kUrlPartCapacity] = {0};
    wchar_t host[kUrlPartCapacity] = {0};
    wchar_t path[kUrlPartCapacity] = {0};
    unsigned long port = 0;
    _ParseURL(url, scheme, host, port, path);
    m_bSecure = _wcsicmp(scheme, L"https") == 0 ? 1 : 0;

    if (!Connect(host, agent, static_cast<unsigned short>(port), nullptr, nullptr)) return 0;

    if (kind != RequestMethodGet && !built) {
      if (kind == RequestMethodPost) {
        built = !m_pArguments || BuildFormBody(m_pArguments->items, form);
      } else {
        PrepareMultipart(multipart);
        built = multipart.block.valid();
      }
      if (!built) {
        // Out of memory, or a file that cannot be read whole: no request
        // rather than one with arguments missing.
        m_dwError = multipart.error ? multipart.error
                                    : static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY);
        FormatInternetErrorInfo();
      }
    }
    const DWORD noRedirect = INTERNET_FLAG_NO_AUTO_REDIRECT;
    int sent = 0;
    if (kind == RequestMethodPost) {
      sent = built && SendForm(path, kPostFlags | noRedirect, form.GetData(), form.GetLength());
    } else if (kind == RequestMethodPostMultiPartsFormData) {
      sent = built && SendMultipart(path, kPostFlags | noRedirect, multipart);
    } else {
      sent = SendGet(path, kGetFlags | noRedirect);
    }
    bool tooMany = false;
    DWORD queryError = 0;  // a failed status or Location query, recorded last
    if (sent) {
      DWORD status = 0;
      DWORD size = sizeof(status);
      if (!::HttpQueryInfoW(m_hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &size, nullptr)) {
        queryError = ::GetLastError();
      } else if (IsRedirect(status)) {
        UniqueMalloc next(malloc(kUrlCapacity * sizeof(wchar_t)));
        const int found =
            next ? RedirectTarget(url, static_cast<wchar_t*>(next.get()), kUrlCapacity) : -1;
        if (!next) queryError = ERROR_NOT_ENOUGH_MEMORY;
        else if (found < 0) queryError = m_dwError;
        if (found > 0 && hops < kRedirectLimit) {
          Close();
          hop.reset(next.release());
          url = static_cast<const wchar_t*>(hop.get());
          if (status == 301 || status == 302 || status == 303) kind = RequestMethodGet;
          continue;
        }
        tooMany = found > 0;
      }
    }
    if (sent) {
      unsigned long bodyLength = 0;
      result =
          Response(reinterpret_cast<unsigned char*>(m_szResponseHeader), 100000, bodyLength) ? 1
                                                                                             : 0;
      if (tooMany || queryError) {
        m_dwError = tooMany ? static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED) : queryError;
        FormatInternetErrorInfo();
        result = 0;
      }
    }
    Close();
    return result;
  }
}

int GenericHTTPClient::RedirectTarget(const wchar_t* url, wchar_t* next, unsigned long capacity) {
  // The Location value is read into the second half of the block, and the
  // URL it leads to is written into the first.
  wchar_t* location = next + capacity / 2;
  DWORD bytes = static_cast<DWORD>((capacity - capacity / 2) * sizeof(wchar_t));
  memset(location, 0, bytes);
  if (!::HttpQueryInfoW(m_hRequest, HTTP_QUERY_LOCATION, location, &bytes, nullptr)) {
    const DWORD code = ::GetLastError();
    // No Location, or one too long for any URL this client takes: the
    // redirect is the answer.
    if (code == ERROR_HTTP_HEADER_NOT_FOUND || code == ERROR_INSUFFICIENT_BUFFER) return 0;
    m_dwError = code;
    return -1;
  }
  wchar_t* start = location;
  while (*start == L' ' || *start == L'\t') ++start;
  // Only http and https are followed; a target whose parts do not fit the
  // URL buffers is not followed either, and the redirect is the answer.
  if (internal::ResolveLocation(url, start, next, capacity / 2) == 0) return 0;
  const UrlSpans sp = SplitUrl(next);
  if (sp.hasScheme && !((sp.schemeLen == 4 && _wcsnicmp(next, L"http", 4) == 0) ||
                        (sp.schemeLen == 5 && _wcsnicmp(next, L"https", 5) == 0)))
    return 0;
  if (sp.schemeLen >= kUrlPartCapacity || sp.hostLen >= kUrlPartCapacity ||
      sp.portLen >= kUrlPartCapacity || sp.pathLen >= kUrlPartCapacity)
    return 0;
  return 1;
}

}  // namespace TCommon

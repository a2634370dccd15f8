// GenericHTTPClient: the object, connection, error texts, the argument list
// with its URL-encoded body, GET and URL-encoded POST, response reading, URL
// parts and the whole request sequence. The splitting of a URL lives in
// url_split.cpp, the multipart body in httpclient_multipart.cpp.
#include "korautils/httpclient.h"

#include "internal/byte_sink.h"
#include "internal/http_status.h"
#include "internal/httpclient_internal.h"
#include "internal/multipart_body.h"
#include "internal/unique_handle.h"
#include "internal/url_split.h"
#include "internal/win.h"

#include <new>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace TCommon {

namespace {

using internal::UniqueInternet;
using internal::UniqueLibrary;
using internal::UniqueLocal;
using internal::UniqueMalloc;
using internal::SplitUrl;
using internal::UrlSpans;

// Fallback words for an error code that no message table knows.
const wchar_t kUnknownErrorFormat[] =
    L"\u672A\u77E5\u9519\u8BEF\u4FE1\u606F\uFF01 ErrorCode: %08x";

const DWORD kConnectFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
const DWORD kGetFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
const DWORD kPostFlags = kGetFlags | INTERNET_FLAG_FORMS_SUBMIT;

const wchar_t kAcceptHeader[] = L"Accept: */*\r\n";
const wchar_t kFormContentType[] = L"Content-Type: application/x-www-form-urlencoded\r\n";

// The length of a header literal, without its terminator.
template <size_t N>
DWORD Len(const wchar_t (&)[N]) {
  return static_cast<DWORD>(N - 1);
}

// The bytes of the header field that a response's raw header may fill.
const DWORD kHeaderCapacity = 100000;
const DWORD kDefaultBodyCapacity = 0x100000;
const DWORD kLargestPiece = 0x19000;
// The most of a Content-Length reserved ahead; a longer body grows.
const uint64_t kLargestReserve = 256u << 20;

// Windows' own WinINet defaults, set explicitly so that a silent server
// ends a request everywhere (Wine's WinINet has no receive timeout of its
// own): connect 60 s, send 30 s, receive 30 s.
const DWORD kConnectTimeout = 60000;
const DWORD kSendTimeout = 30000;
const DWORD kReceiveTimeout = 30000;

// Redirects Request follows, for every method, before it gives up.
const int kRedirectLimit = 10;
// Room for a redirect's Location value and, beside it, the URL it leads
// to: each half holds a URL with every part at its largest (scheme, host,
// port text and path of 1023 characters each) and its separators.
const size_t kUrlCapacity = 2 * (4 * 1024 + 8);

using internal::kUrlPartCapacity;

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A status that comes without a body whatever its Content-Length says.
bool HasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

LPCWSTR kAcceptTypes[] = {L"*/*", nullptr};

// Copies len characters of src into a buffer of kUrlPartCapacity units,
// cut to fit and zero-terminated.
void CopyPart(wchar_t* dst, const wchar_t* src, size_t len) {
  if (!dst) return;
  if (len > kUrlPartCapacity - 1) len = kUrlPartCapacity - 1;
  if (len) memcpy(dst, src, len * sizeof(wchar_t));
  dst[len] = 0;
}

// The one splitting of a URL into its parts (see _ParseURL).
void SplitInto(const wchar_t* url, internal::UrlParts& parts) {
  const UrlSpans sp = SplitUrl(url);
  if (sp.hasScheme)
    CopyPart(parts.scheme, url, sp.schemeLen);
  else
    CopyPart(parts.scheme, L"http", 4);
  CopyPart(parts.host, url + sp.hostStart, sp.hostLen);
  parts.secure = internal::SchemeIs(parts.scheme, wcslen(parts.scheme), "https");
  if (sp.hasPort) {
    wchar_t text[kUrlPartCapacity];
    CopyPart(text, url + sp.portStart, sp.portLen);
    parts.port = static_cast<unsigned long>(_wtol(text));
  } else {
    parts.port = parts.secure ? 443 : 80;
  }
  CopyPart(parts.path, url + sp.pathStart, sp.pathLen);
}

// Checks url and splits it: 0, or ERROR_INTERNET_INVALID_URL for a URL
// that holds a control character or an '@' in its authority, or a part
// too long for its buffer.
DWORD SplitChecked(const wchar_t* url, internal::UrlParts& parts) {
  if (internal::CheckUrl(url, kUrlPartCapacity) != internal::kUrlOk)
    return ERROR_INTERNET_INVALID_URL;
  SplitInto(url, parts);
  return 0;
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
  UniqueInternet open(::InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0));
  if (!open) {
    RecordError();
    return 0;
  }
  UniqueInternet connect(::InternetConnectW(open.get(), server, port, user, password,
                                            INTERNET_SERVICE_HTTP, kConnectFlags, 0));
  if (!connect || ::InternetAttemptConnect(0) != ERROR_SUCCESS) {
    // The owners keep the thread's error while they close.
    m_dwError = ::GetLastError();
    connect.reset();
    open.reset();
    FormatInternetErrorInfo();
    return 0;
  }
  m_hOpen = open.release();
  m_hConnect = connect.release();
  return 1;
}

int GenericHTTPClient::Close() {
  UniqueInternet request(m_hRequest), connect(m_hConnect), open(m_hOpen);
  m_hRequest = m_hConnect = m_hOpen = nullptr;
  request.reset();  // in this order: request, connection, root
  connect.reset();
  open.reset();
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

// --- The request's steps ----------------------------------------------------

void GenericHTTPClient::RecordError() {
  m_dwError = ::GetLastError();
  FormatInternetErrorInfo();
}

void GenericHTTPClient::RecordError(unsigned long code) {
  m_dwError = code;
  FormatInternetErrorInfo();
}

int GenericHTTPClient::OpenRequest(const wchar_t* verb, const wchar_t* uri,
                                   unsigned long flags) {
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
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
  if (!::HttpAddRequestHeadersW(m_hRequest, kAcceptHeader, Len(kAcceptHeader),
                                HTTP_ADDREQ_FLAG_REPLACE)) {
    RecordError();
    return 0;
  }
  return 1;
}

// Step 1: the body, built once before anything is opened.
int GenericHTTPClient::PrepareBody(int method, internal::RequestBody& body) {
  body.kind = method == RequestMethodPost || method == RequestMethodPostMultiPartsFormData
                  ? method
                  : static_cast<int>(RequestMethodGet);
  if (body.kind == RequestMethodPost) {
    body.form = TBuffer(1024);
    if (m_pArguments && !BuildFormBody(m_pArguments->items, body.form)) {
      // Out of memory: no request rather than one with arguments missing.
      RecordError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  } else if (body.kind == RequestMethodPostMultiPartsFormData) {
    PrepareMultipart(body.multipart);
    if (!body.multipart.block) {
      // Out of memory, or a file that cannot be read whole.
      RecordError(body.multipart.error ? body.multipart.error
                                       : static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY));
      return 0;
    }
  }
  return 1;
}

// Step 2: one request of body's kind for uri, on the open connection.
int GenericHTTPClient::Send(const wchar_t* uri, unsigned long flags,
                            const internal::RequestBody& body) {
  const bool post = body.kind != RequestMethodGet;
  if (!OpenRequest(post ? L"POST" : L"GET", uri, flags)) return 0;
  bool ok;
  if (body.kind == RequestMethodPost) {
    ok = SendBody(kFormContentType, Len(kFormContentType), true, body.form.GetData(),
                  body.form.GetLength());
  } else if (body.kind == RequestMethodPostMultiPartsFormData) {
    const internal::MultipartBody& mp = body.multipart;
    ok = SendBody(mp.contentType.GetData(), static_cast<DWORD>(mp.contentType.GetLength()), false,
                  static_cast<const unsigned char*>(mp.block.get()), mp.length);
  } else {
    ok = ::HttpSendRequestW(m_hRequest, nullptr, 0, nullptr, 0) != FALSE;
  }
  if (!ok) {
    RecordError();
    return 0;
  }
  return 1;
}

// A POST's body through HttpSendRequestExW, InternetWriteFile and
// HttpEndRequestW: unlike HttpSendRequestW, which sends a request again over
// a fresh connection when a kept one fails under it, this sends it once.
// The Content-Type line goes where each kind of POST has always had it: a
// form's with the send (WinINet places it after its own headers and adds
// Content-Length from the total), a multipart body's (the line naming its
// boundary) added first with its Content-Length. False with the thread's
// error set on failure.
bool GenericHTTPClient::SendBody(const wchar_t* contentType, unsigned long typeLength,
                                 bool withSend, const unsigned char* bytes,
                                 unsigned long length) {
  INTERNET_BUFFERSW in;
  memset(&in, 0, sizeof(in));
  in.dwStructSize = sizeof(in);
  bool ok = true;
  if (withSend) {
    in.lpcszHeader = contentType;
    in.dwHeadersLength = typeLength;
    in.dwBufferTotal = length;
  } else {
    wchar_t line[64];
    const DWORD n = static_cast<DWORD>(internal::ContentLengthLine(length, line, 64));
    ok = ::HttpAddRequestHeadersW(m_hRequest, contentType, typeLength,
                                  HTTP_ADDREQ_FLAG_ADD_IF_NEW) &&
         ::HttpAddRequestHeadersW(m_hRequest, line, n, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }
  ok = ok && ::HttpSendRequestExW(m_hRequest, &in, nullptr, HSR_INITIATE, 0) != FALSE;
  // A write may take less than it was given: the rest follows until the
  // whole body is sent. A write that takes nothing ends the request (the
  // server would otherwise wait for the announced length for good).
  for (DWORD sent = 0; ok && sent < length;) {
    DWORD written = 0;
    ok = ::InternetWriteFile(m_hRequest, bytes + sent, length - sent, &written) != FALSE;
    if (ok && (written == 0 || written > length - sent)) {
      ::SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
      ok = false;
    }
    sent += written;
  }
  return ok && ::HttpEndRequestW(m_hRequest, nullptr, HSR_INITIATE, 0) != FALSE;
}

// Step 3: after a request was sent, where it goes next. Answer: this
// response is the answer. Follow: parts and body hold the next hop (url
// owns its text). Refuse: the response is read and then error recorded.
// NoStatus: the request left no status line.
GenericHTTPClient::Hop GenericHTTPClient::NextHop(int hops, const wchar_t* url,
                                                  internal::UrlParts& parts,
                                                  internal::RequestBody& body,
                                                  void*& next, unsigned long& error) {
  error = 0;
  DWORD status = 0;
  DWORD size = sizeof(status);
  // WinINet gives 0 for a response without a status line (Wine's
  // HttpEndRequestW even reports success when its read timed out).
  if (!::HttpQueryInfoW(m_hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                        &size, nullptr) ||
      status < 100)
    return kHopNoStatus;
  if (!IsRedirect(status)) return kHopAnswer;

  UniqueMalloc block(malloc(kUrlCapacity * sizeof(wchar_t)));
  if (!block) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return kHopRefuse;
  }
  wchar_t* target = static_cast<wchar_t*>(block.get());
  // The Location value is read into the second half of the block, and the
  // URL it leads to is written into the first.
  wchar_t* location = target + kUrlCapacity / 2;
  DWORD bytes = static_cast<DWORD>((kUrlCapacity - kUrlCapacity / 2) * sizeof(wchar_t));
  memset(location, 0, bytes);
  if (!::HttpQueryInfoW(m_hRequest, HTTP_QUERY_LOCATION, location, &bytes, nullptr)) {
    const DWORD code = ::GetLastError();
    // No Location, or one too long for any URL this client takes: the
    // redirect is the answer.
    if (code == ERROR_HTTP_HEADER_NOT_FOUND || code == ERROR_INSUFFICIENT_BUFFER)
      return kHopAnswer;
    error = code;
    return kHopRefuse;
  }
  const wchar_t* start = location;
  while (*start == L' ' || *start == L'\t') ++start;
  // A server's bytes never reach a request line: a control character or a
  // byte outside ASCII is refused, not passed on.
  for (const wchar_t* p = start; *p; ++p) {
    if (internal::IsControl(*p) || *p > 0x7E) {
      error = ERROR_INTERNET_INVALID_URL;
      return kHopRefuse;
    }
  }
  // Only http and https are followed (any letter case, followed by "//").
  const size_t scheme = internal::SchemeLength(start);
  if (scheme && !((internal::SchemeIs(start, scheme, "http") ||
                   internal::SchemeIs(start, scheme, "https")) &&
                  wcsncmp(start + scheme, L"://", 3) == 0))
    return kHopAnswer;
  // A target whose parts do not fit the URL buffers is not followed
  // either, and the redirect is the answer.
  if (internal::ResolveLocation(url, start, target, kUrlCapacity / 2) == 0) return kHopAnswer;
  const internal::UrlProblem problem = internal::CheckUrl(target, kUrlPartCapacity);
  if (problem == internal::kUrlTooLong) return kHopAnswer;
  if (problem != internal::kUrlOk) {
    error = ERROR_INTERNET_INVALID_URL;
    return kHopRefuse;
  }
  internal::UrlParts to;
  SplitInto(target, to);
  if (parts.secure && !to.secure) {
    error = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    return kHopRefuse;
  }
  if (hops >= kRedirectLimit) {
    error = ERROR_HTTP_REDIRECT_FAILED;
    return kHopRefuse;
  }
  // A POST becomes a GET without body after a 301, 302 or 303; after a 307
  // or 308 it is sent again with the same body.
  if (status == 301 || status == 302 || status == 303) body.kind = RequestMethodGet;
  parts = to;
  next = block.release();
  return kHopFollow;
}

// --- The protected senders ----------------------------------------------------

int GenericHTTPClient::RequestGet(const wchar_t* uri) {
  internal::RequestBody none;
  return Send(uri, kGetFlags, none);
}

int GenericHTTPClient::RequestPost(const wchar_t* uri) {
  internal::RequestBody body;
  return PrepareBody(RequestMethodPost, body) && Send(uri, kPostFlags, body);
}

int GenericHTTPClient::RequestPostMultiPartsFormData(const wchar_t* uri) {
  internal::RequestBody body;
  return PrepareBody(RequestMethodPostMultiPartsFormData, body) && Send(uri, kPostFlags, body);
}

// --- Response ---------------------------------------------------------------

int GenericHTTPClient::Response(unsigned char* header, unsigned long headerSize,
                                unsigned long& bodyLength) {
  if (!m_hRequest) {
    RecordError();
    return 0;
  }

  // The header first: its own Content-Length text says how long the body
  // is (WinINet's number holds 32 bits and takes "5abc" as 5).
  if (header && headerSize) memset(header, 0, headerSize);
  DWORD headerBytes = headerSize;
  const bool haveHeader =
      ::HttpQueryInfoW(m_hRequest, HTTP_QUERY_RAW_HEADERS_CRLF, header, &headerBytes, nullptr) !=
      FALSE;
  const DWORD headerError = haveHeader ? 0 : ::GetLastError();
  if (!haveHeader && header && headerSize) memset(header, 0, headerSize);
  const wchar_t* text = haveHeader ? reinterpret_cast<const wchar_t*>(header) : nullptr;
  uint64_t announced = 0;
  const internal::LengthField field =
      text ? internal::ContentLengthOf(text, &announced) : internal::kLengthNone;
  const bool haveLength = field == internal::kLengthValid;

  // The block is sized from the Content-Length (up to a bound: a server's
  // number is not memory), else 1 MiB; a longer body grows geometrically.
  // A size that cannot be had ahead is grown to as the bytes come.
  size_t reserve = kDefaultBodyCapacity;
  if (haveLength)
    reserve = static_cast<size_t>(announced < kLargestReserve ? announced : kLargestReserve);
  internal::ByteSink first(0xFFFFFFFFu), fallback(0xFFFFFFFFu);
  internal::ByteSink& sink = !reserve || first.ReserveExact(reserve) ? first : fallback;
  const DWORD pieceSize =
      haveLength && announced < kLargestPiece ? static_cast<DWORD>(announced ? announced : 1)
                                              : kLargestPiece;
  // Each piece is read into one small block that stays in the cache and
  // then appended: under Wine that is faster than reading straight into a
  // large block whose pages are still untouched.
  UniqueMalloc piece(malloc(pieceSize));
  bool readFailed = false;
  DWORD readError = 0;
  if (!piece) sink.Fail();
  while (sink.ok()) {
    DWORD count = 0;
    if (!::InternetReadFile(m_hRequest, piece.get(), pieceSize, &count)) {
      readError = ::GetLastError();
      readFailed = true;
      break;
    }
    if (count == 0) break;
    sink.Append(piece.get(), count);
  }
  piece.reset();
  const bool outOfMemory = !sink.ok();

  // Hand the block to the body, cut to the body's exact size; an empty body
  // keeps no block.
  const DWORD length = static_cast<DWORD>(sink.size());
  sink.Trim();
  m_bufResponse.Attach(length ? reinterpret_cast<unsigned char*>(sink.Release()) : nullptr,
                       length);
  bodyLength = length;

  // The first error in this order is the one recorded.
  if (!haveHeader) {
    RecordError(headerError);
    return 0;
  }
  if (outOfMemory) {
    RecordError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (readFailed) {
    RecordError(readError);
    return 0;
  }
  // No status line: the server closed without answering (WinINet then
  // gives a header of a bare line end); a line that is no header field is
  // what a header cut short leaves; a Content-Length that is not one
  // number.
  const int status = internal::StatusCodeOf(text);
  if (status == 0 || !internal::HeaderLinesWellFormed(text) ||
      field == internal::kLengthInvalid) {
    RecordError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return 0;
  }
  // Fewer bytes than announced: the connection ended early, and WinINet
  // reported the end of the body as if it were whole.
  if (haveLength && length < announced && !HasNoBody(status)) {
    RecordError(ERROR_INTERNET_CONNECTION_ABORTED);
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
  internal::UrlParts parts;
  SplitInto(url ? url : L"", parts);
  CopyPart(scheme, parts.scheme, wcslen(parts.scheme));
  CopyPart(host, parts.host, wcslen(parts.host));
  port = parts.port;
  CopyPart(path, parts.path, wcslen(parts.path));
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
  // Nothing a caller gives reaches a request line or a header of its own.
  for (const wchar_t* p = agent; p && *p; ++p) {
    if (*p == L'\r' || *p == L'\n') {
      RecordError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  internal::UrlParts parts;
  if (const DWORD bad = SplitChecked(url, parts)) {
    RecordError(bad);
    return 0;
  }
  internal::RequestBody body;
  if (!PrepareBody(method, body)) return 0;

  UniqueMalloc hop;  // the text of the URL of the current hop, once one is followed
  for (int hops = 0;; ++hops) {
    m_bSecure = parts.secure ? 1 : 0;
    if (!Connect(parts.host, agent, static_cast<unsigned short>(parts.port), nullptr, nullptr))
      return 0;
    const DWORD flags =
        (body.kind == RequestMethodGet ? kGetFlags : kPostFlags) | INTERNET_FLAG_NO_AUTO_REDIRECT;
    int result = 0;
    if (Send(parts.path, flags, body)) {
      unsigned long refusal = 0;
      void* next = nullptr;
      switch (NextHop(hops, url, parts, body, next, refusal)) {
        case kHopFollow:
          Close();
          hop.reset(next);
          url = static_cast<const wchar_t*>(hop.get());
          continue;
        case kHopNoStatus:
          // Nothing came that a body could follow: none is read.
          result = NoAnswer();
          break;
        default: {
          unsigned long bodyLength = 0;
          result = Response(reinterpret_cast<unsigned char*>(m_szResponseHeader),
                            kHeaderCapacity, bodyLength)
                       ? 1
                       : 0;
          if (refusal) {
            RecordError(refusal);
            result = 0;
          }
        }
      }
    }
    Close();
    return result;
  }
}

int GenericHTTPClient::NoAnswer() {
  m_bufResponse.Attach(nullptr, 0);
  memset(m_szResponseHeader, 0, sizeof(m_szResponseHeader));
  DWORD bytes = kHeaderCapacity;
  ::HttpQueryInfoW(m_hRequest, HTTP_QUERY_RAW_HEADERS_CRLF, m_szResponseHeader, &bytes, nullptr);
  RecordError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  return 0;
}

}  // namespace TCommon

// GenericHTTPClient: an HTTP/1.0 client over WinINet that sends GET,
// URL-encoded POST and multipart form-data POST requests and keeps the whole
// response body and raw header in the object.
//
// Typical use: AddPostArguments(...) for a POST, then Request(url, method,
// agent); on 1 read QueryHTTPResponse / QueryHTTPResponseHeader, on 0 read
// GetLastError / GetLastErrorInfo.
//
// Ownership: the object owns its argument list, error text, response body
// and response header; every pointer it hands out stays owned by it.
// Threads: no lock; one object is used by one thread at a time. Distinct
// objects may work on distinct threads (the media-type lookup keeps one
// buffer per thread).
// Size: the response header is held inline (wchar_t[100000]), so an object
// is about 200 KB (200,188 bytes on i686, 200,232 on x86_64); on a thread
// with a small stack, allocate it with new.
//
// Errors: an operation that fails on a Windows or WinINet call records the
// error: the code is the thread's last-error value read right after the
// failing call (before any handle is closed), then the code is turned into
// words (FormatInternetErrorInfo), which also go to the debugger output.
// A successful operation does not clear the last error.
#ifndef KORAUTILS_HTTPCLIENT_H
#define KORAUTILS_HTTPCLIENT_H

#include "korautils/export.h"
#include "korautils/tbuffer.h"
#include "korautils/tstring.h"

namespace TCommon {

class GenericHTTPClient;
struct PostArgumentList;  // the owned, ordered list of PostArgument records
namespace internal {
// The library's sources only: a prepared multipart body, a split URL, the
// body every hop of a request sends.
struct MultipartBody;
struct UrlParts;
struct RequestBody;
}

class KORAUTILS_API GenericHTTPClient {
 public:
  // Both enumerations are 32-bit ints, so that any positive integer (see
  // GetMethod) is a value of the type.
  enum RequestMethod : int {
    RequestMethodGet = 1,
    RequestMethodPost = 2,
    RequestMethodPostMultiPartsFormData = 3
  };
  enum TypePostArgument : int {
    TypePostArgumentText = 1,
    TypePostArgumentFile = 2,
    TypePostArgumentBinary = 3
  };

  // One form argument. For text and file arguments the value holds the wide
  // characters of the text followed by one zero wide character; for binary
  // arguments the bytes as given. A record owns its name and value; a copy
  // shares nothing with its source.
  struct PostArgument {
    TString name;
    TBuffer value;
    TypePostArgument type;
  };

  // --- Object -------------------------------------------------------------

  // No handles, an empty argument list, an empty error text and body, secure
  // flag 0. Choices: the error code starts at 0 and the whole response
  // header array is zero-filled, so QueryHTTPResponseHeader reads "" until
  // the first response. An argument list that cannot be allocated is not
  // reported; the object then behaves as with an empty list.
  GenericHTTPClient();
  // Copies the error text (not its cache), the body bytes, the whole header
  // array, the three handle values, the error code, the secure flag, and the
  // argument list record by record (the copy owns its own list). Choice: a
  // copy made while handles are open only holds the same values; it does
  // not duplicate them, and only one of the two objects may close them.
  GenericHTTPClient(const GenericHTTPClient& other);
  // Replaces the same fields from other; handles this object held are
  // overwritten without being closed. Self-assignment changes nothing.
  // Returns this object. If memory for the records runs out, this object
  // keeps its own records (the other fields are replaced).
  GenericHTTPClient& operator=(const GenericHTTPClient& other);
  // Destroys the argument list and its records, the body and the error
  // text. The WinINet handles are NOT closed: a caller that used Connect
  // directly calls Close first.
  virtual ~GenericHTTPClient();

  // --- Connection and errors ------------------------------------------------

  // Opens the root handle (InternetOpenW: agent, preconfigured proxy, proxy
  // name "" and bypass "", flags 0) and the HTTP connection to server:port
  // (InternetConnectW with flags NO_CACHE_WRITE | KEEP_CONNECTION), then
  // checks that the network can be reached (InternetAttemptConnect). Null
  // agent, user or password go to WinINet as null. Returns 1 with both
  // handles held, or 0 with the error recorded and every handle this call
  // opened closed (fields null). Handles held before are overwritten, not
  // closed. WinINet connects only when a request is sent, so a server that
  // does not answer makes the request fail, not Connect.
  int Connect(const wchar_t* server, const wchar_t* agent, unsigned short port,
              const wchar_t* user, const wchar_t* password);
  // Closes the request, connection and root handles, in that order, those
  // that are held, and sets their fields to null. Always 1; a second call
  // closes nothing.
  int Close();
  // The code of the last recorded error (a Windows or WinINet error
  // number); 0 before any error.
  unsigned long GetLastError();
  // The words for the last recorded error, exactly as the message table
  // holds them (line ending included; WinINet's codes, such as 12029 for a
  // refused connection, from wininet.dll's table), or the fallback words
  // "未知错误信息！ ErrorCode: %08x" with the code. Never null, empty before
  // any error. Owned by the object; valid until the next recorded error, a
  // copy assignment onto this object, or its destruction.
  const wchar_t* GetLastErrorInfo();

  // --- Requests ---------------------------------------------------------------

  // The whole exchange: splits url (see _ParseURL), sets the secure flag
  // when the scheme is "https" in any letter case, connects to host and the
  // port's low 16 bits, sends the request of method (2: URL-encoded POST,
  // 3: multipart POST, anything else: GET), reads the response, and closes
  // every handle whatever the outcome. Returns 1 when the response header
  // was read, it starts with a status line, and the body is not empty and
  // whole; otherwise 0 (an empty body gives 0 with no error recorded; every
  // other 0 records its error). The HTTP status is not examined. The
  // argument list is read, never cleared. agent may be null; a null url
  // counts as "".
  // Mended (each a 0 with the error recorded, where a 1 or a silent 0 was
  // given before): a body shorter than its Content-Length (the connection
  // ended early: ERROR_INTERNET_CONNECTION_ABORTED, 12030, or the failed
  // read's own code), with the bytes that came kept as the body and the
  // header stored; a server that closes without a status line
  // (ERROR_HTTP_INVALID_SERVER_RESPONSE, 12152); a request redirected
  // more than 10 times in a row (ERROR_HTTP_REDIRECT_FAILED, 12156), with
  // the last redirect's header and body stored; a multipart POST with a file
  // argument that cannot be opened or read whole (that file's error, nothing
  // sent, the previous response kept; see AllocMultiPartsFormData).
  // Redirects: every method follows 301, 302, 303, 307 and 308 itself
  // (WinINet's automatic following is off), to http and https URLs
  // (relative Locations resolved), up to 10 hops; a redirect it cannot
  // follow (no Location, another scheme) is the answer. A GET stays a GET.
  // A POST becomes a GET without body after a 301, 302 or 303; after a 307
  // or 308 the same POST is sent again with the same body (built once, so
  // the files of a multipart POST are read once). Mended: WinINet's own
  // following of POSTs had no limit under Wine, and sent a POST after a 307
  // without its body (see docs/http.md).
  // Timeouts: every request handle gets Windows' WinINet defaults
  // explicitly (connect 60 s, send 30 s, receive 30 s), so a silent server
  // ends the request under Wine too; a timeout is a recorded error.
  // After a 0 from the URL, the connection or the sending, the previous
  // response's body and header are still in place; a later 1 does not
  // clear the last error. WinINet sends the path and query in the ANSI
  // code page ('?' for a character it lacks): percent-encode non-ASCII.
  // Refused before anything is opened (0, the error recorded, nothing sent,
  // the secure flag, body and header untouched): a URL whose scheme, host,
  // port text or path is 1024 characters or longer (choice), one holding a
  // control character (below 0x20, or 0x7F) or an '@' in its authority
  // (mended: CR LF forged request headers, and "a@b" connected to "a"),
  // all with ERROR_INTERNET_INVALID_URL (12005); an agent holding CR or LF,
  // with ERROR_INVALID_PARAMETER (87) (mended: it forged headers).
  // Redirects refused (0, the redirect's header and body stored, nothing
  // sent to its target; mended, each was followed): a Location holding a
  // control character or a byte outside ASCII, or whose target's authority
  // holds '@' (12005); a redirect from https to http
  // (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, 12040). A Location with another
  // scheme than http or https (javascript:, ftp://, any letter case) is the
  // answer.
  // Framing (mended): the Content-Length is read from the raw header as an
  // unsigned 64-bit decimal; one that is not all digits, or two different
  // ones, is ERROR_HTTP_INVALID_SERVER_RESPONSE (12152) with the header and
  // bytes kept; fewer bytes than a length of any size are a cut body
  // (12030) on both architectures. A POST (form or multipart, every hop) is
  // sent at most once (mended: WinINet sent a form POST again when a kept
  // connection failed under it). A request that leaves no status line reads
  // no body: 0 with 12152 (mended: a multipart POST to a silent server
  // waited twice, 60 s).
  int Request(const wchar_t* url, int method, const wchar_t* agent);
  // n itself when n > 0 (values above 3 too), else RequestMethodGet.
  static RequestMethod GetMethod(int n);
  // n itself when n > 0, else TypePostArgumentText.
  static TypePostArgument GetPostArgumentType(int n);

  // Stores the body length of the last response through length and returns
  // its bytes (not zero-terminated): owned by the object, null when the
  // body holds no block (an empty body holds none), valid until the next
  // response, a copy assignment onto the object, or its destruction.
  // Choice: a null length is allowed and left alone.
  unsigned char* QueryHTTPResponse(unsigned long* length);
  // The raw header of the last response (status line and header lines,
  // CR LF separated), zero-terminated, owned by the object; "" before the
  // first response, and "" after a response whose header did not fit its
  // capacity (that request returned 0 with the error recorded). The text
  // stays valid until the next response, a copy assignment onto the
  // object, or its destruction.
  const wchar_t* QueryHTTPResponseHeader();
  // The numeric status of the response whose header QueryHTTPResponseHeader
  // holds, read from its status line ("HTTP/1.1 404 Not Found" gives 404;
  // Request returns 1 for any status that comes with a body). 0 before the
  // first response, after a response whose header did not fit its capacity
  // (the header is then ""), and when the header's first line is not a
  // status line ("HTTP/", version, blank, three digits). A Request that
  // fails before a response arrives (a refused connection, say) leaves the
  // previous response's header in place, and so its status: after a 0 from
  // Request the status may belong to an earlier response. Records nothing.
  int GetStatusCode() const;

  // --- Form arguments ------------------------------------------------------------
  // Every add copies what it is given (the caller may release it right
  // after) and appends one record; a null name is stored as "". Nothing is
  // reported; a record that cannot be stored for lack of memory is dropped.

  // A text argument, or with isFile nonzero a file argument whose value is
  // the path of the file to upload. A null value counts as "".
  // Choice (all three forms): an argument whose name or value cannot be
  // copied whole for want of memory is not added, and the records already
  // in the list stay as they were.
  void AddPostArguments(const wchar_t* name, const wchar_t* value, int isFile = 0);
  // A text argument holding number as a signed 32-bit decimal ("%d":
  // 4294967295 becomes "-1").
  void AddPostArguments(const wchar_t* name, unsigned long number);
  // A binary argument holding the length bytes at data (none when data is
  // null or length is 0), with no terminator.
  void AddPostArguments(const wchar_t* name, unsigned char* data, unsigned long length);
  // Destroys every record; the list is empty afterwards.
  void InitilizePostArguments();

 protected:
  // Turns the error code into the error text: the system message table
  // (FormatMessageW flags 0x1300), then the table of "netmsg.dll" (loaded
  // with DONT_RESOLVE_DLL_REFERENCES, flags 0x0B00), then the table of the
  // wininet.dll this library uses (flags 0x0B00; it holds the texts of
  // WinINet's own codes, ERROR_INTERNET_* and ERROR_HTTP_* from 12001 on,
  // which the other two lack), else the
  // fallback words with the code in eight lower-case hexadecimal digits.
  // The text is kept untrimmed and written to OutputDebugStringW.
  void FormatInternetErrorInfo();

  // Calls RequestPost for method 2, RequestPostMultiPartsFormData for 3 and
  // RequestGet for every other value; returns its result. (Request sends
  // its own requests, with WinINet's redirect following turned off.)
  int RequestOfURI(const wchar_t* uri, int method);
  // Splits url into scheme, host, port and path. scheme, host and path each
  // point at a buffer of 1024 wide characters; each part is copied cut to
  // 1023 characters and zero-terminated (Request refuses longer parts before
  // it gets here). With a ':' followed by '/', the scheme is the text before
  // that ':' and the host starts three characters after it; otherwise the
  // scheme is "http" and the host starts at 0. The host part ends at the
  // next '/'; a ':' inside it gives the port (_wtol of the rest of the host
  // part, up to 1023 characters of it), else the port is 443 for the scheme
  // "https" in any letter case and 80 for any other (mended: an upper-case
  // "HTTPS" got 80 while Request spoke TLS to it). The path is the rest of url from
  // that '/', or "". Choice: a text that ends less than three characters
  // after that ':' gives an empty host and is never read past its end. Uses
  // no field of the object; reports nothing. A null url counts as "".
  void _ParseURL(const wchar_t* url, wchar_t* scheme, wchar_t* host, unsigned long& port,
                 wchar_t* path);

  // Opens a GET for uri on the connection (HTTP/1.0, referrer "", accept "*/*",
  // flags NO_CACHE_WRITE | KEEP_CONNECTION, plus SECURE for https), sets the
  // connect, send and receive timeouts on it (60, 30 and 30 s), adds "Accept:
  // */*" and sends it (the send step Request uses). WinINet follows redirects
  // here (Request does not use this, and counts its redirects). 1 on success; 0
  // with the error recorded. The request handle (null when opening failed) is
  // left in its field for Request or Close to close.
  int RequestGet(const wchar_t* uri);
  // As RequestGet with "POST", the flags plus FORMS_SUBMIT, the header "Content-
  // Type: application/x-www-form-urlencoded" and the body of GetPostArguments,
  // sent once (HttpSendRequestExW, InternetWriteFile, HttpEndRequestW) as
  // Request sends it. WinINet follows redirects here (Request does not use this,
  // and counts its redirects). 1 on success; 0 with the error recorded.
  int RequestPost(const wchar_t* uri);
  // Reads the raw header into header (headerSize bytes, zero-filled first), then
  // the whole body into the response body, and stores the body length in
  // bodyLength. The body block is sized from the header's Content-Length (at
  // most 256 MiB ahead; 1048576 bytes without one, or when that much cannot be
  // had), read in pieces of at most 102400 bytes appended to it, and doubled
  // when the body does not fit; at the end it is cut to the body's exact length, so
  // the stored body's capacity equals its length. Returns 1 when the header was
  // read, starts with a status line, and the body is not empty and whole; else
  // 0. Without a request handle: the thread's current last-error value is
  // recorded and 0 returned, nothing else changes. In every other case the body
  // read so far is stored and the header is read; the result is 0 with, recorded
  // in this order of precedence: a header query that fails (for example a header
  // text longer than headerSize bytes; the header is then "");
  // ERROR_NOT_ENOUGH_MEMORY when the body's block cannot grow to hold it (a
  // body past 4 GiB, or past what memory holds; mended: an announced length
  // alone no longer makes it fail, on either architecture); a failed
  // read (its own code); no status line (ERROR_HTTP_INVALID_SERVER_RESPONSE),
  // and the same for a header line that is no field or a Content-Length that is
  // not one unsigned 64-bit decimal; fewer bytes than the Content-Length
  // announced, for a status that has a body (not 1xx, 204, 304):
  // ERROR_INTERNET_CONNECTION_ABORTED. An empty body gives 0 and records
  // nothing.
  int Response(unsigned char* header, unsigned long headerSize, unsigned long& bodyLength);
  // Zero-fills size bytes of buffer and reads at most size body bytes into
  // it with one InternetReadFile. Returns the count read (0 at the end).
  // Without a request handle (the thread's current last-error value) or on
  // a failed read: the error is recorded and 0 returned.
  unsigned long ResponseOfBytes(unsigned char* buffer, unsigned long size);

  // Empties body, then fills it with the URL-encoded arguments in order:
  // text records as name=value in the ANSI code page, binary records as
  // their bytes, file records as nothing, with '&' after every record that
  // has a successor. Nothing is escaped. Returns the body length in bytes.
  // Choice: when memory runs out while the body is built, body is left
  // empty and 0 is returned (RequestPost then fails with
  // ERROR_NOT_ENOUGH_MEMORY rather than send arguments missing).
  unsigned long GetPostArguments(TBuffer& body);

  // Builds the multipart body (boundary "--MULTI-PARTS-FORM-DATA-BOUNDARY",
  // or the longer one of a body whose parts hold its delimiter; see
  // AllocMultiPartsFormData), opens a POST for uri, adds the Accept,
  // Content-Type (naming that boundary) and Content-Length headers (the
  // length as an unsigned decimal), and sends the body with
  // HttpSendRequestExW, InternetWriteFile
  // (again with the rest while a write takes less than it was given; a
  // write that takes nothing fails with ERROR_INTERNET_CONNECTION_ABORTED)
  // and HttpEndRequestW. WinINet follows redirects here (Request does not
  // use this, and counts its redirects). 1 on success; 0 with the error
  // recorded. The body is released on every path. Choice: a body that
  // cannot be built for lack of memory gives 0 with ERROR_NOT_ENOUGH_MEMORY
  // recorded, before any request is opened. Mended: a file argument that
  // cannot be opened or read whole gives 0 with that file's error recorded
  // (see AllocMultiPartsFormData), before any request is opened; it used to
  // be sent as an empty or partial part, with 1.
  int RequestPostMultiPartsFormData(const wchar_t* uri);
  // Releases the block data points at (when not null), builds the body for
  // the argument list with boundary (an ASCII text; null counts as "") into
  // a new zero-filled LocalAlloc block, stores its address in data and
  // returns the exact body length. The caller owns the block and releases it
  // with FreeMultiPartsFormData. Every text in a part line is UTF-8; in
  // field and file names the characters '"', CR and LF are sent as %22, %0D
  // and %0A (as browsers send them), so no name ends its quotes or its line.
  // Each file is opened once and read straight into the block.
  // Mended: a file argument that cannot be opened or read whole (the open,
  // the size query or a read fails, the file ends before its size, or it is
  // 4 GiB or larger: ERROR_FILE_TOO_LARGE; a file that ends early:
  // ERROR_HANDLE_EOF) gives no body: data stays null, the result is 0 and
  // the system's error code for that file is recorded with its words
  // (GetLastError, GetLastErrorInfo); it used to give a part with the
  // content read so far (none for a file that could not be opened).
  // Choice: a body in which any byte outside its delimiter lines (a value,
  // a name, a file's content) holds the delimiter ("--" and boundary) would
  // let that byte run end a part or start a new one; this boundary is the
  // caller's, announced in the caller's Content-Type, so it is not changed:
  // no body (data null, result 0, ERROR_INVALID_DATA recorded), and the
  // caller may try another boundary. (Request, which announces its own
  // boundary, sends such a body with a longer one instead.) Choices, all
  // keeping every write inside its block: long names and values are sent
  // whole; a file that grew since its size was read adds the rest of the
  // 1024-byte piece its size ends in, at most 1024 bytes. When memory
  // cannot be had, or the body would pass 4 GiB: data stays null and the
  // result is 0, nothing recorded.
  unsigned long AllocMultiPartsFormData(unsigned char*& data, const wchar_t* boundary);
  // LocalFree(data) when data is not null; data becomes null.
  void FreeMultiPartsFormData(unsigned char*& data);
  // The length of the body AllocMultiPartsFormData builds with the boundary
  // "--MULTI-PARTS-FORM-DATA-BOUNDARY" (38 for an empty list), opening each
  // file argument's file to read its size. 0 when no body can be built: a
  // file that cannot be opened or sized, one of 4 GiB or more, or a body
  // that would pass 4 GiB. Request's body is longer by 9 bytes per
  // delimiter line when a part holds the delimiter, and a file may change
  // before it is read. Reports nothing. Mended: this was an estimate (8192
  // per text argument, size + 6144 per file or binary argument) summed in
  // 32 bits, so it wrapped (a missing file counted 0xFFFFFFFF + 6144, a
  // file of 4 GiB or more only its low 32 bits) and fell short of the body
  // (0 for the 38 bytes of an empty list, 8192 for a longer text part).
  unsigned long GetMultiPartsFormDataLength();
  // The media type for path: the "Content Type" value of the key under
  // HKEY_CLASSES_ROOT named by the text from path's last '.' (looked for
  // from the end down to index 1; the whole path when there is none), or
  // "application/octet-stream" when there is no such key or value or the
  // value passes 1024 bytes. The value's registry type is not examined; a
  // value stored without terminator still reads as a terminated text. A null
  // path counts as "". Returns a buffer of the calling thread (each thread
  // has its own): valid until this thread's next call. Uses no field of the
  // object.
  const wchar_t* GetContentType(const wchar_t* path);

 private:
  friend struct LayoutCheck;  // the layout checks of the library (src/abi_layout.cpp)

  // Records the error of the call that just failed: the thread's last-error
  // value, then its words.
  void RecordError();
  // AllocMultiPartsFormData without recording: error is the code of a file
  // argument that could not be opened or read whole, or ERROR_INVALID_DATA
  // for a part that holds the delimiter (the result is then 0 and data
  // null), else 0 (data null then means memory ran out).
  unsigned long BuildMultipart(unsigned char*& data, const wchar_t* boundary,
                               unsigned long& error);
  // The multipart body of the argument list and the Content-Type line that
  // names its boundary: "--MULTI-PARTS-FORM-DATA-BOUNDARY", or, when a part
  // holds its delimiter, that text followed by "-" and eight upper-case
  // hexadecimal digits, the smallest number from 1 up whose boundary occurs
  // nowhere in the body. Nothing is recorded (body.error says why a null
  // block is null).
  void PrepareMultipart(internal::MultipartBody& body);
  // RecordError with a code of the client's own choosing.
  void RecordError(unsigned long code);
  // Opens the request handle for verb and uri with flags (plus SECURE when
  // the secure flag is set), sets the timeouts and adds the Accept header.
  // 1, or 0 with the error recorded.
  int OpenRequest(const wchar_t* verb, const wchar_t* uri, unsigned long flags);

  // The steps of a request. PrepareBody: what every hop of method sends (nothing
  // for a GET), built before anything is opened; 1, or 0 with the error
  // recorded. Send: opens the request for uri on the connection with flags and
  // sends body's kind of request (GET, URL-encoded or multipart POST); 1, or 0
  // with the error recorded. SendBody: a POST's body sent once
  // (HttpSendRequestExW, never HttpSendRequestW, which may send it again); false
  // with the thread's error set. NextHop: after a sent request to url, hops
  // redirects into the chain, whether its response is the answer, a redirect to
  // follow (parts and body become the next hop's, next a runtime-heap block with
  // its URL text, the caller's to free), a redirect refused (error set, the
  // response still read) or a request without a status line; every redirect rule
  // lives there. NoAnswer: the request left no status line: no body is read, the
  // header is stored, ERROR_HTTP_INVALID_SERVER_RESPONSE recorded, 0.
  enum Hop { kHopAnswer, kHopFollow, kHopRefuse, kHopNoStatus };
  int PrepareBody(int method, internal::RequestBody& body);
  int Send(const wchar_t* uri, unsigned long flags, const internal::RequestBody& body);
  bool SendBody(const wchar_t* contentType, unsigned long typeLength, bool withSend,
                const unsigned char* bytes, unsigned long length);
  Hop NextHop(int hops, const wchar_t* url, internal::UrlParts& parts,
              internal::RequestBody& body, void*& next, unsigned long& error);
  int NoAnswer();

  PostArgumentList* m_pArguments;        // owned argument list
  TString m_strErrorInfo;                // words for the last error
  TBuffer m_bufResponse;                 // body of the last response
  wchar_t m_szResponseHeader[100000];    // raw header of the last response
  void* m_hOpen;                         // HINTERNET from InternetOpenW
  void* m_hConnect;                      // HINTERNET from InternetConnectW
  void* m_hRequest;                      // HINTERNET from HttpOpenRequestW
  unsigned long m_dwError;               // code of the last error
  int m_bSecure;                         // last URL was https
};

}  // namespace TCommon

#endif  // KORAUTILS_HTTPCLIENT_H

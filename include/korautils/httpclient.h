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
// Threads: no lock; one object is used by one thread at a time.
#ifndef KORAUTILS_HTTPCLIENT_H
#define KORAUTILS_HTTPCLIENT_H

#include "korautils/export.h"
#include "korautils/tbuffer.h"
#include "korautils/tstring.h"

namespace TCommon {

class GenericHTTPClient;
struct PostArgumentList;  // the owned, ordered list of PostArgument records

class KORAUTILS_API GenericHTTPClient {
 public:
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
  // arguments the bytes as given.
  struct PostArgument {
    TString name;
    TBuffer value;
    TypePostArgument type;
  };

  GenericHTTPClient();
  GenericHTTPClient(const GenericHTTPClient& other);
  GenericHTTPClient& operator=(const GenericHTTPClient& other);
  virtual ~GenericHTTPClient();

  int Connect(const wchar_t* server, const wchar_t* agent, unsigned short port,
              const wchar_t* user, const wchar_t* password);
  int Close();
  unsigned long GetLastError();
  const wchar_t* GetLastErrorInfo();

  int Request(const wchar_t* url, int method, const wchar_t* agent);
  static RequestMethod GetMethod(int n);
  static TypePostArgument GetPostArgumentType(int n);

  unsigned char* QueryHTTPResponse(unsigned long* length);
  const wchar_t* QueryHTTPResponseHeader();

  void AddPostArguments(const wchar_t* name, const wchar_t* value, int isFile = 0);
  void AddPostArguments(const wchar_t* name, unsigned long number);
  void AddPostArguments(const wchar_t* name, unsigned char* data, unsigned long length);
  void InitilizePostArguments();

 protected:
  void FormatInternetErrorInfo();

  int RequestOfURI(const wchar_t* uri, int method);
  void _ParseURL(const wchar_t* url, wchar_t* scheme, wchar_t* host, unsigned long& port,
                 wchar_t* path);

  int RequestGet(const wchar_t* uri);
  int RequestPost(const wchar_t* uri);
  int Response(unsigned char* header, unsigned long headerSize, unsigned long& bodyLength);
  unsigned long ResponseOfBytes(unsigned char* buffer, unsigned long size);

  unsigned long GetPostArguments(TBuffer& body);

  int RequestPostMultiPartsFormData(const wchar_t* uri);
  unsigned long AllocMultiPartsFormData(unsigned char*& data, const wchar_t* boundary);
  void FreeMultiPartsFormData(unsigned char*& data);
  unsigned long GetMultiPartsFormDataLength();
  const wchar_t* GetContentType(const wchar_t* path);

 private:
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

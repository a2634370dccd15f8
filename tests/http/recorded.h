// What the loopback test server (tests/http/server.py) recorded: the raw
// request under /r/KEY, and its multipart body as Python's email package
// read it. Shared by the suites that compare the bytes the client sent.
#ifndef KORAUTILS_TESTS_HTTP_RECORDED_H
#define KORAUTILS_TESTS_HTTP_RECORDED_H

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "http/server_ports.h"
#include "korautils/httpclient.h"

namespace kora_test {

inline std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::wstring Url(int port, const std::string& path, const wchar_t* scheme = L"http",
                        const wchar_t* host = L"127.0.0.1") {
  return std::wstring(scheme) + L"://" + host + L":" + std::to_wstring(port) + Widen(path);
}

// The body of the client's last response.
inline std::string Body(TCommon::GenericHTTPClient& client) {
  unsigned long length = 12345;
  unsigned char* p = client.QueryHTTPResponse(&length);
  if (!p) return length == 0 ? std::string() : std::string("<null with length>");
  return std::string(reinterpret_cast<char*>(p), length);
}

// A GET of path on the plain port through a client of its own.
inline std::string Fetch(const std::string& path) {
  TCommon::GenericHTTPClient c;
  if (!c.Request(Url(ServerPorts().plain, path).c_str(), 1, L"kora-test")) {
    ADD_FAILURE() << "GET " << path << " failed: " << c.GetLastError();
    return std::string();
  }
  return Body(c);
}

struct RawRequest {
  std::string line;                  // request line
  std::vector<std::string> headers;  // header lines, in order
  std::string body;
  bool found = false;

  // Values of every header called name (letter case ignored).
  std::vector<std::string> Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& h : headers) {
      size_t colon = h.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      if (_strnicmp(h.c_str(), name.c_str(), name.size()) != 0) continue;
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') ++v;
      out.push_back(h.substr(v));
    }
    return out;
  }
};

// What the server received for the last request to /r/<key>.
inline RawRequest Recorded(const std::string& key) {
  RawRequest r;
  std::string raw = Fetch("/__raw/" + key);
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.found = true;
  r.body = raw.substr(end + 4);
  std::string head = raw.substr(0, end);
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    if (first) r.line = line; else r.headers.push_back(line);
    first = false;
    pos = eol + 2;
  }
  return r;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One part as the server's email parser read it ("-" for no file name).
struct ParsedPart {
  std::string name, filename, type, contentHex;
  bool operator==(const ParsedPart& o) const {
    return name == o.name && filename == o.filename && type == o.type &&
           contentHex == o.contentHex;
  }
};
inline std::ostream& operator<<(std::ostream& os, const ParsedPart& p) {
  return os << "{" << p.name << ", " << p.filename << ", " << p.type << ", "
            << p.contentHex.substr(0, 64) << (p.contentHex.size() > 64 ? "..." : "") << "}";
}

struct ParsedBody {
  std::string summary;  // "multipart parts=N defects=D" or "error ..."
  std::vector<ParsedPart> parts;
};

inline ParsedBody Parsed(const std::string& key) {
  ParsedBody out;
  std::istringstream in(Fetch("/__mp/" + key));
  std::getline(in, out.summary);
  std::string line;
  while (std::getline(in, line)) {
    ParsedPart p;
    std::string* fields[] = {&p.name, &p.filename, &p.type, &p.contentHex};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
      size_t tab = i < 3 ? line.find('\t', pos) : line.size();
      if (tab == std::string::npos) tab = line.size();
      *fields[i] = line.substr(pos, tab - pos);
      pos = tab + 1;
    }
    out.parts.push_back(p);
  }
  return out;
}

}  // namespace kora_test

#endif  // KORAUTILS_TESTS_HTTP_RECORDED_H

// The ports of the loopback test server (tests/http/server.py), as its CTest
// fixture wrote them into $KORA_HTTP_STATE/ports, and the encoding its
// hostile answers take. Shared by the suites that talk to the server.
#ifndef KORAUTILS_TESTS_HTTP_SERVER_PORTS_H
#define KORAUTILS_TESTS_HTTP_SERVER_PORTS_H

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kora_test {

struct Ports {
  int plain = 0;   // plain HTTP
  int tls = 0;     // TLS, certificate from the test authority
  int badtls = 0;  // TLS, certificate from an unknown authority
  int closed = 0;  // bound but not listening: connections are refused
};

// All 0 when the fixture has not run (KORA_HTTP_STATE unset or unreadable).
inline const Ports& ServerPorts() {
  static Ports ports = [] {
    Ports p;
    char state[1024] = {0};
    DWORD n = GetEnvironmentVariableA("KORA_HTTP_STATE", state, sizeof(state));
    if (n == 0 || n >= sizeof(state)) return p;
    std::string path = state;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // a Unix path under Wine
    std::ifstream in(path + "/ports");
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "plain") p.plain = value;
      if (key == "tls") p.tls = value;
      if (key == "badtls") p.badtls = value;
      if (key == "closed") p.closed = value;
    }
    return p;
  }();
  return ports;
}

// bytes with every byte but letters and digits as %XX: how the server's
// hostile answers (/x/..., /__seen/...) take their bytes in a path.
inline std::string Encoded(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace kora_test

#endif  // KORAUTILS_TESTS_HTTP_SERVER_PORTS_H

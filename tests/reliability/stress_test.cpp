// Leak, handle and load checks against the DLL and the loopback test server
// (tests/http/server.py, started by the CTest fixture; KORA_HTTP_STATE
// names its state folder).
//
// Accounting: after a warm-up (WinINet, the logger instance and the
// runtime set up their lasting state on first use), the process's handle
// count (GetProcessHandleCount) and its live heap blocks (busy entries of
// the process heap and of the runtime's heap, by HeapWalk) are taken, the
// load runs, and both are taken again. The slack allowed is fixed: 8
// handles and 64 blocks, for what Wine's WinINet and the runtime keep on
// their own (caches, pooled threads); a leak of one handle or one block per
// request or record would show 10,000.
#include <gtest/gtest.h>

#include "http/server_ports.h"
#include <malloc.h>
#include <windows.h>
#include <wininet.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korautils/httpclient.h"
#include "korautils/tinylog.h"

using TCommon::CTinyLog;
using TCommon::GenericHTTPClient;

namespace {

const long kHandleSlack = 8;
const long kBlockSlack = 64;

long BusyBlocks(HANDLE heap) {
  long n = 0;
  if (!HeapLock(heap)) return 0;
  PROCESS_HEAP_ENTRY e;
  e.lpData = nullptr;
  while (HeapWalk(heap, &e))
    if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++n;
  HeapUnlock(heap);
  return n;
}

long LiveBlocks() {
  HANDLE process = GetProcessHeap();
  HANDLE crt = reinterpret_cast<HANDLE>(_get_heap_handle());
  return BusyBlocks(process) + (crt != process ? BusyBlocks(crt) : 0);
}

// GetProcessHandleCount; where it answers nothing (Wine's gives 0), the
// handles are counted by asking GetHandleInformation about every handle
// value up to 0x20000.
long Handles() {
  DWORD n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return static_cast<long>(n);
  long count = 0;
  for (uintptr_t v = 4; v < 0x20000; v += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++count;
  }
  return count;
}

// Takes handles and live blocks when made and again when it goes, prints
// both and checks them within the fixed slack.
class Accounting {
 public:
  explicit Accounting(const char* what) : what_(what), handles_(Handles()), blocks_(LiveBlocks()) {}
  ~Accounting() {
    const long handles = Handles();
    const long blocks = LiveBlocks();
    printf("[ stress   ] %s: handles %ld -> %ld, live heap blocks %ld -> %ld\n", what_, handles_,
           handles, blocks_, blocks);
    EXPECT_LE(handles - handles_, kHandleSlack) << what_;
    EXPECT_LE(blocks - blocks_, kBlockSlack) << what_;
  }
  Accounting(const Accounting&) = delete;
  Accounting& operator=(const Accounting&) = delete;

 private:
  const char* what_;
  long handles_;
  long blocks_;
};

using kora_test::Encoded;
using kora_test::Ports;
using kora_test::ServerPorts;

std::wstring Url(int port, const std::wstring& path) {
  return L"http://127.0.0.1:" + std::to_wstring(port) + path;
}

// The server's pattern: byte i is (i * 31 + 7) mod 256.
bool IsPattern(const unsigned char* p, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i)
    if (p[i] != static_cast<unsigned char>((i * 31 + 7) % 256)) return false;
  return true;
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

class WithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ServerPorts().plain == 0) GTEST_SKIP() << "no test server: run through ctest";
    upload_ = TempPath(L"kora_stress_upload.bin");
    HANDLE h = CreateFileW(upload_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string bytes(5000, 'u');
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }
  void TearDown() override { DeleteFileW(upload_.c_str()); }

  // One request of kind i % 4: GET, URL-encoded POST, multipart POST with a
  // file, a connect that is refused. True when it ended as it must.
  bool OneRequest(GenericHTTPClient& c, int i) {
    const int plain = ServerPorts().plain;
    unsigned long n = 0;
    switch (i % 4) {
      case 0: {
        const unsigned long size = 500 + i % 700;
        if (c.Request(Url(plain, L"/body/" + std::to_wstring(size)).c_str(), 1, L"stress") != 1)
          return false;
        const unsigned char* p = c.QueryHTTPResponse(&n);
        return n == size && IsPattern(p, n);
      }
      case 1:
      case 2: {
        c.InitilizePostArguments();
        c.AddPostArguments(L"name", L"value");
        c.AddPostArguments(L"n", static_cast<unsigned long>(i));
        if (i % 4 == 2) c.AddPostArguments(L"file", upload_.c_str(), 1);
        const int r = c.Request(Url(plain, L"/sink").c_str(), i % 4 == 1 ? 2 : 3, L"stress");
        c.InitilizePostArguments();
        const unsigned char* p = c.QueryHTTPResponse(&n);
        return r == 1 && n == 2 && memcmp(p, "ok", 2) == 0;
      }
      default:
        return c.Request(Url(ServerPorts().closed, L"/x").c_str(), 1, L"stress") == 0 &&
               c.GetLastError() != 0;
    }
  }

  std::wstring upload_;
};

// The instruments themselves: a leak of 100 blocks and 10 handles shows.
TEST(Leaks, CountersSeeBlocksAndHandles) {
  const long handles0 = Handles();
  const long blocks0 = LiveBlocks();
  void* blocks[100];
  HANDLE events[10];
  for (void*& b : blocks) b = malloc(24);
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_GE(LiveBlocks() - blocks0, 100);
  EXPECT_EQ(Handles() - handles0, 10);
  for (void* b : blocks) free(b);
  for (HANDLE e : events) CloseHandle(e);
  EXPECT_EQ(LiveBlocks(), blocks0);
  EXPECT_EQ(Handles(), handles0);
}

TEST_F(WithServer, TenThousandRequestsLeaveHandlesAndBlocksAsTheyWere) {
  GenericHTTPClient* client = new GenericHTTPClient;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(OneRequest(*client, i)) << "warm-up request " << i;
  {
    Accounting accounting("10000 requests");
    int failures = 0;
    for (int i = 0; i < 10000; ++i)
      if (!OneRequest(*client, i) && ++failures <= 5)
        ADD_FAILURE() << "request " << i << " (kind " << i % 4 << ")";
  }
  delete client;
}

TEST(Leaks, TenThousandLogRecordsLeaveHandlesAndBlocksAsTheyWere) {
  const std::wstring file = TempPath(L"kora_stress_records.log");
  DeleteFileW(file.c_str());
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"warm-up %d", i), 1);
  {
    Accounting accounting("10000 log records");
    for (int i = 0; i < 10000; ++i) {
      ASSERT_EQ(CTinyLog::WriteLog(static_cast<CTinyLog::TLOGLEVEL>(1 + i % 4), L"record %d %s", i,
                                   L"with some text"), 1);
    }
  }
  CTinyLog::UnintLog();
  DeleteFileW(file.c_str());
}

// --- Load ---------------------------------------------------------------------

// 16 threads write records for about ten seconds while another thread
// moves the log between two files and changes the global threshold. Every
// record reported written is in one of the files exactly once, on a line of
// its own, whole; every line outside the module lists is a whole record.
TEST(Load, SixteenLoggingThreadsWhilePathAndThresholdsChange) {
  const std::wstring files[2] = {TempPath(L"kora_load_a.log"), TempPath(L"kora_load_b.log")};
  for (const std::wstring& f : files) DeleteFileW(f.c_str());
  CTinyLog::SetLogFilePath(files[0].c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);

  const int kThreads = 16;
  std::atomic<bool> stop(false);
  std::vector<std::vector<int>> written(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &stop, &written] {
      for (int i = 0; !stop.load(); ++i) {
        const CTinyLog::TLOGLEVEL level = static_cast<CTinyLog::TLOGLEVEL>(1 + (t + i) % 4);
        if (CTinyLog::WriteLog(level, L"thread %02d record %06d payload %s end", t, i,
                               L"0123456789abcdefghijklmnopqrstuvwxyz") == 1)
          written[t].push_back(i);
      }
    });
  }
  long changes = 0;
  std::thread changer([&] {
    for (int k = 0; !stop.load(); ++k, ++changes) {
      CTinyLog::SetLogFilePath(files[k % 2].c_str());
      CTinyLog::SetLogLevel(static_cast<CTinyLog::TLOGLEVEL>(1 + k % 4));
      Sleep(5);
    }
  });
  Sleep(10000);  // the length of the load, not a measured duration
  stop = true;
  for (std::thread& th : threads) th.join();
  changer.join();
  CTinyLog::UnintLog();

  const std::string kTail = "0123456789abcdefghijklmnopqrstuvwxyz end";
  std::set<std::pair<int, int>> seen;
  long lines = 0;
  long broken = 0;
  for (const std::wstring& f : files) {
    std::ifstream in(f.c_str(), std::ios::binary);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
      // The banners' own CR LF comes out as CR CR LF in a text-mode file.
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find("BEGIN MODULE LIST") != std::string::npos) inList = true;
      if (line.find("END MODULE LIST") != std::string::npos) {
        inList = false;
        continue;
      }
      if (inList || line.empty()) continue;
      ++lines;
      int t = -1, i = -1;
      const size_t at = line.find("> ");
      const size_t rec = line.find("thread ");
      const bool whole = line.size() > 26 && line[0] == '[' && line[24] == ']' && at != std::string::npos &&
                         rec != std::string::npos &&
                         sscanf(line.c_str() + rec, "thread %d record %d payload", &t, &i) == 2 &&
                         line.size() > kTail.size() &&
                         line.compare(line.size() - kTail.size(), kTail.size(), kTail) == 0;
      if (!whole) {
        if (++broken <= 5) ADD_FAILURE() << "broken line: " << line;
        continue;
      }
      if (!seen.insert(std::make_pair(t, i)).second && ++broken <= 5)
        ADD_FAILURE() << "record written twice: " << line;
    }
  }
  long reported = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i : written[t]) {
      ++reported;
      if (!seen.count(std::make_pair(t, i)) && ++broken <= 10)
        ADD_FAILURE() << "record reported written but missing: thread " << t << " record " << i;
    }
  }
  printf("[ load     ] 16 threads: %ld records written, %ld lines read back, %ld path/threshold changes\n",
         reported, lines, changes);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(static_cast<long>(seen.size()), reported);
  EXPECT_GT(reported, 0);
  for (const std::wstring& f : files) DeleteFileW(f.c_str());
}

// 8 clients on 8 threads, each with responses of its own size and records
// of its own name, checking every answer.
TEST_F(WithServer, EightClientsOnEightThreadsAtOnce) {
  const int kThreads = 8;
  const int kRequests = 150;
  std::atomic<long> bad(0);
  std::atomic<long> done(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad, &done] {
      GenericHTTPClient* c = new GenericHTTPClient;
      const int plain = ServerPorts().plain;
      for (int i = 0; i < kRequests; ++i) {
        unsigned long n = 0;
        if (i % 2 == 0) {
          const unsigned long size = 1000 + t * 101 + i;
          if (c->Request(Url(plain, L"/body/" + std::to_wstring(size)).c_str(), 1, L"load") != 1) {
            ++bad;
            continue;
          }
          const unsigned char* p = c->QueryHTTPResponse(&n);
          if (n != size || !IsPattern(p, n)) ++bad;
        } else {
          const std::wstring key = L"load-" + std::to_wstring(t) + L"-" + std::to_wstring(i);
          c->InitilizePostArguments();
          c->AddPostArguments(L"thread", static_cast<unsigned long>(t));
          const int r = c->Request(Url(plain, L"/r/" + key).c_str(), 2, L"load");
          const unsigned char* p = c->QueryHTTPResponse(&n);
          const std::string want = "ok " + std::string(key.begin(), key.end());
          if (r != 1 || n != want.size() || memcmp(p, want.data(), n) != 0) ++bad;
        }
        ++done;
      }
      delete c;
    });
  }
  for (std::thread& th : threads) th.join();
  printf("[ load     ] 8 clients: %ld requests, %ld wrong answers\n", done.load(), bad.load());
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(done.load(), kThreads * kRequests);
}

// How many requests the server has received that hold token.
int Seen(GenericHTTPClient& c, const std::string& token) {
  const std::string enc = Encoded(token);
  const std::wstring path = L"/__seen/" + std::wstring(enc.begin(), enc.end());
  if (c.Request(Url(ServerPorts().plain, path).c_str(), 1, L"load") != 1) return -1;
  unsigned long n = 0;
  const unsigned char* p = c.QueryHTTPResponse(&n);
  return atoi(std::string(reinterpret_cast<const char*>(p), n).c_str());
}

// 32 clients on 32 threads through every kind of answer, each verdict
// checked against what the server sent: whole bodies, POSTs (form,
// multipart, redirected by a 307) that must arrive exactly once when they
// succeed and at most once when they fail, cut bodies, garbled lengths,
// answers without a status line, refused redirects, refused connections,
// and connections the server keeps alive and then closes under the next
// request (so that POSTs meet them). No request may take longer than the
// documented timeouts allow.
TEST_F(WithServer, ThirtyTwoClientsThroughEveryKindOfAnswer) {
  const int kThreads = 32;
  const int kRequests = 48;
  const int kKinds = 12;
  std::atomic<long> wrong(0), mismatched(0), twice(0), failedPosts(0), done(0);
  std::atomic<unsigned long> slowest(0);
  std::vector<std::thread> threads;
  const std::wstring upload = upload_;
  // Keys of this run only: the server keeps what earlier runs sent.
  const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([=, &wrong, &mismatched, &twice, &failedPosts, &done, &slowest] {
      GenericHTTPClient* c = new GenericHTTPClient;
      GenericHTTPClient* probe = new GenericHTTPClient;
      const int plain = ServerPorts().plain;
      for (int i = 0; i < kRequests; ++i) {
        const int kind = (i + t) % kKinds;
        const std::string key =
            "load32-" + run + "-" + std::to_string(t) + "-" + std::to_string(i);
        const std::wstring wkey(key.begin(), key.end());
        c->InitilizePostArguments();
        std::wstring path;
        int method = 1;
        switch (kind) {
          case 0: path = L"/body/" + std::to_wstring(3000 + t * 37 + i); break;
          case 1: method = 2; path = L"/r/" + wkey; break;
          case 2: method = 3; path = L"/r/" + wkey; break;
          case 3: method = 2; path = L"/to/307/" + wkey; break;
          case 4: path = L"/cut/4000/1500"; break;
          case 5: {
            const std::string raw =
                Encoded("HTTP/1.0 200 OK\r\nContent-Length: 5abc\r\n\r\n0123456789");
            path = L"/x/raw/" + std::wstring(raw.begin(), raw.end());
            break;
          }
          case 6: path = L"/silent"; break;
          case 7: {
            const std::string loc = Encoded("/r/" + key + "\rX: y");
            path = L"/x/loc/302/" + std::wstring(loc.begin(), loc.end());
            break;
          }
          case 8: path = L"/x/keep"; break;
          case 9: break;  // a refused connection
          case 10: path = L"/status/404"; break;
          default: path = L"/noclen/" + std::to_wstring(70000 + i); break;
        }
        if (method != 1) {
          c->AddPostArguments(L"key", wkey.c_str());
          if (method == 3) c->AddPostArguments(L"file", upload.c_str(), 1);
        }
        const std::wstring url =
            kind == 9 ? Url(ServerPorts().closed, L"/x") : Url(plain, path);
        const DWORD start = GetTickCount();
        const int r = c->Request(url.c_str(), method, L"load");
        const DWORD ms = GetTickCount() - start;
        unsigned long prev = slowest.load();
        while (ms > prev && !slowest.compare_exchange_weak(prev, ms)) {
        }
        unsigned long n = 0;
        const unsigned char* p = c->QueryHTTPResponse(&n);
        const std::string body = p ? std::string(reinterpret_cast<const char*>(p), n) : "";
        const unsigned long e = c->GetLastError();
        bool verdict = true, bytes = true;
        switch (kind) {
          case 0:
            verdict = r == 1;
            bytes = n == 3000u + t * 37 + i && IsPattern(p, n);
            break;
          case 1:
          case 2:
          case 3: {
            const int seen = Seen(*probe, "POST /r/" + key + " HTTP/1.0");
            if (seen > 1) ++twice;
            if (r == 1) {
              bytes = body == "ok " + key && seen == 1;
            } else {
              // A kept connection closed under the POST: sent once, failed.
              ++failedPosts;
              verdict = e == ERROR_HTTP_INVALID_SERVER_RESPONSE;
              bytes = seen <= 1;
            }
            break;
          }
          case 4:
            verdict = r == 0 && e == ERROR_INTERNET_CONNECTION_ABORTED;
            bytes = n == 1500 && IsPattern(p, n);
            break;
          case 5:
            verdict = r == 0 && e == ERROR_HTTP_INVALID_SERVER_RESPONSE;
            bytes = body == "0123456789";
            break;
          case 6:
            verdict = r == 0 && e == ERROR_HTTP_INVALID_SERVER_RESPONSE;
            bytes = body.empty();
            break;
          case 7:
            verdict = r == 0 && e == ERROR_INTERNET_INVALID_URL;
            bytes = body == "moved" && Seen(*probe, key + "\r") == 0;
            break;
          case 8:
            verdict = r == 1;
            bytes = body == "kept";
            break;
          case 9:
            verdict = r == 0 && e == ERROR_INTERNET_CANNOT_CONNECT;
            break;
          case 10:
            verdict = r == 1 && c->GetStatusCode() == 404;
            bytes = body == "status 404 body";
            break;
          default:
            verdict = r == 1;
            bytes = n == 70000u + i && IsPattern(p, n);
            break;
        }
        if (!verdict) {
          ++wrong;
          printf("[ load32   ] wrong verdict: kind %d, result %d, error %lu\n", kind, r, e);
        }
        if (!bytes) {
          ++mismatched;
          printf("[ load32   ] byte mismatch: kind %d, result %d, %lu bytes: %s\n", kind, r, n,
                 body.substr(0, 40).c_str());
        }
        ++done;
      }
      delete probe;
      delete c;
    });
  }
  for (std::thread& th : threads) th.join();
  printf("[ load32   ] %d threads: %ld requests, %ld wrong verdicts, %ld byte mismatches, "
         "%ld POSTs sent twice, %ld POSTs failed on a closed kept connection, slowest %lu ms\n",
         kThreads, done.load(), wrong.load(), mismatched.load(), twice.load(), failedPosts.load(),
         slowest.load());
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, mismatched.load());
  EXPECT_EQ(0, twice.load());
  EXPECT_EQ(kThreads * kRequests, done.load());
  // A connect (60 s) and a receive (30 s) at the most; nothing here waits.
  EXPECT_LT(slowest.load(), 90000u);
}

}  // namespace


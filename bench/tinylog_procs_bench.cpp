// CTinyLog under load from two processes: each runs 16 writing threads and
// one thread that sets the log directory again every 20 ms, all
// into one daily file of one directory, for SECONDS (default 30).
//   tinylog_procs_bench.exe [SECONDS]
// Printed: WriteLog and SetLogFilePath at the 50th, 99th and 99.9th
// percentile and their longest, over both processes; records per second.
// Then the file is checked against what each WriteLog returned: every
// record that returned 1 is in it exactly once, whole, in its thread's
// order, and none that returned 0 is. The exit status is 1 when that check
// fails.
//
// The second process is this program again ("child" mode); both write the
// same daily file because the file is named after the executable.
#include "bench.h"

#include <shellapi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "korautils/tinylog.h"
#include "../tests/tinylog_testutil.h"  // ReadAll

using TCommon::CTinyLog;

namespace {

const int kThreads = 16;
const int kPadding = 60;

// One process's figures and results, as the child hands them over.
struct Run {
  std::vector<uint32_t> writeUs;  // each WriteLog, microseconds
  std::vector<uint32_t> pathUs;   // each SetLogFilePath
  std::vector<std::vector<uint8_t>> results;  // per thread: WriteLog's result of record i
  double seconds = 0;
};

uint32_t Micros(double seconds) {
  const double us = seconds * 1e6;
  return us > 4e9 ? 4000000000u : static_cast<uint32_t>(us);
}

Run RunWriters(const std::wstring& dir, int process, double seconds, HANDLE go) {
  CTinyLog::SetLogFilePath(dir.c_str());
  CTinyLog::SetLogLevel(CTinyLog::TLOG_DEBUG);
  Run run;
  run.results.resize(kThreads);
  std::vector<std::vector<uint32_t>> lat(kThreads);
  const std::wstring pad(kPadding, L'=');
  if (go) WaitForSingleObject(go, 120000);
  const double start = bench::Now();
  const double end = start + seconds;
  std::atomic<bool> stop(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; bench::Now() < end; ++i) {
        const double a = bench::Now();
        const int r = CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"P%d T%d R%d %s", process, t, i,
                                         pad.c_str());
        lat[t].push_back(Micros(bench::Now() - a));
        run.results[t].push_back(static_cast<uint8_t>(r));
      }
    });
  }
  // The directory is set again every 20 ms on a fixed schedule (a call
  // that comes late is not made up for), so both builds get the same load.
  std::thread setter([&] {
    for (double due = start + 0.02; !stop.load(); due += 0.02) {
      const double now = bench::Now();
      if (now < due) {
        Sleep(static_cast<DWORD>((due - now) * 1000) + 1);
      } else if (now > due + 0.02) {
        continue;  // late: this one is left out
      }
      const double a = bench::Now();
      CTinyLog::SetLogFilePath(dir.c_str());
      run.pathUs.push_back(Micros(bench::Now() - a));
    }
  });
  for (std::thread& th : threads) th.join();
  stop = true;
  setter.join();
  run.seconds = bench::Now() - start;
  for (auto& v : lat) run.writeUs.insert(run.writeUs.end(), v.begin(), v.end());
  CTinyLog::UnintLog();
  return run;
}

// The child's run as a file: counts, then the arrays.
bool Save(const std::wstring& path, const Run& run) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  auto put = [&](const void* p, size_t n) { return fwrite(p, 1, n, f) == n; };
  bool ok = put(&run.seconds, sizeof(run.seconds));
  uint32_t n = static_cast<uint32_t>(run.writeUs.size());
  ok = ok && put(&n, 4) && put(run.writeUs.data(), n * 4u);
  n = static_cast<uint32_t>(run.pathUs.size());
  ok = ok && put(&n, 4) && put(run.pathUs.data(), n * 4u);
  for (const auto& r : run.results) {
    n = static_cast<uint32_t>(r.size());
    ok = ok && put(&n, 4) && put(r.data(), n);
  }
  return fclose(f) == 0 && ok;
}

bool Load(const std::wstring& path, Run* run) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  auto get = [&](void* p, size_t n) { return fread(p, 1, n, f) == n; };
  uint32_t n = 0;
  bool ok = get(&run->seconds, sizeof(run->seconds)) && get(&n, 4);
  if (ok) {
    run->writeUs.resize(n);
    ok = get(run->writeUs.data(), n * 4u) && get(&n, 4);
  }
  if (ok) {
    run->pathUs.resize(n);
    ok = get(run->pathUs.data(), n * 4u);
  }
  run->results.resize(kThreads);
  for (auto& r : run->results) {
    ok = ok && get(&n, 4);
    if (!ok) break;
    r.resize(n);
    ok = get(r.data(), n);
  }
  fclose(f);
  return ok;
}

// The daily files of dir, oldest first (a run may cross midnight).
std::string LogText(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"*.log").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::wstring& n : names) text += ReadAll(dir + n);
  return text;
}

// Checks the file against both processes' results; prints what is wrong.
bool Check(const std::string& text, const Run* runs) {
  const std::string pad(kPadding, '=');
  const std::string begin = "###################### BEGIN MODULE LIST";
  const std::string endBanner = "########################### END MODULE LIST";
  // next[p][t]: the next index of a record that returned 1.
  std::vector<std::vector<size_t>> next(2, std::vector<size_t>(kThreads, 0));
  auto advance = [&](int p, int t) {
    const std::vector<uint8_t>& r = runs[p].results[t];
    size_t& i = next[p][t];
    while (i < r.size() && r[i] != 1) ++i;
  };
  for (int p = 0; p < 2; ++p)
    for (int t = 0; t < kThreads; ++t) advance(p, t);
  long bad = 0;
  bool inBlock = false;
  size_t at = 0;
  auto fail = [&](const std::string& why) {
    if (++bad <= 5) printf("check: %s\n", why.c_str());
  };
  if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0) fail("the file ends inside a line");
  while (at < text.size()) {
    size_t eol = text.find("\r\n", at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 2;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.compare(0, begin.size(), begin) == 0) {
      if (inBlock) fail("a block begins inside a block");
      inBlock = true;
      continue;
    }
    if (line.compare(0, endBanner.size(), endBanner) == 0) {
      if (!inBlock) fail("a block ends that did not begin");
      inBlock = false;
      continue;
    }
    if (inBlock) continue;
    int p = -1, t = -1;
    long i = -1;
    const char* head = "] tinylog_procs_bench.exe> TRACE>> P";
    if (line.size() < 26 || line[0] != '[' || line.compare(24, strlen(head), head) != 0 ||
        sscanf(line.c_str() + 24 + strlen(head), "%d T%d R%ld", &p, &t, &i) != 3 || p < 0 ||
        p > 1 || t < 0 || t >= kThreads || i < 0) {
      fail("not a record: " + line.substr(0, 100));
      continue;
    }
    char expected[128];
    snprintf(expected, sizeof(expected), "P%d T%d R%ld ", p, t, i);
    if (line.compare(24 + strlen(head) - 1, std::string::npos, expected + pad) != 0) {
      fail("a cut or mixed record: " + line.substr(0, 100));
      continue;
    }
    if (next[p][t] != static_cast<size_t>(i)) {
      fail("record P" + std::to_string(p) + " T" + std::to_string(t) + " R" + std::to_string(i) +
           " out of order, duplicated or reported as not written (expected R" +
           std::to_string(next[p][t]) + ")");
      continue;
    }
    ++next[p][t];
    advance(p, t);
  }
  if (inBlock) fail("a module list was cut");
  long lost = 0;
  for (int p = 0; p < 2; ++p)
    for (int t = 0; t < kThreads; ++t)
      if (next[p][t] < runs[p].results[t].size()) ++lost;
  if (lost) fail(std::to_string(lost) + " threads have records reported as written but not in the file");
  return bad == 0;
}

double Percentile(std::vector<uint32_t>& v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k] / 1000.0;
}

void PrintLatency(const char* what, std::vector<uint32_t> v, double goal) {
  char name[96];
  char meaning[96];
  const struct {
    const char* label;
    double q;
  } qs[] = {{"p50", 0.5}, {"p99", 0.99}, {"p99.9", 0.999}};
  for (const auto& q : qs) {
    snprintf(name, sizeof(name), "tinylog 2x16 %s %s", what, q.label);
    snprintf(meaning, sizeof(meaning), "ms over %zu calls%s", v.size(),
             q.q == 0.999 ? (goal == 100 ? " (goal <= 100)" : " (goal <= 20)") : "");
    bench::Print(name, Percentile(v, q.q), meaning);
  }
  snprintf(name, sizeof(name), "tinylog 2x16 %s longest", what);
  const uint32_t longest = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  bench::Print(name, longest / 1000.0, "ms");
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc == 6 && wcscmp(argv[1], L"child") == 0) {
    // child DIR SECONDS EVENT RESULTS
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(argv[4]) + L"_ready").c_str());
    if (!go || !ready) return 2;
    SetEvent(ready);
    const Run run = RunWriters(argv[2], 1, _wtof(argv[3]), go);
    return Save(argv[5], run) ? 0 : 3;
  }
  const double seconds = argv && argc >= 2 ? _wtof(argv[1]) : 30.0;

  wchar_t tmp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring dir =
      std::wstring(tmp) + L"kora_tinylog_procs_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring results = dir + L"child.bin";
  const std::wstring event = L"kora_tinylog_procs_go_" + std::to_wstring(GetCurrentProcessId());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (event + L"_ready").c_str());

  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" child \"" + dir + L"\\\" " +
                     std::to_wstring(seconds) + L" " + event + L" \"" + results + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!go || !ready ||
      !CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    printf("cannot start the second process\n");
    return 1;
  }
  WaitForSingleObject(ready, 120000);
  // The parent runs its writers in this process; the go starts both.
  std::thread release([&] {
    Sleep(100);
    SetEvent(go);
  });
  Run runs[2];
  runs[0] = RunWriters(dir, 0, seconds, go);
  release.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (code != 0 || !Load(results, &runs[1])) {
    printf("the second process failed (%lu)\n", code);
    return 1;
  }

  std::vector<uint32_t> writes = runs[0].writeUs;
  writes.insert(writes.end(), runs[1].writeUs.begin(), runs[1].writeUs.end());
  std::vector<uint32_t> paths = runs[0].pathUs;
  paths.insert(paths.end(), runs[1].pathUs.begin(), runs[1].pathUs.end());
  long written = 0, refused = 0;
  for (const Run& r : runs)
    for (const auto& t : r.results)
      for (uint8_t x : t) (x == 1 ? written : refused) += 1;
  const double span = std::max(runs[0].seconds, runs[1].seconds);

  printf("two processes x %d threads, one daily file, %.1f s\n", kThreads, span);
  PrintLatency("WriteLog", writes, 100);
  PrintLatency("SetLogFilePath", paths, 20);
  bench::Print("tinylog 2x16 records written", static_cast<double>(written), "records");
  bench::Print("tinylog 2x16 records refused (WriteLog 0)", static_cast<double>(refused), "records");
  bench::Print("tinylog 2x16 rate", written / span, "records per second (both processes)");
  const bool ok = Check(LogText(dir), runs);
  printf("check: %s\n", ok ? "every record that returned 1 is in the file once, whole, in order; none "
                              "that returned 0"
                           : "FAILED");

  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do DeleteFileW((dir + fd.cFileName).c_str());
    while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
  return ok ? 0 : 1;
}

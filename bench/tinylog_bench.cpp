// CTinyLog: what a record costs against the bare file work it is made of,
// what a dropped record costs, and how 8 writing threads fare.
#include "bench.h"

#include <share.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "korautils/tinylog.h"

using TCommon::CTinyLog;

namespace {

const int kRecords = 10000;

std::wstring TempFile(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

// Writes `count` records of the 80-character message.
void WriteRecords(const wchar_t* message, int count) {
  for (int i = 0; i < count; ++i) {
    bench::Keep(CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"%s", message));
  }
}

}  // namespace

int main() {
  const std::wstring file = TempFile(L"kora_tinylog_bench.log");
  const std::wstring bare = TempFile(L"kora_tinylog_bench_bare.log");
  DeleteFileW(file.c_str());
  DeleteFileW(bare.c_str());

  const std::wstring message(80, L'm');
  CTinyLog::SetLogFilePath(file.c_str());
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  CTinyLog::WriteLog(CTinyLog::TLOG_TRACE, L"%s", message.c_str());  // the module list

  // The same bytes as one record line: stamp, module, separator, tag,
  // message, line end.
  const std::string line = "[2024-01-05 13:45:07:123] tinylog_bench.exe> TRACE>> " +
                           std::string(80, 'm') + "\n";

  // 1. A written record against open, append, close of the same bytes.
  bench::Result r = bench::Compare(
      [&] { WriteRecords(message.c_str(), kRecords); },
      [&] {
        for (int i = 0; i < kRecords; ++i) {
          FILE* f = _wfsopen(bare.c_str(), L"at", _SH_DENYRW);
          if (!f) continue;
          fwrite(line.data(), 1, line.size(), f);
          fflush(f);
          fclose(f);
        }
      },
      9);
  const double writtenNs = r.secondsA / kRecords * 1e9;
  bench::Print("tinylog WriteLog vs bare open/append/close", r.ratio,
               "x the bare loop, 10,000 records of 80 chars (goal <= 1.15)");
  bench::Print("tinylog written record", writtenNs, "ns per record");

  // 2. Dropped records, as parts per million of a written one.
  const int kDropped = 1000000;
  CTinyLog::SetLogLevel(CTinyLog::TLOG_ERROR);  // the global threshold drops TRACE
  double global = bench::Median({bench::Time([&] { WriteRecords(message.c_str(), kDropped); }),
                                 bench::Time([&] { WriteRecords(message.c_str(), kDropped); }),
                                 bench::Time([&] { WriteRecords(message.c_str(), kDropped); })});
  CTinyLog::SetLogLevel(static_cast<CTinyLog::TLOGLEVEL>(0));
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_ERROR);  // the module's threshold drops TRACE
  double module = bench::Median({bench::Time([&] { WriteRecords(message.c_str(), kDropped); }),
                                 bench::Time([&] { WriteRecords(message.c_str(), kDropped); }),
                                 bench::Time([&] { WriteRecords(message.c_str(), kDropped); })});
  const double globalNs = global / kDropped * 1e9;
  const double moduleNs = module / kDropped * 1e9;
  bench::Print("tinylog dropped by the global threshold", globalNs, "ns per call");
  bench::Print("tinylog dropped by the global threshold / written", globalNs / writtenNs * 1e6,
               "ppm of a written record");
  bench::Print("tinylog dropped by the module threshold", moduleNs, "ns per call");
  bench::Print("tinylog dropped by the module threshold / written", moduleNs / writtenNs * 1e6,
               "ppm of a written record");

  // 3. Eight threads writing at once against one thread.
  CTinyLog::SetModuleLogLevel(CTinyLog::TLOG_DEBUG);
  const int kPerThread = 2000;
  const double one = bench::Time([&] { WriteRecords(message.c_str(), 8 * kPerThread); });
  const double eight = bench::Time([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] { WriteRecords(message.c_str(), kPerThread); });
    }
    for (std::thread& th : threads) th.join();
  });
  const double oneRate = 8 * kPerThread / one;
  const double eightRate = 8 * kPerThread / eight;
  bench::Print("tinylog 1 thread", oneRate, "records per second");
  bench::Print("tinylog 8 threads", eightRate, "records per second (all threads)");
  bench::Print("tinylog 8 threads / 1 thread", eightRate / oneRate, "x the rate of one thread");

  CTinyLog::UnintLog();
  DeleteFileW(file.c_str());
  DeleteFileW(bare.c_str());
  return 0;
}

// Log lines per second with logging on, beside a plain write-and-flush loop
// of the same lines. The log should reach at least 80 % of the plain loop:
//   cmake --preset bench && cmake --build --preset bench && ./build/bench/bench/bench_log

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/date_time.h"
#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

const std::string kText = "Reading mail 17 of the mailbox activation@example.com: no request block";

void PlainWriteAndFlush(benchmark::State& state) {
  test_support::TempFolder folder;
  std::FILE* file = std::fopen((folder / "plain.log").c_str(), "ab");
  for (auto _ : state) {
    // The same work per line as the log: the moment, its text, the line.
    char stamp[32];
    int year, month, day, hour, minute, second, millisecond;
    const TDateTime now = NowDateTime();
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, millisecond);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d; %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    const std::string line = std::string(stamp) + " - " + kText;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fwrite("\r\n", 1, 2, file);
    std::fflush(file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlainWriteAndFlush);

void PlainWriteAndFlushPreformatted(benchmark::State& state) {
  test_support::TempFolder folder;
  std::FILE* file = std::fopen((folder / "plain.log").c_str(), "ab");
  const std::string line = "2014-05-06; 10:00:00 - " + kText;
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fwrite("\r\n", 1, 2, file);
    std::fflush(file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlainWriteAndFlushPreformatted);

void LogInfoLines(benchmark::State& state) {
  test_support::RegistrySandbox sandbox;
  test_support::TempFolder folder;
  TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora bench", "");
  log.SetLogPath(folder.str());
  log.SetLoggingEnabled(true);
  for (auto _ : state)
    log.Info(kText);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogInfoLines);

void LogLinesSwitchedOff(benchmark::State& state) {
  test_support::RegistrySandbox sandbox;
  TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora bench", "");
  for (auto _ : state)
    log.Info(kText);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogLinesSwitchedOff);

}  // namespace
}  // namespace brevora

BENCHMARK_MAIN();

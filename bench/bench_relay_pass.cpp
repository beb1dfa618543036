// One pass of the relay over many mailboxes at a distant provider, with 1, 4,
// 16 and 64 workers: 200 mailboxes (or the number given) on the test IMAP
// server behind a lag proxy of 25 ms each way, the activation service
// emulator answering in 50 ms, one request in every tenth mailbox. Prints
// each pass's time, the speed-up over one worker (goal: 16 workers at least
// 12 times faster), the pass with 64 workers beside its floor (the slowest
// single run, or the sum of the runs / 64, whichever is larger; goal: at
// most 1.3 times), and the largest process's RSS with 64 workers. Needs the
// test servers:
//   cmake --preset bench && cmake --build --preset bench --target bench_relay_pass brevora
//   bash tests/servers/servers.sh start build/bench/test-servers
//   BREVORA_TEST_SERVERS=build/bench/test-servers ./build/bench/bench/bench_relay_pass [mailboxes]
//   bash tests/servers/servers.sh stop build/bench/test-servers

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "support/lag_proxy.h"
#include "support/relay_rule_set.h"
#include "support/run_program.h"
#include "support/service_emulator.h"
#include "support/test_servers.h"
#include "workflow/relay_metrics.h"

namespace brevora {
namespace {

using test_support::ProgramSandbox;

struct PassFigures {
  double seconds = 0;
  double cpuSeconds = 0;  // of the relay and its workers
  double slowestRun = 0;
  double sumOfRuns = 0;
  int rulesRun = 0;
};

double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A fresh set of mailboxes, all due now, and one "serve --once" over them.
PassFigures OnePass(int workers, int mailboxes, int imapPort, const std::string& serviceUrl) {
  ProgramSandbox sandbox;
  const std::filesystem::path folder = sandbox.data.path() / "Tolvane/Brevora";
  std::filesystem::create_directories(folder);
  const TDateTime now = NowDateTime();
  const test_support::RelayRuleSet rules(test_support::TestServers::Get(), folder,
                                         {.managers = std::max(1, mailboxes / 5),
                                          .rulesPerManager = std::min(5, mailboxes),
                                          .imapPort = imapPort,
                                          .serviceUrl = serviceUrl,
                                          .dailyAt = "1899-12-30 " + TimeToText(now - 7.0 / 1440)});
  sandbox.Brevora({"settings", "set", "machine", "Software\\Tolvane\\Brevora\\RelayWorkers",
                   std::to_string(workers)});
  // Every rule last checked a quarter of an hour ago: its moment is due.
  const auto plan = sandbox.Brevora({"serve", "--dry-run"});
  std::ofstream state(folder / "relay.state");
  state.precision(17);
  std::istringstream lines(plan.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  "))
      state << line.substr(2 + 19 + 2) << '\t' << now - 15.0 / 1440 << "\t0 0 0 0 0 0\n";
  state.close();

  const double cpuBefore = ChildrenCpuSeconds();
  const auto started = std::chrono::steady_clock::now();
  const auto pass = sandbox.Brevora({"serve", "--once", "-q"});
  PassFigures figures;
  figures.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
  figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (pass.exitCode != 0)
    std::cerr << "serve --once ended with " << pass.exitCode << ":\n" << pass.err << "\n";
  std::string problem;
  const auto metrics = RelayMetrics::ReadFile(folder / "relay.prom", problem);
  if (!metrics) {
    std::cerr << "no figures: " << problem << "\n";
    return figures;
  }
  for (const auto& [rule, f] : metrics->Rules()) {
    if (f.runs == 0)
      continue;
    ++figures.rulesRun;
    figures.slowestRun = std::max(figures.slowestRun, f.lastRunSeconds);
    figures.sumOfRuns += f.lastRunSeconds;
  }
  return figures;
}

}  // namespace
}  // namespace brevora

int main(int argc, char** argv) {
  using namespace brevora;
  const int mailboxes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const test_support::TestServers servers = test_support::TestServers::Get();
  const test_support::LagProxy distant(servers.port("imap"), std::chrono::milliseconds(25));
  test_support::ServiceEmulator emulator("* keys=K1;a delay=50\n");

  std::printf("bench_relay_pass: %d mailboxes, IMAP 25 ms each way, service 50 ms\n", mailboxes);
  std::printf("%8s %10s %10s %12s %10s %10s\n", "workers", "pass s", "rules run", "slowest s",
              "speed-up", "CPU s");
  double oneWorker = 0;
  double sixteen = 0;
  PassFigures last;
  for (const int workers : {1, 4, 16, 64}) {
    last = OnePass(workers, mailboxes, distant.Port(), emulator.Url());
    if (workers == 1)
      oneWorker = last.seconds;
    if (workers == 16)
      sixteen = last.seconds;
    std::printf("%8d %10.2f %10d %12.3f %9.1fx %10.2f\n", workers, last.seconds, last.rulesRun,
                last.slowestRun, oneWorker / last.seconds, last.cpuSeconds);
  }
  const double floor = std::max(last.slowestRun, last.sumOfRuns / 64);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("16 workers: %.1fx faster than 1 (goal >= 12x)\n", oneWorker / sixteen);
  std::printf("64 workers: pass %.2f s, floor %.2f s: %.2fx the floor (goal <= 1.3x)\n",
              last.seconds, floor, last.seconds / floor);
  std::printf("largest process RSS (relay or worker): %ld KiB\n", children.ru_maxrss);
  return 0;
}

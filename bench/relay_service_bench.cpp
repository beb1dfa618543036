// The relay service on the hosting set (1,000 managers x 10 rules): CPU time
// of an hour of idle waiting (a look every minute and a refresh of unchanged
// files), and the resident memory after many runs (a stand-in run that
// counts like a real one, so the relay's own bookkeeping is what is
// measured).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "hosting_set.h"
#include "support/sandbox.h"
#include "workflow/relay_service.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace {

using namespace brevora;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main() {
  bench_support::HostingSet& set = bench_support::Set();
  test_support::TempFolder stateFolder;
  TInstanceMgrs mgrs;
  TInstances rules;
  if (!mgrs.ReadFromXML(set.ManagerFile())) {
    std::fprintf(stderr, "cannot read the hosting set\n");
    return 1;
  }
  mgrs.RefreshInstanceConfigs(rules);
  TSupervisorStatistics statistics;
  RelayState state(stateFolder / "relay.state");
  long runs = 0;
  RelayService relay(mgrs, rules, statistics, state, [&](const std::string& rule) {
    ++runs;
    statistics.IncCheckCounter(rule);
    statistics.IncReadCounter(rule);
    return WorkflowRunResult{};
  });

  // Every rule runs hourly at :00 (from 06:00) and at :30 (from 18:30, on
  // past midnight); between 06:31 and 06:59 nothing is due.
  TDateTime now = EncodeDate(2026, 3, 2) + EncodeTime(6, 31, 0, 0);
  ScopedClockSource clock([&now] { return TimePointFromDateTime(now); });
  // The first look starts the statistics of every rule, which writes every
  // rule file once; the refresh after it reads them again. Both happen once
  // after the first start, not in an idle hour.
  relay.RunDueRules({});
  relay.Refresh();
  relay.RunDueRules({});

  constexpr int kIdleLooks = 28;
  const double idleStart = CpuSeconds();
  for (int minute = 0; minute < kIdleLooks; ++minute) {
    now += 1.0 / 1440;
    relay.Refresh();
    if (relay.IsLookDue())  // as the service loop does
      relay.RunDueRules({});
  }
  const double idleCpu = CpuSeconds() - idleStart;

  std::printf("rules: %d, runs while idle: %ld\n", rules.Count(), runs);
  std::printf("idle: %d looks and refreshes of unchanged files took %.3f s CPU, %.3f s per hour\n",
              kIdleLooks, idleCpu, idleCpu * 60 / kIdleLooks);

  // Many runs: each pass at :00 or :30 runs every rule once.
  long rssAfterFirstPass = -1;
  while (runs < 50000) {
    now += 1.0 / 48;
    relay.RunDueRules({});
    if (rssAfterFirstPass < 0)
      rssAfterFirstPass = ResidentKilobytes();
  }
  std::printf("resident memory after the first pass (%d runs): %ld kB; after %ld runs: %ld kB\n",
              rules.Count(), rssAfterFirstPass, runs, ResidentKilobytes());
  return 0;
}

// Loading a hosting set: a manager file of 1,000 managers, each with its own
// rule file of 10 rules with schedules and the 23 response languages, beside
// a plain parse of the same files. Loading should take at most three times
// the plain parse, and a second refresh with no file changed reads nothing:
//   cmake --preset bench && cmake --build --preset bench && ./build/bench/bench/bench_config_load

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/xml_file.h"
#include "hosting_set.h"

namespace brevora {
namespace {

using bench_support::HostingSet;
using bench_support::kManagers;
using bench_support::kRulesPerFile;
using bench_support::Set;

double gPlainSeconds = 0;
double gLoadSeconds = 0;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// pugixml alone: the manager file and every rule file, loaded with the same
// options, nothing taken out of the documents.
void PlainParse(benchmark::State& state) {
  HostingSet& set = Set();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pugi::xml_document managers;
    if (!managers.load_file(set.ManagerFile().c_str(), kXmlParseOptions))
      state.SkipWithError("manager file");
    for (int m = 0; m < kManagers; ++m) {
      pugi::xml_document doc;
      if (!doc.load_file(set.RuleFile(m).c_str(), kXmlParseOptions))
        state.SkipWithError("rule file");
      benchmark::DoNotOptimize(doc.first_child());
    }
    const double seconds = Seconds(start);
    gPlainSeconds = gPlainSeconds == 0 ? seconds : std::min(gPlainSeconds, seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
}
BENCHMARK(PlainParse)->Unit(benchmark::kMillisecond)->Iterations(5);

// What start-up does: read the manager file, then every manager's rule file
// into one rule list.
void LoadHostingSet(benchmark::State& state) {
  HostingSet& set = Set();
  int rules = 0;
  for (auto _ : state) {
    auto mgrs = std::make_unique<TInstanceMgrs>();
    auto insts = std::make_unique<TInstances>();
    const auto start = std::chrono::steady_clock::now();
    mgrs->ReadFromXML(set.ManagerFile());
    const int loaded = mgrs->RefreshInstanceConfigs(*insts);
    const double seconds = Seconds(start);
    gLoadSeconds = gLoadSeconds == 0 ? seconds : std::min(gLoadSeconds, seconds);
    rules = insts->Count();
    if (loaded != kManagers || rules != kManagers * kRulesPerFile)
      state.SkipWithError("not every rule file loaded");
    state.PauseTiming();  // releasing 10,000 rules is not loading
    insts.reset();
    mgrs.reset();
    state.ResumeTiming();
  }
  state.counters["rules"] = rules;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
}
BENCHMARK(LoadHostingSet)->Unit(benchmark::kMillisecond)->Iterations(5);

// A refresh after the load with no file changed: every stamp is checked and
// no file is read. A rule changed in memory shows that it was not read again.
void RefreshUnchanged(benchmark::State& state) {
  HostingSet& set = Set();
  TInstanceMgrs mgrs;
  TInstances insts;
  mgrs.ReadFromXML(set.ManagerFile());
  mgrs.RefreshInstanceConfigs(insts);
  for (int i = 0; i < insts.Count(); ++i)
    insts.GetItem(i).SMTPServer = "changed in memory";
  int unchanged = 0;
  for (auto _ : state)
    unchanged = mgrs.RefreshInstanceConfigs(insts);
  int reread = 0;
  for (int i = 0; i < insts.Count(); ++i)
    if (insts.GetItem(i).SMTPServer != "changed in memory")
      ++reread;
  if (unchanged != kManagers || reread != 0)
    state.SkipWithError("a refresh read an unchanged file");
  state.counters["rules_read_again"] = reread;
}
BENCHMARK(RefreshUnchanged)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace brevora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  const double megabytes = brevora::Set().bytes / 1e6;
  std::printf("Hosting set: %d managers, %d rule files of %d rules, %.1f MB\n", brevora::kManagers,
              brevora::kManagers, brevora::kRulesPerFile, megabytes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (brevora::gPlainSeconds > 0 && brevora::gLoadSeconds > 0) {
    const double ratio = brevora::gLoadSeconds / brevora::gPlainSeconds;
    std::printf("Best load %.0f ms, best plain parse %.0f ms: %.2f times (goal: at most 3)\n",
                brevora::gLoadSeconds * 1000, brevora::gPlainSeconds * 1000, ratio);
  }
  return 0;
}

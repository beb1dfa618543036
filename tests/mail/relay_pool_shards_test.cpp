// 200 rules served by three relays (--shard K/3) of four workers each, on
// the real IMAP and SMTP servers and the activation service emulator: every
// rule runs once for its due moment, no request is answered twice, and a
// SIGTERM in the middle of the pass leaves state files that a restart takes
// up where the stop left them.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "mail/mail_test_support.h"
#include "support/relay_rule_set.h"
#include "support/run_program.h"
#include "support/service_emulator.h"
#include "workflow/relay_metrics.h"
#include "workflow/relay_service.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::RelayRuleSet;
using test_support::ServiceEmulator;
using test_support::StartedProgram;

constexpr int kShards = 3;
constexpr size_t kWorkers = 4;

std::string ShardWord(int k) {
  return std::to_string(k) + "/" + std::to_string(kShards);
}

class RelayPoolShardsTest : public MailTest {
 protected:
  RelayPoolShardsTest() : emulator("* keys=K1;a delay=150\n") {
    std::filesystem::create_directories(programFolder);
  }

  test_support::ProgramResult Program(const std::vector<std::string>& args) {
    return test_support::RunProgram(test_support::CliProgram(), args, environment);
  }
  std::unique_ptr<StartedProgram> Start(const std::vector<std::string>& args) {
    return std::make_unique<StartedProgram>(test_support::CliProgram(), args, environment);
  }
  std::filesystem::path StateFile(int k) const {
    return programFolder /
           ("relay-" + std::to_string(k) + "-of-" + std::to_string(kShards) + ".state");
  }

  // The rules of each shard, from its dry run.
  std::vector<std::set<std::string>> RulesOfTheShards() {
    std::vector<std::set<std::string>> shards(kShards);
    for (int k = 0; k < kShards; ++k) {
      const auto plan = Program({"serve", "--dry-run", "--shard", ShardWord(k)});
      EXPECT_EQ(plan.exitCode, 0) << plan.err;
      EXPECT_NE(plan.out.find("4 worker(s) side by side"), std::string::npos) << plan.out;
      std::istringstream lines(plan.out);
      std::string line;
      while (std::getline(lines, line))
        if (line.starts_with("  "))
          shards[k].insert(line.substr(2 + 19 + 2));  // after the moment
    }
    return shards;
  }

  // Each rule of a shard last checked a quarter of an hour ago, so the
  // moment of its schedule (seven minutes ago) is due now.
  void MakeDue(int k, const std::set<std::string>& rules, TDateTime checked) {
    std::ofstream state(StateFile(k));
    state.precision(17);
    for (const std::string& rule : rules)
      state << rule << '\t' << checked << "\t0 0 0 0 0 0\n";
  }

  // The rule states of every shard, each file read as a restart reads it.
  std::map<std::string, RelayRuleState> States(const std::vector<std::set<std::string>>& shards) {
    std::map<std::string, RelayRuleState> all;
    for (int k = 0; k < kShards; ++k) {
      RelayState state(StateFile(k));
      std::string problem;
      std::vector<std::string> warnings;
      EXPECT_TRUE(state.Load(problem, &warnings)) << problem;
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      for (const std::string& rule : shards[k])
        all[rule] = state.Of(rule);
    }
    return all;
  }

  size_t KeysAsked() {
    size_t count = 0;
    for (const test_support::EmulatorCall& call : emulator.Calls())
      count += call.operation == "CheckModule";
    return count;
  }

  TempFolder data;
  ScopedEnv commonData{"BREVORA_COMMON_DATA_DIR", data.str().c_str()};
  ServiceEmulator emulator;
  const std::filesystem::path programFolder = data / "Tolvane/Brevora";
  TempFolder programHome;
  const test_support::EnvironmentList environment = {{"XDG_CONFIG_HOME", programHome / "config"},
                                                     {"XDG_STATE_HOME", programHome / "state"},
                                                     {"HOME", programHome.str()},
                                                     {"http_proxy", ""},
                                                     {"HTTP_PROXY", ""}};
};

TEST_F(RelayPoolShardsTest, ThreeShardsOfFourWorkersRunEveryRuleOnceAndSurviveAStop) {
  const TDateTime start = NowDateTime();
  const RelayRuleSet rules(servers, programFolder,
                           {.managers = 40,
                            .rulesPerManager = 5,
                            .serviceUrl = emulator.Url(),
                            .dailyAt = "1899-12-30 " + TimeToText(start - 7.0 / 1440)});
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"RelayWorkers", std::to_string(kWorkers)}, {"RelayWorkersPerHost", "0"}};
  for (const auto& [name, value] : settings) {
    const auto set =
        Program({"settings", "set", "machine", "Software\\Tolvane\\Brevora\\" + name, value});
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }

  // Every rule is in exactly one shard.
  const std::vector<std::set<std::string>> shards = RulesOfTheShards();
  std::set<std::string> every;
  size_t served = 0;
  for (int k = 0; k < kShards; ++k) {
    served += shards[k].size();
    every.insert(shards[k].begin(), shards[k].end());
    MakeDue(k, shards[k], start - 15.0 / 1440);
  }
  ASSERT_EQ(every.size(), 200u);
  ASSERT_EQ(served, 200u);

  // The three relays run side by side; once requests are being answered,
  // each is told to stop, finishes the runs in hand and ends cleanly.
  std::vector<std::unique_ptr<StartedProgram>> relays;
  for (int k = 0; k < kShards; ++k)
    relays.push_back(Start({"serve", "--shard", ShardWord(k)}));
  for (int tries = 0; tries < 3000 && KeysAsked() < 3; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(KeysAsked(), 3u) << relays[0]->CurrentErr();
  for (const auto& relay : relays)
    relay->Signal(SIGTERM);
  for (const auto& relay : relays) {
    const auto ended = relay->Wait(std::chrono::seconds(60));
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.out.find("stopped on request"), std::string::npos) << ended.out;
  }
  // The state files read back whole; the runs that got through are done.
  std::map<std::string, RelayRuleState> stopped = States(shards);
  size_t done = 0;
  for (const auto& [rule, state] : stopped)
    done += state.checkedUntil > start;
  EXPECT_LT(done, 200u) << "the stop came in the middle of the pass";

  // Restarted, each relay runs what the stop left due, and only that.
  relays.clear();
  for (int k = 0; k < kShards; ++k)
    relays.push_back(Start({"serve", "--once", "--shard", ShardWord(k)}));
  for (int k = 0; k < kShards; ++k) {
    const auto once = relays[k]->Wait(std::chrono::seconds(60));
    EXPECT_EQ(once.exitCode, 0) << once.err;
    std::string problem;
    const auto figures = RelayMetrics::ReadFile(
        programFolder / ("relay-" + std::to_string(k) + "-of-3.prom"), problem);
    ASSERT_TRUE(figures) << problem;
    EXPECT_LE(static_cast<size_t>(figures->WorkersBusy()), kWorkers);
  }
  const std::map<std::string, RelayRuleState> after = States(shards);
  size_t repeated = 0;
  for (const auto& [rule, state] : after) {
    EXPECT_GT(state.checkedUntil, start) << rule;
    EXPECT_GE(state.counts[0], 1) << rule << " never ran";
    EXPECT_LE(state.counts[0], 2) << rule;
    // A run stopped after its mail in hand runs again; one that got through
    // does not.
    if (stopped[rule].checkedUntil > start) {
      EXPECT_EQ(state.counts[0], stopped[rule].counts[0]) << rule << " ran again";
    }
    repeated += state.counts[0] == 2;
  }
  EXPECT_LE(repeated, kShards * kWorkers) << "only the runs in hand at the stop ran twice";

  // A further look finds nothing due: one run per due moment.
  for (int k = 0; k < kShards; ++k)
    EXPECT_EQ(Program({"serve", "--once", "--shard", ShardWord(k)}).exitCode, 0);
  const std::map<std::string, RelayRuleState> again = States(shards);
  for (const auto& [rule, state] : again)
    EXPECT_EQ(state.counts[0], after.at(rule).counts[0]) << rule;

  // Every request was answered, and once.
  std::map<std::string, int> asked;
  for (const test_support::EmulatorCall& call : emulator.Calls())
    asked[call.entryKey] += call.operation == "CheckModule";
  for (const std::string& key : rules.EntryKeys())
    EXPECT_EQ(asked[key], 1) << key;
  for (const std::string& requester : rules.Requesters())
    EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u) << requester;
}

}  // namespace
}  // namespace brevora

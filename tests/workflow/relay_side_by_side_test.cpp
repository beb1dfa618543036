// The relay with workers: due rules start side by side within the pool's
// limits, each due rule runs once per due moment, a run that did not get
// through stays due, the counts a worker reports reach the rule's state, and
// a stop lets the runs in hand end while the queued rules stay due.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "support/captured_log.h"
#include "support/sandbox.h"
#include "workflow/relay_runner.h"
#include "workflow/relay_service.h"
#include "workflow/supervisor_statistics.h"

namespace brevora {
namespace {

// Runs in hand end in the order they started; notes what ran at once.
class RecordingRunner : public RelayRunner {
 public:
  explicit RecordingRunner(TSupervisorStatistics& statistics) : fStatistics(statistics) {}

  bool Start(const std::string& rule) override {
    EXPECT_EQ(std::count(running.begin(), running.end(), rule), 0) << rule << " runs twice";
    running.push_back(rule);
    started.push_back(rule);
    mostAtOnce = std::max(mostAtOnce, running.size());
    std::map<std::string, size_t> perHost;
    for (const std::string& name : running)
      mostPerHost = std::max(mostPerHost, ++perHost[HostOf(name)]);
    return true;
  }

  RelayRunEnd WaitForOne(const std::function<bool()>& stopRequested) override {
    if (stopRequested && stopRequested())
      askedToStop = true;
    RelayRunEnd end;
    end.rule = running.front();
    running.pop_front();
    end.result.locked = lockedOut.count(end.rule) != 0;
    // The run counts into the rule's statistics, which the relay made.
    fStatistics.IncCheckCounter(end.rule);
    return end;
  }

  // "M-->R3 (1)": rules R0 to R4 are on server a, the others on b.
  static std::string HostOf(const std::string& rule) { return rule.at(5) < '5' ? "a" : "b"; }

  std::deque<std::string> running;
  std::vector<std::string> started;
  std::set<std::string> lockedOut;
  size_t mostAtOnce = 0;
  size_t mostPerHost = 0;
  bool askedToStop = false;

 private:
  TSupervisorStatistics& fStatistics;
};

// Eight rules due at 08:00, on the mail servers a (five rules) and b (three).
class RelaySideBySideTest : public ::testing::Test {
 protected:
  RelaySideBySideTest() {
    std::ofstream file(folder / "rules.xml");
    file << "<Brevora><Instances>";
    for (int i = 0; i < 8; ++i)
      file << "<Instance name=\"R" << i << "\"><IncEMailServer>" << (i < 5 ? "A" : "b")
           << ".Example</IncEMailServer><Schedules><Schedule><Schedulename>S</Schedulename>"
           << "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules></Instance>";
    file << "</Instances></Brevora>\n";
    file.close();
    TInstanceMgr& mgr = mgrs.Add();
    mgr.iID = 1;
    mgr.sName = "M";
    mgr.sConfigfile = folder / "rules.xml";
    mgrs.RefreshInstanceConfigs(rules);
    relay.UseWorkers(runner, 3, 2);
    Pass(At(7, 0));
  }

  TDateTime Pass(TDateTime moment, const std::function<bool()>& stop = {}) {
    now = moment;
    return relay.RunDueRules(stop);
  }

  static TDateTime At(int hour, int minute) {
    return EncodeDate(2026, 3, 2) + EncodeTime(hour, minute, 0, 0);
  }
  static std::string Rule(int i) { return "M-->R" + std::to_string(i) + " (1)"; }

  test_support::CapturedLog log;
  test_support::TempFolder folder;
  test_support::TempFolder data;
  test_support::ScopedEnv commonData{"BREVORA_COMMON_DATA_DIR", data.str().c_str()};
  TInstanceMgrs mgrs;
  TInstances rules;
  TSupervisorStatistics statistics;
  RelayState state{folder / "relay.state"};
  TDateTime now = 0;
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  RecordingRunner runner{statistics};
  RelayService relay{mgrs, rules, statistics, state,
                     [](const std::string& rule) -> WorkflowRunResult {
                       ADD_FAILURE() << rule << " ran outside the workers";
                       return {};
                     }};
};

TEST_F(RelaySideBySideTest, EveryDueRuleRunsOnceWithinThePoolsLimits) {
  Pass(At(8, 0));
  ASSERT_EQ(runner.started.size(), 8u) << log.All();
  EXPECT_EQ(std::set<std::string>(runner.started.begin(), runner.started.end()).size(), 8u);
  EXPECT_EQ(runner.mostAtOnce, 3u);
  EXPECT_EQ(runner.mostPerHost, 2u) << "at most two runs against one mail server";
  EXPECT_EQ(relay.MostBusyInLastPass(), 3u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(state.Of(Rule(i)).counts[0], 1) << Rule(i) << ": the worker's count is kept";

  Pass(At(8, 5));
  EXPECT_EQ(runner.started.size(), 8u) << "the moment is done";
}

TEST_F(RelaySideBySideTest, ARunKeptOutByTheRulesLockStaysDue) {
  runner.lockedOut = {Rule(1)};
  const TDateTime next = Pass(At(8, 0));
  EXPECT_NEAR(next, At(8, 1), 1e-6) << "tried again in a minute";
  runner.lockedOut.clear();
  runner.started.clear();
  Pass(At(8, 1));
  EXPECT_EQ(runner.started, std::vector<std::string>{Rule(1)});
}

TEST_F(RelaySideBySideTest, AStopLetsTheRunsInHandEndAndKeepsTheQueuedRulesDue) {
  int looks = 0;
  Pass(At(8, 0), [&looks] { return looks++ > 0; });
  EXPECT_EQ(runner.started.size(), 3u) << "the first workers' worth started";
  EXPECT_TRUE(runner.askedToStop);
  EXPECT_TRUE(runner.running.empty()) << "every run in hand was waited for";
  // A restart on the same state runs the other five, and only them.
  const std::vector<std::string> first = runner.started;
  runner.started.clear();
  RelayState reread(state.File());
  std::string problem;
  ASSERT_TRUE(reread.Load(problem)) << problem;
  for (const std::string& rule : first)
    EXPECT_NEAR(reread.Of(rule).checkedUntil, At(8, 0), 1e-9) << rule;
  Pass(At(8, 2));
  EXPECT_EQ(runner.started.size(), 5u);
  for (const std::string& rule : first)
    EXPECT_EQ(std::count(runner.started.begin(), runner.started.end(), rule), 0) << rule;
}

}  // namespace
}  // namespace brevora

// The relay's timing: rules run at their schedules' moments and not in
// between, a restart neither repeats nor skips a run, changed rule files are
// picked up, and the dry-run plan lists the moments of the next day.

#include "workflow/relay_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "support/captured_log.h"
#include "support/sandbox.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

using test_support::CapturedLog;
using test_support::TempFolder;

TDateTime At(int day, int hour, int minute) {
  return EncodeDate(2026, 3, day) + EncodeTime(hour, minute, 0, 0);
}

std::string Schedule(const char* dailyAt, int everyMinutes) {
  return std::string("<Schedules><Schedule><Schedulename>S</Schedulename><RunDailyAt>") + dailyAt +
         "</RunDailyAt><RunEveryXMinutes>" + (everyMinutes > 0 ? "true" : "false") +
         "</RunEveryXMinutes><RunMinutes>" + std::to_string(everyMinutes) +
         "</RunMinutes></Schedule></Schedules>";
}

// Two managers' rule files, the relay over them and a clock the test moves.
class RelayServiceTest : public ::testing::Test {
 protected:
  RelayServiceTest() {
    WriteRules("early.xml", "Early", Schedule("1899-12-30 08:00:00", 0));
    WriteRules("often.xml", "Often", Schedule("1899-12-30 09:00:00", 180));
    AddManager(1, "A", "early.xml");
    AddManager(2, "B", "often.xml");
    mgrs.RefreshInstanceConfigs(rules);
  }

  void WriteRules(const std::string& file, const std::string& rule, const std::string& schedules) {
    std::ofstream(folder / file) << "<Brevora><Instances><Instance name=\"" << rule << "\">"
                                 << schedules << "</Instance></Instances></Brevora>\n";
  }
  void AddManager(int id, const std::string& name, const std::string& file) {
    TInstanceMgr& mgr = mgrs.Add();
    mgr.iID = id;
    mgr.sName = name;
    mgr.sConfigfile = folder / file;
  }

  // Starts the relay (as a fresh process would, reading the state file).
  RelayService& Start() {
    state = std::make_unique<RelayState>(folder / "relay.state");
    std::string problem;
    EXPECT_TRUE(state->Load(problem)) << problem;
    relay = std::make_unique<RelayService>(mgrs, rules, statistics, *state,
                                           [this](const std::string& rule) {
                                             runs.push_back(DateTimeToText(now) + " " + rule);
                                             WorkflowRunResult result;
                                             return result;
                                           });
    return *relay;
  }
  // Moves the clock to `moment` and lets the relay look.
  TDateTime Pass(TDateTime moment) {
    now = moment;
    return relay->RunDueRules({});
  }

  CapturedLog log;
  TempFolder folder;
  TInstanceMgrs mgrs;
  TInstances rules;
  TSupervisorStatistics statistics;
  TDateTime now = At(2, 7, 0);
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  std::unique_ptr<RelayState> state;
  std::unique_ptr<RelayService> relay;
  std::vector<std::string> runs;
};

TEST_F(RelayServiceTest, RulesRunAtTheirMomentsAndNotInBetween) {
  Start();
  EXPECT_EQ(Pass(At(2, 7, 0)), At(2, 8, 0));  // the first look runs nothing
  EXPECT_EQ(Pass(At(2, 7, 59)), At(2, 8, 0));
  EXPECT_EQ(Pass(At(2, 8, 0)), At(2, 9, 0));
  Pass(At(2, 8, 30));
  Pass(At(2, 9, 1));
  Pass(At(2, 11, 59));
  EXPECT_EQ(Pass(At(2, 12, 5)), At(2, 15, 0));
  Pass(At(2, 12, 6));
  EXPECT_EQ(runs, (std::vector<std::string>{"2026-03-02 08:00:00 A-->Early (1)",
                                            "2026-03-02 09:01:00 B-->Often (2)",
                                            "2026-03-02 12:05:00 B-->Often (2)"}));
}

TEST_F(RelayServiceTest, ARestartNeitherRepeatsNorSkipsARun) {
  Start();
  Pass(At(2, 7, 0));
  Pass(At(2, 8, 0));
  ASSERT_EQ(runs.size(), 1u);

  // Restarted a moment later: 08:00 was done already.
  Start();
  Pass(At(2, 8, 1));
  EXPECT_EQ(runs.size(), 1u);

  // Down from 08:30 to 12:30: the 09:00 and 12:00 moments of "Often" fell
  // into that time and give one run, 08:00 of "Early" gives none.
  Pass(At(2, 8, 30));
  Start();
  Pass(At(2, 12, 30));
  EXPECT_EQ(runs, (std::vector<std::string>{"2026-03-02 08:00:00 A-->Early (1)",
                                            "2026-03-02 12:30:00 B-->Often (2)"}));
}

TEST_F(RelayServiceTest, AChangedRuleFileIsPickedUp) {
  Start();
  Pass(At(2, 7, 0));
  WriteRules("early.xml", "Early", Schedule("1899-12-30 07:30:00", 0));
  std::filesystem::last_write_time(
      folder / "early.xml",
      std::filesystem::last_write_time(folder / "early.xml") + std::chrono::seconds(5));
  relay->Refresh();
  EXPECT_EQ(Pass(At(2, 7, 10)), At(2, 7, 30));
  Pass(At(2, 7, 31));
  EXPECT_EQ(runs, std::vector<std::string>{"2026-03-02 07:31:00 A-->Early (1)"});
}

TEST_F(RelayServiceTest, TheStopRequestEndsThePassBeforeTheNextRule) {
  Start();
  Pass(At(2, 7, 0));
  now = At(2, 9, 30);  // both rules are due
  int asked = 0;
  relay->RunDueRules([&asked] { return asked++ > 0; });
  EXPECT_EQ(runs, std::vector<std::string>{"2026-03-02 09:30:00 A-->Early (1)"});
}

TEST_F(RelayServiceTest, ThePlanListsTheNextDaysMoments) {
  Start();
  const std::vector<RelayPlanEntry> plan = relay->Plan(At(2, 7, 0), At(3, 7, 0));
  std::vector<std::string> lines;
  for (const RelayPlanEntry& entry : plan)
    lines.push_back(DateTimeToText(entry.due) + " " + entry.rule);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2026-03-02 08:00:00 A-->Early (1)", "2026-03-02 09:00:00 B-->Often (2)",
                       "2026-03-02 12:00:00 B-->Often (2)", "2026-03-02 15:00:00 B-->Often (2)",
                       "2026-03-02 18:00:00 B-->Often (2)", "2026-03-02 21:00:00 B-->Often (2)",
                       "2026-03-03 00:00:00 B-->Often (2)", "2026-03-03 03:00:00 B-->Often (2)",
                       "2026-03-03 06:00:00 B-->Often (2)"}));
  EXPECT_TRUE(runs.empty());
}

TEST(RelayStateFile, KeepsMomentsExactlyAndRefusesADamagedFile) {
  TempFolder folder;
  RelayState written(folder / "relay.state");
  RelayRuleState& rule = written.Of("Shop-->Main (3)");
  rule.checkedUntil = At(2, 8, 0) + 1.0 / 86400000.0;
  rule.counts[2] = 7;
  std::string problem;
  ASSERT_TRUE(written.Save(problem)) << problem;

  RelayState read(folder / "relay.state");
  ASSERT_TRUE(read.Load(problem)) << problem;
  EXPECT_EQ(read.Of("Shop-->Main (3)").checkedUntil, rule.checkedUntil);
  EXPECT_EQ(read.Of("Shop-->Main (3)").counts[2], 7);

  std::ofstream(folder / "relay.state") << "Main\tyesterday\t0 0 0 0 0 0\n";
  RelayState damaged(folder / "relay.state");
  EXPECT_FALSE(damaged.Load(problem));
  EXPECT_NE(problem.find("\"yesterday\" is no moment"), std::string::npos) << problem;
}

}  // namespace
}  // namespace brevora

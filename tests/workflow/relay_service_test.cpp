// The relay's timing: rules run at their schedules' moments and not in
// between, a restart neither repeats nor skips a run, changed rule files are
// picked up, and the dry-run plan lists the moments of the next day.

#include "workflow/relay_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "support/captured_log.h"
#include "support/sandbox.h"
#include "workflow/spool.h"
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

  // Down for more than a day: each rule runs once when it is back.
  Start();
  Pass(At(4, 7, 30));
  EXPECT_EQ(runs, (std::vector<std::string>{
                      "2026-03-02 08:00:00 A-->Early (1)", "2026-03-02 12:30:00 B-->Often (2)",
                      "2026-03-04 07:30:00 A-->Early (1)", "2026-03-04 07:30:00 B-->Often (2)"}));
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

TEST(RelayStateFile, KeepsMomentsExactlyAndTakesABadMomentAsNow) {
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

  // A moment that is no number counts as now, with a warning: the rule is
  // neither silenced nor lost.
  const ScopedClockSource clock{[] { return TimePointFromDateTime(At(2, 9, 0)); }};
  std::ofstream(folder / "relay.state") << "Main\tyesterday\t0 0 0 0 0 0\n";
  RelayState damaged(folder / "relay.state");
  std::vector<std::string> warnings;
  EXPECT_TRUE(damaged.Load(problem, &warnings)) << problem;
  EXPECT_EQ(damaged.Of("Main").checkedUntil, At(2, 9, 0));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"yesterday\""), std::string::npos) << warnings[0];
}

// A state file that is not one is moved aside and every rule starts from
// now; a moment that is not a number or lies ahead counts as now. Nothing
// stops the relay, and a person finds the damaged file.
TEST(RelayStateFile, ADamagedFileIsMovedAsideAndTheRulesStartFromNow) {
  const TDateTime now = At(2, 9, 0);
  const ScopedClockSource clock{[now] { return TimePointFromDateTime(now); }};
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& other)> make;
    bool movedAside;
    const char* warning;  // a part of the one warning
  };
  const Case cases[] = {
      {"random bytes",
       [](const auto& file, const auto&) {
         std::string bytes;
         for (int i = 0; i < 4096; ++i)
           bytes += static_cast<char>((i * 7919) % 256);
         std::ofstream(file, std::ios::binary) << bytes;
       },
       true, "line 1"},
      {"a 10 MB line",
       [](const auto& file, const auto&) {
         std::ofstream(file) << "Main\t" << std::string(10 * 1024 * 1024, '1') << "\n";
       },
       true, "is longer than any rule's state"},
      {"a symbolic link",
       [](const auto& file, const auto& other) {
         std::ofstream(other) << "Main\t46000\t0 0 0 0 0 0\n";
         std::filesystem::create_symlink(other, file);
       },
       true, "is a symbolic link"},
      {"a folder", [](const auto& file, const auto&) { std::filesystem::create_directory(file); },
       true, "is not a plain file"},
      {"counts missing",
       [](const auto& file, const auto&) { std::ofstream(file) << "Main\t46000\n"; }, true,
       "does not hold the rule's six counts"},
      {"a moment three days ahead",
       [now](const auto& file, const auto&) {
         std::ofstream(file) << "Main\t" << std::to_string(now + 3) << "\t1 2 3 4 5 6\n";
       },
       false, "is not a moment up to a day ahead"},
      {"a moment that is no number",
       [](const auto& file, const auto&) { std::ofstream(file) << "Main\tnan\t1 2 3 4 5 6\n"; },
       false, "\"nan\""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "relay.state";
    const std::filesystem::path other = folder.path() / "elsewhere";
    c.make(file, other);
    RelayState state(file.string());
    std::string problem;
    std::vector<std::string> warnings;
    ASSERT_TRUE(state.Load(problem, &warnings)) << c.name << ": " << problem;
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.name << ": " << warnings[0];
    std::vector<std::string> aside;
    for (const auto& item : std::filesystem::directory_iterator(folder.path()))
      if (item.path().filename().string().starts_with("relay.state.broken-"))
        aside.push_back(item.path().string());
    if (c.movedAside) {
      EXPECT_EQ(aside.size(), 1u) << c.name;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << c.name;
      EXPECT_NE(warnings[0].find("moved aside as " + file.string() + ".broken-"), std::string::npos)
          << c.name << ": " << warnings[0];
      EXPECT_FALSE(state.Knows("Main")) << c.name;
    } else {
      EXPECT_TRUE(aside.empty()) << c.name;
      EXPECT_EQ(state.Of("Main").checkedUntil, now) << c.name;
      EXPECT_EQ(state.Of("Main").counts[5], 6) << c.name;
    }
    // Whatever was there, the state can be written again.
    EXPECT_TRUE(state.Save(problem)) << c.name << ": " << problem;
    if (std::filesystem::exists(other)) {
      EXPECT_EQ(std::filesystem::file_size(other), 23u) << c.name << ": the link's target changed";
    }
  }
}

// A run that was stopped, or that another run's lock kept out, has not
// done its moment: it is due again at once, also after a restart.
TEST_F(RelayServiceTest, AStoppedOrLockedRunStaysDue) {
  for (const bool locked : {false, true}) {
    runs.clear();
    std::filesystem::remove(folder / "relay.state");
    Start();
    Pass(At(2, 7, 0));
    WorkflowRunResult unfinished;
    unfinished.stopped = !locked;
    unfinished.locked = locked;
    relay = std::make_unique<RelayService>(mgrs, rules, statistics, *state,
                                           [this, unfinished](const std::string& rule) {
                                             runs.push_back(DateTimeToText(now) + " " + rule);
                                             return unfinished;
                                           });
    Pass(At(2, 8, 0));
    // The relay stopped here; the next start runs the moment again.
    Start();
    Pass(At(2, 8, 2));
    Pass(At(2, 8, 3));
    EXPECT_EQ(runs, (std::vector<std::string>{"2026-03-02 08:00:00 A-->Early (1)",
                                              "2026-03-02 08:02:00 A-->Early (1)"}))
        << (locked ? "locked" : "stopped");
  }
}

// A rule its file no longer has stops running and is not written back; a
// renamed one runs under its new name only, with its state and its spool.
TEST_F(RelayServiceTest, ADeletedRuleStopsAndARenamedOneTakesItsSpoolAlong) {
  TempFolder data;
  const test_support::ScopedEnv commonData("BREVORA_COMMON_DATA_DIR", data.str().c_str());
  const std::string oldSpool = Spool("A-->Early (1)").Folder();
  std::filesystem::create_directories(oldSpool + "/open");
  std::ofstream(oldSpool + "/open/entry.mail") << "kept";

  Start();
  Pass(At(2, 7, 0));
  WriteRules("early.xml", "Earlier", Schedule("1899-12-30 08:00:00", 0));
  relay->Refresh();
  Pass(At(2, 8, 1));
  EXPECT_EQ(runs, std::vector<std::string>{"2026-03-02 08:01:00 A-->Earlier (1)"});
  EXPECT_TRUE(std::filesystem::exists(Spool("A-->Earlier (1)").Folder() + "/open/entry.mail"));
  EXPECT_FALSE(std::filesystem::exists(oldSpool));
  EXPECT_FALSE(state->Knows("A-->Early (1)"));

  // Deleted from its file: no more runs, and a save does not bring it back.
  std::ofstream(folder / "often.xml") << "<Brevora><Instances/></Brevora>\n";
  relay->Refresh(true);
  Pass(At(2, 9, 1));
  Pass(At(2, 12, 1));
  EXPECT_EQ(runs.size(), 1u) << runs.back();
  EXPECT_EQ(rules.FindInstanceByComboname("B-->Often (2)"), nullptr);
  EXPECT_NE(log.All().find("rule B-->Often (2) is no longer in its file"), std::string::npos)
      << log.All();
}

// A manager added to the manager file is served from its next moment, a
// removed one stops; a manager file that does not parse changes nothing.
TEST(RelayManagerFile, ManagersComeAndGoWithTheFile) {
  CapturedLog log;
  TempFolder folder;
  TDateTime now = At(2, 7, 0);
  const ScopedClockSource clock{[&now] { return TimePointFromDateTime(now); }};
  const auto writeRules = [&folder](const std::string& file, const std::string& rule,
                                    const char* at) {
    std::ofstream(folder / file) << "<Brevora><Instances><Instance name=\"" << rule << "\">"
                                 << Schedule(at, 0) << "</Instance></Instances></Brevora>\n";
  };
  const auto writeManagers = [&folder](const std::vector<std::pair<std::string, std::string>>& m) {
    std::ofstream out(folder / "BrevoraManager.xml", std::ios::trunc);
    out << "<BrevoraManager><InstanceMgrs>";
    for (const auto& [name, file] : m)
      out << "<InstanceMgr name=\"" << name << "\"><Configfile>" << (folder / file)
          << "</Configfile></InstanceMgr>";
    out << "</InstanceMgrs></BrevoraManager>\n";
  };
  writeRules("a.xml", "Main", "1899-12-30 08:00:00");
  writeRules("b.xml", "Main", "1899-12-30 08:00:00");
  writeManagers({{"A", "a.xml"}});
  TInstanceMgrs mgrs;
  TInstances rules;
  mgrs.sFilepath = folder / "BrevoraManager.xml";
  ASSERT_TRUE(mgrs.ReadFromXML(mgrs.sFilepath));
  mgrs.RefreshInstanceConfigs(rules);
  TSupervisorStatistics statistics;
  RelayState state(folder / "relay.state");
  std::vector<std::string> runs;
  RelayService relay(mgrs, rules, statistics, state, [&](const std::string& rule) {
    runs.push_back(DateTimeToText(now).substr(11) + " " + rule);
    return WorkflowRunResult();
  });
  const auto pass = [&](TDateTime moment) {
    now = moment;
    relay.Refresh();
    relay.RunDueRules({});
  };
  pass(At(2, 7, 0));
  // B comes in after its 08:00: it runs from its next moment on.
  writeManagers({{"A", "a.xml"}, {"B", "b.xml"}});
  pass(At(2, 8, 1));
  EXPECT_EQ(runs, (std::vector<std::string>{"08:01:00 A-->Main (1)"}));

  std::ofstream(folder / "BrevoraManager.xml", std::ios::trunc) << "<BrevoraManager><Inst";
  pass(At(3, 8, 1));
  EXPECT_EQ(runs, (std::vector<std::string>{"08:01:00 A-->Main (1)", "08:01:00 A-->Main (1)",
                                            "08:01:00 B-->Main (2)"}))
      << "a broken manager file changed the rules";
  EXPECT_NE(log.All().find("could not be read again; the relay goes on"), std::string::npos)
      << log.All();

  // A leaves: B is numbered 1 now, as a restart would number it, and runs
  // under that name from its next moment on; A runs no more.
  writeManagers({{"B", "b.xml"}});
  pass(At(4, 8, 1));
  EXPECT_EQ(runs.size(), 3u) << runs.back();
  pass(At(5, 8, 1));
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs.back(), "08:01:00 B-->Main (1)");
}
}  // namespace
}  // namespace brevora

// "brevora serve" as the service manager runs it: ready and waiting, a
// reload on SIGHUP, a clean stop on SIGTERM; --once and --dry-run.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"

extern char** environ;

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::TempFolder;

class ServeCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Writes one rule, "Standard", due every 720 minutes from 03:00, which makes two moments a day,
  // 03:00 and 15:00; the dry-run test counts on those two times, and the tests that go on to a run
  // count on the rule naming no mailbox server.
  ServeCommandTest() {
    fs::create_directories(data.path() / "Tolvane/Brevora");
    std::ofstream(data / "Tolvane/Brevora/Brevora.xml")
        << "<Brevora><Instances><Instance name=\"Standard\"><Schedules><Schedule>"
        << "<Schedulename>S</Schedulename><RunDailyAt>1899-12-30 03:00:00</RunDailyAt>"
        << "<RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>720</RunMinutes>"
        << "</Schedule></Schedules></Instance></Instances></Brevora>\n";
  }
  // Reads out.txt, the file the spawned relay in WaitsUntilStoppedAndReloadsOnHangUp writes its
  // output to.
  std::string Output() const { return test_support::ReadWholeFile(output.path() / "out.txt"); }
  // Waits (bounded) until the output holds text.
  bool WaitForOutput(const std::string& text) const {
    // At most 300 looks 50 ms apart, so about 15 seconds, before giving up.
    for (int i = 0; i < 300; ++i) {
      if (Output().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Returns false rather than failing, so the caller can assert and print what the output held.
    return false;
  }

  // Kept apart from the sandbox's data folder, so the relay's output file is not mixed with its
  // rule and state files.
  TempFolder output;
};

// The relay is spawned directly, not through RunProgram, because the test must send it signals and
// look at its output while it keeps running.
TEST_F(ServeCommandTest, WaitsUntilStoppedAndReloadsOnHangUp) {
  // The relay runs in the background with its output in a file.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string out = output / "out.txt";
  // File actions run in order in the child: fd 1 is opened on out.txt first, so the dup2 below can
  // copy it.
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error goes to the same file, so WaitForOutput and the final checks see both streams
  // together.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // The child's environment is the parent's whole environment followed by the sandbox's variables.
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry)
    env.emplace_back(*entry);
  for (const auto& [name, value] : Environment())
    env.push_back(name + "=" + value);
  // envp points into the strings held by env, so env must stay alive and unchanged until
  // posix_spawn returns; the nullptr ends the array as exec requires.
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = CliProgram();
  std::string serve = "serve";
  // argv needs char* rather than const char*, so the names are held in non-const strings and
  // passed by data().
  char* argv[] = {program.data(), serve.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns 0 on success and an error number otherwise; pid is only valid after a 0.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&files);

  // The signals below are only sent once the relay has said it started.
  ASSERT_TRUE(WaitForOutput("relay started")) << Output();
  // Short pause so the reload is handled, then WNOHANG returns 0 only while the child is still
  // running, which shows the hang-up did not end the process.
  kill(pid, SIGHUP);  // reads the files again, goes on waiting
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a reload ended the relay";

  kill(pid, SIGTERM);
  // Up to 200 looks 50 ms apart, so about 10 seconds, for the relay to end after SIGTERM.
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If the child was already reaped in the loop, this waitpid returns -1 rather than 0, so the
  // branch is skipped and status keeps the value from the loop.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    // Kills and reaps a relay that ignored SIGTERM, so no process is left running after the failed
    // test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the relay did not stop on SIGTERM\n" << Output();
  }
  // A normal exit with status 0 is what "a clean stop" means here; a death by signal fails
  // WIFEXITED.
  ASSERT_TRUE(WIFEXITED(status)) << Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << Output();
  EXPECT_NE(Output().find("brevora serve: stopped on request"), std::string::npos) << Output();
  // The relay kept its state file during its run.
  EXPECT_TRUE(fs::exists(data / "Tolvane/Brevora/relay.state"));
}

TEST_F(ServeCommandTest, DryRunPrintsThePlanAndRunsNothing) {
  // Runs against the fixture's twelve-hourly rule.
  const ProgramResult result = RunProgram(CliProgram(), {"serve", "--dry-run"}, Environment());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Due in the next 24 hours"), std::string::npos) << result.out;
  // Every twelve hours from 03:00: two moments a day.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
  EXPECT_NE(result.out.find(" 03:00:00  Standard\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" 15:00:00  Standard\n"), std::string::npos) << result.out;
  // A dry run writes no state file.
  EXPECT_FALSE(fs::exists(data / "Tolvane/Brevora/relay.state"));
}

// A rule due every ten minutes is one line of the plan, not 144.
TEST_F(ServeCommandTest, DryRunGroupsARegularSeriesIntoOneLine) {
  // Truncates and replaces the fixture's rule: every 10 minutes from 00:00 gives 144 moments in 24
  // hours.
  std::ofstream(data / "Tolvane/Brevora/Brevora.xml", std::ios::trunc)
      << "<Brevora><Instances><Instance name=\"Standard\"><Schedules><Schedule>"
      << "<Schedulename>S</Schedulename><RunDailyAt>1899-12-30 00:00:00</RunDailyAt>"
      << "<RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>10</RunMinutes>"
      << "</Schedule></Schedules></Instance></Instances></Brevora>\n";
  const ProgramResult result = RunProgram(CliProgram(), {"serve", "--dry-run"}, Environment());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Two lines: the heading and a single grouped line for the whole series.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
  EXPECT_NE(result.out.find("  Standard, then every 10 minute(s) until "), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" runs)\n"), std::string::npos) << result.out;
}

// Three relays with --shard K/3 over one manager file: each rule is in the
// plan of exactly one of them, and each keeps its own state file.
TEST_F(ServeCommandTest, ShardsSplitTheManagersAndKeepTheirOwnState) {
  // Twelve rule files, customer0 to customer11, each with one rule, are listed under managers M0
  // to M11 with absolute paths in one manager file.
  const fs::path folder = data / "Tolvane/Brevora";
  std::string managers = "<BrevoraManager><InstanceMgrs>";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "customer" + std::to_string(i);
    std::ofstream(folder / (name + ".xml"))
        << "<Brevora><Instances><Instance name=\"" << name << "\"><Schedules><Schedule>"
        << "<Schedulename>S</Schedulename><RunDailyAt>1899-12-30 03:00:00</RunDailyAt>"
        << "</Schedule></Schedules></Instance></Instances></Brevora>\n";
    managers += "<InstanceMgr name=\"M" + std::to_string(i) + "\"><Configfile>" +
                (folder / (name + ".xml")).string() + "</Configfile></InstanceMgr>";
  }
  std::ofstream(folder / "BrevoraManager.xml") << managers << "</InstanceMgrs></BrevoraManager>\n";

  // Counts, for each rule, how many of the three shards planned it; size 12 with each count 1
  // means the shards split the rules with no gap and no overlap.
  std::map<std::string, int> planned;  // rule -> shards that plan it
  for (int k = 0; k < 3; ++k) {
    const std::string shard = std::to_string(k) + "/3";
    const ProgramResult result =
        RunProgram(CliProgram(), {"serve", "--dry-run", "--shard", shard}, Environment());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(") in shard " + shard + ":\n"), std::string::npos) << result.out;
    for (int i = 0; i < 12; ++i) {
      // The plan names a managed rule as manager name, "-->", then rule name.
      const std::string rule = "M" + std::to_string(i) + "-->customer" + std::to_string(i);
      if (result.out.find("  " + rule) != std::string::npos)
        ++planned[rule];
    }
  }
  EXPECT_EQ(planned.size(), 12u);
  for (const auto& [rule, shards] : planned)
    EXPECT_EQ(shards, 1) << rule;

  // --once of a shard keeps its moments in a file of its own.
  const ProgramResult once =
      RunProgram(CliProgram(), {"serve", "--once", "--shard", "1-3"}, Environment());
  // The shard may be given as "1-3"; the output still writes it as "1/3".
  EXPECT_NE(once.out.find("relay started for shard 1/3"), std::string::npos) << once.out;
  // A shard's state file carries its shard in the name, and the unsharded relay.state is not
  // written.
  EXPECT_TRUE(fs::exists(folder / "relay-1-of-3.state"));
  EXPECT_FALSE(fs::exists(folder / "relay.state"));
  // A shard number equal to the count, a non-number and a zero count are each refused with 64.
  for (const char* wrong : {"3/3", "x", "0/0"})
    EXPECT_EQ(
        RunProgram(CliProgram(), {"serve", "--dry-run", "--shard", wrong}, Environment()).exitCode,
        64)
        << wrong;
}

TEST_F(ServeCommandTest, OnceRunsExactlyTheRulesThatAreDue) {
  // The relay last looked most of a day ago: a twelve-hourly moment has come
  // since then.
  std::ostringstream state;
  // 17 significant digits keep the double's whole value when it is written as text.
  state.precision(17);
  // State line: rule name, tab, last look as NowDateTime() less 0.9, tab, six zero counters; 0.9
  // of a day is 21.6 hours, so at least one of 03:00 and 15:00 lies between that look and now.
  state << "Standard\t" << NowDateTime() - 0.9 << "\t0 0 0 0 0 0\n";
  std::ofstream(data / "Tolvane/Brevora/relay.state") << state.str();

  // The rule has no mailbox: its run fails, and --once says so with the
  // run's exit code.
  const ProgramResult first = RunProgram(CliProgram(), {"serve", "--once"}, Environment());
  // EX_UNAVAILABLE is 69, the same code the rule's own run ended with.
  EXPECT_EQ(first.exitCode, EX_UNAVAILABLE) << first.err;
  EXPECT_NE(first.err.find("the run of rule Standard ended with exit code 69"), std::string::npos)
      << first.err;
  const size_t at = first.out.find(" running rule Standard\n");
  EXPECT_NE(at, std::string::npos) << first.out;
  // Searching again from just past the first match finds no second "running rule", so the rule ran
  // once even if both moments fell in the 21.6 hours.
  EXPECT_EQ(first.out.find(" running rule ", at + 1), std::string::npos) << first.out;

  // Done: the next look finds nothing due.
  const ProgramResult second = RunProgram(CliProgram(), {"serve", "--once"}, Environment());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out.find("running rule"), std::string::npos) << second.out;
}

// After a pass the relay's figures are in the metrics file, in the textfile
// collector's format; --status prints them as a table or JSON, and neither
// form writes anything.
TEST_F(ServeCommandTest, StatusPrintsTheFiguresOfTheLastPass) {
  const ProgramResult none = RunProgram(CliProgram(), {"serve", "--status"}, Environment());
  // With no metrics file yet, --status ends with EX_NOINPUT and writes nothing.
  EXPECT_EQ(none.exitCode, EX_NOINPUT);
  EXPECT_NE(none.err.find("brevora serve: no figures yet"), std::string::npos) << none.err;

  std::ostringstream state;
  state.precision(17);
  state << "Standard\t" << NowDateTime() - 0.9 << "\t0 0 0 0 0 0\n";
  std::ofstream(data / "Tolvane/Brevora/relay.state") << state.str();
  // This pass exists only to produce figures: one run, failed with 69.
  ASSERT_EQ(RunProgram(CliProgram(), {"serve", "--once"}, Environment()).exitCode, EX_UNAVAILABLE);

  const fs::path metrics = data / "Tolvane/Brevora/relay.prom";
  ASSERT_TRUE(fs::exists(metrics));
  // Mode 0644: owner may write, group and others may read, so a collector running as another user
  // can read the file.
  EXPECT_EQ(fs::status(metrics).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  std::ifstream in(metrics);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("# TYPE brevora_rule_runs_total counter\n"
                      "brevora_rule_runs_total{rule=\"Standard\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("brevora_rule_last_exit_code{rule=\"Standard\"} 69\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("brevora_rule_failed_runs_total{rule=\"Standard\"} 1\n"), std::string::npos);

  // The write time is kept to show at the end that neither --status form rewrote the metrics file.
  const auto written = fs::last_write_time(metrics);
  const ProgramResult table = RunProgram(CliProgram(), {"serve", "--status"}, Environment());
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("Last pass: ")) << table.out;
  // The table row for Standard shows one run and one failed run in fixed-width columns.
  EXPECT_NE(table.out.find("\nStandard     1         0        0        0       1     0"),
            std::string::npos)
      << table.out;
  const ProgramResult json =
      RunProgram(CliProgram(), {"serve", "--status", "--json"}, Environment());
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["rules"][0]["rule"], "Standard");
  EXPECT_EQ(document["rules"][0]["runs"], 1);
  EXPECT_EQ(document["rules"][0]["last_exit_code"], 69);
  EXPECT_EQ(fs::last_write_time(metrics), written);
  // --status together with --once, and --json without --status, are both refused with 64.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"serve", "--status", "--once"},
        std::vector<std::string>{"serve", "--json"}})
    EXPECT_EQ(RunProgram(CliProgram(), wrong, Environment()).exitCode, 64) << wrong.back();
}

TEST_F(ServeCommandTest, OnceLooksAndExitsAndBadOptionsAreRefused) {
  // No state file yet: this look only starts the rule's moments.
  const ProgramResult once = RunProgram(CliProgram(), {"serve", "--once"}, Environment());
  EXPECT_EQ(once.exitCode, 0) << once.err;
  EXPECT_NE(once.out.find("done with the rules due now"), std::string::npos) << once.out;
  // The first look starts the rule's moments: nothing was due yet.
  EXPECT_EQ(once.out.find("running rule"), std::string::npos) << once.out;

  // Each set of options must be refused with 64 and the usage text, including --refresh with no
  // value or with 0 and an unexpected argument.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve", "--once", "--dry-run"},
        std::vector<std::string>{"serve", "--refresh", "0"},
        std::vector<std::string>{"serve", "--refresh"}, std::vector<std::string>{"serve", "x"},
        std::vector<std::string>{"serve", "-q", "-v"},
        std::vector<std::string>{"serve", "--quiet=yes"}}) {
    const ProgramResult refused = RunProgram(CliProgram(), args, Environment());
    EXPECT_EQ(refused.exitCode, 64) << args.back();
    EXPECT_NE(refused.err.find("Usage:"), std::string::npos) << args.back();
  }
}

// -q leaves the output empty; -v shows the log's lines on the error output,
// or says that the log is off.
TEST_F(ServeCommandTest, QuietAndVerbose) {
  // Nothing is due on a first look, so with -q both streams stay empty.
  const ProgramResult quiet = RunProgram(CliProgram(), {"serve", "--once", "-q"}, Environment());
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  // -v needs no log file: the run's lines come all the same.
  const ProgramResult logOff = RunProgram(CliProgram(), {"serve", "--once", "-v"}, Environment());
  EXPECT_EQ(logOff.exitCode, 0) << logOff.err;
  EXPECT_NE(logOff.err.find("Relay: started for the rules due now.\n"), std::string::npos)
      << logOff.err;
  EXPECT_NE(logOff.err.find("Relay: done with the rules due now.\n"), std::string::npos)
      << logOff.err;

  TempFolder logs;
  // Switches the log on and points it at a temporary folder, the same two settings the run test
  // uses.
  for (const auto& [name, kind, value] :
       {std::tuple<std::string, std::string, std::string>{"LoggingEnabled", "boolean", "true"},
        std::tuple<std::string, std::string, std::string>{"LogPath", "string", logs.str()}})
    ASSERT_EQ(RunProgram(CliProgram(),
                         {"settings", "set", "machine", "Software\\Tolvane\\Brevora\\Log\\" + name,
                          kind, value},
                         Environment())
                  .exitCode,
              0);
  const ProgramResult verbose =
      RunProgram(CliProgram(), {"serve", "--once", "--verbose"}, Environment());
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("done with the rules due now"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.err.find("Relay: started for the rules due now.\n"), std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("Relay: done with the rules due now.\n"), std::string::npos)
      << verbose.err;
}

// A rule or manager file that does not parse stops every form of the command
// with 78 and the parser's message and position, on the error output (the
// journal under the service manager), whatever the log's switches say.
TEST_F(ServeCommandTest, AFileThatDoesNotParseStopsTheRelay) {
  const std::string broken = "<Brevora><Instances><Instance name=\"Standard\">\n<Sched";
  struct Case {
    const char* name;
    std::string file;
    std::string what;
  };
  const Case cases[] = {{"rule file", "Tolvane/Brevora/Brevora.xml", "the rule file"},
                        {"manager file", "Tolvane/Brevora/BrevoraManager.xml", "the manager file"}};
  for (const Case& c : cases) {
    // The rule file is removed again at the end of its case, so in the manager-file case no rule
    // file exists and only the manager file is broken.
    std::ofstream(data / c.file, std::ios::trunc) << broken;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"serve", "--once"},
                                                 std::vector<std::string>{"serve", "--dry-run"},
                                                 std::vector<std::string>{"serve", "-q"}}) {
      const ProgramResult result = RunProgram(CliProgram(), args, Environment());
      // Labels each failure with the file case and the form of the command.
      const std::string label = std::string(c.name) + ", " + args.back();
      EXPECT_EQ(result.exitCode, EX_CONFIG) << label << "\n" << result.err;
      EXPECT_NE(result.err.find("brevora serve: error: Relay: " + c.what + " \"" + (data / c.file) +
                                "\" does not parse: "),
                std::string::npos)
          << label << "\n"
          << result.err;
      EXPECT_NE(result.err.find("line 2, column"), std::string::npos) << label << "\n"
                                                                      << result.err;
      // None of the three forms gets as far as starting the relay.
      EXPECT_EQ(result.out.find("relay started"), std::string::npos) << label;
    }
    fs::remove(data / c.file);
  }
}

// Under a running relay the manager file is followed: SIGHUP reads it again
// at once and says so; a manager added is served, a broken file is said and
// the managers read before run on.
TEST_F(ServeCommandTest, HangUpReadsTheManagerFileAgain) {
  const std::string folder = data / "Tolvane/Brevora";
  const auto writeManagers = [&folder](const std::string& body) {
    std::ofstream(folder + "/BrevoraManager.xml", std::ios::trunc)
        << "<BrevoraManager><InstanceMgrs>" << body << "</InstanceMgrs></BrevoraManager>\n";
  };
  // One manager, "Shop", for the fixture's rule file; Second.xml is written now but listed only
  // after the relay has started.
  const std::string one = "<InstanceMgr name=\"Shop\"><Configfile>" + folder +
                          "/Brevora.xml</Configfile></InstanceMgr>";
  writeManagers(one);
  std::ofstream(folder + "/Second.xml")
      << "<Brevora><Instances><Instance name=\"Second\"></Instance></Instances></Brevora>\n";
  test_support::StartedProgram relay(CliProgram(), {"serve", "-v", "--refresh", "3600"},
                                     Environment());
  // Polls the running relay's error output, at most 200 looks 50 ms apart, about 10 seconds.
  const auto waitForErr = [&relay](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (relay.CurrentErr().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitForErr("Relay: started.")) << relay.CurrentErr();

  // Adding Second.xml under a second manager should give 2 managers and 2 rules on the next read.
  writeManagers(one + "<InstanceMgr name=\"Second\"><Configfile>" + folder +
                "/Second.xml</Configfile></InstanceMgr>");
  relay.Signal(SIGHUP);
  EXPECT_TRUE(waitForErr("was read again: 2 manager(s), 2 rule(s).")) << relay.CurrentErr();

  // A manager file cut off inside its first tag cannot be read; the relay must report it and keep
  // the two managers it had.
  writeManagers("<InstanceMgr name=\"Bro");
  relay.Signal(SIGHUP);
  EXPECT_TRUE(waitForErr("brevora serve: error: Relay: the manager file " + folder +
                         "/BrevoraManager.xml could not be read again; the relay goes on with "
                         "the managers it read last."))
      << relay.CurrentErr();

  relay.Signal(SIGTERM);
  // Waits up to 20 seconds for the relay to end after SIGTERM.
  const ProgramResult result = relay.Wait(std::chrono::seconds(20));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Four lines on the standard output, one of them naming the re-read on SIGHUP; the -v lines go
  // to the error output.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
  EXPECT_NE(result.out.find("reading the rule and manager files again (SIGHUP)"), std::string::npos)
      << result.out;
}

// A damaged state file does not stop the relay: it is moved aside and named,
// and every rule starts from now.
TEST_F(ServeCommandTest, ADamagedStateFileIsMovedAsideAndNamed) {
  // The explicit length of 22 keeps the embedded zero bytes, which a plain C-string constructor
  // would stop at.
  std::ofstream(data / "Tolvane/Brevora/relay.state", std::ios::binary) << std::string(
      "\x7f"
      "ELF\x02\x01\x01\0\0garbage\tmore\n",
      22);
  const ProgramResult result = RunProgram(CliProgram(), {"serve", "--once"}, Environment());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("brevora serve: warning: Relay: " + (data / "Tolvane/Brevora/") +
                            "relay.state line 1"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("moved aside as " + (data / "Tolvane/Brevora/relay.state.broken-")),
            std::string::npos)
      << result.err;
  // Every rule starts from now after the move aside, so nothing is due on this pass.
  EXPECT_EQ(result.out.find("running rule"), std::string::npos) << result.out;
  std::ifstream state(data / "Tolvane/Brevora/relay.state");
  std::string header;
  std::getline(state, header);
  // A new state file is written, starting with its header line.
  EXPECT_TRUE(header.starts_with("# Brevora relay state")) << header;
}
}  // namespace
}  // namespace brevora

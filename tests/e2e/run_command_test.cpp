// "brevora run" as an operator uses it, where no server is needed: mistakes
// on the command line, and a rule whose mailbox cannot be read. The runs
// against the real servers are in tests/mail/run_command_test.cpp.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::ProgramResult;
using test_support::TempFolder;

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

class RunCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
};

TEST_F(RunCommandTest, MistakesOnTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the start of each stream
    std::string err;
  };
  const std::vector<Case> cases = {
      // Without a name, the active rule: "Standard" on a fresh machine.
      {{"run"}, 69, "Error -1000 on reading", "brevora run: reading the mailbox failed"},
      {{"run", "Standard", "Other"},
       64,
       "",
       "brevora run: unexpected argument \"Other\"\nUsage:\n"},
      // The rule file is an option now; one that is not there is missing input.
      {{"run", "--rule-file"}, 64, "", "brevora run: --rule-file: 1 required FILE"},
      {{"run", "-c", "x.xml", "Standard"},
       66,
       "",
       "brevora run: rule file \"x.xml\" does not exist\n"},
      {{"run", "--help"}, 0, "Usage:\n  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n", ""},
      {{"run", "--dry-run", "--help"}, 0, "Usage:\n  brevora run [--dry-run]", ""},
      {{"run", "-q", "-v", "Standard"},
       64,
       "",
       "brevora run: --quiet excludes --verbose\nUsage:\n"},
      {{"run", "--dry-run=yes", "Standard"}, 64, "", "brevora run: "},
      {{"run", "--dry-run"}, 69, "Dry run of rule Standard:", "brevora run: reading the mailbox"},
      {{"run", "--dry-run", "--json", "Nope"},
       66,
       "",
       "brevora run: no rule \"Nope\" (\"brevora rules\" lists the selector names)\n"},
      // A fresh machine's rule names no mailbox server: nothing to look into.
      {{"run", "Standard", "--dry-run"},
       69,
       "Dry run of rule Standard: nothing is deleted, marked, sent or counted.\n",
       "brevora run: reading the mailbox failed: looking into the post box on IMAP/SSL Server  "
       "on port 993 with account : \"\" is not a server name\n"},
      {{"run", "--quiet", "--dry-run", "Standard"}, 69, "", "brevora run: reading the mailbox"},
      {{"run", "-v", "--dry-run", "Standard"},
       69,
       "Dry run of rule Standard",
       "brevora run: -v shows the log's lines, but the log is switched off"},
      {{"run", "Nope"},
       66,
       "",
       "brevora run: no rule \"Nope\" (\"brevora rules\" lists the selector names)\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += arg + " ";
    SCOPED_TRACE(line);
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(StartsWith(result.out, c.out)) << result.out;
    EXPECT_TRUE(StartsWith(result.err, c.err)) << result.err;
    if (c.out.empty()) {
      EXPECT_EQ(result.out, "");
    }
  }
  const ProgramResult usage = Brevora({"--help"});
  EXPECT_NE(usage.out.find("\n  run NAME "), std::string::npos) << usage.out;
  EXPECT_NE(usage.out.find("(--dry-run: only"), std::string::npos) << usage.out;
}

// The JSON documents of a failed run and of a failed dry run: what the text
// says, as fields, and the exit code the program ends with.
TEST_F(RunCommandTest, JsonDocumentsOfAFailedRead) {
  ProgramResult result = Brevora({"run", "--json", "Standard"});
  EXPECT_EQ(result.exitCode, 69);
  nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["rule"], "Standard");
  EXPECT_EQ(document["dry_run"], false);
  EXPECT_EQ(document["exit_code"], 69);
  EXPECT_EQ(document["mailbox_lamp"], "red (lit)");
  EXPECT_EQ(document["service_lamp"], "grey (lit)");
  EXPECT_EQ(document["answer_lamp"], "grey (lit)");
  EXPECT_EQ(document["mailbox"], "could not be read");
  EXPECT_EQ(document["service"], "not asked");
  EXPECT_EQ(document["answers"], "none");
  EXPECT_EQ(document["counts"], nlohmann::json::parse(R"({"check": 1, "read": 0, "success": 0,
      "denied": 0, "server_error": 0, "not_a_request": 0})"));
  ASSERT_EQ(document["lines"].size(), 1u);
  EXPECT_TRUE(
      document["lines"][0]["text"].get<std::string>().starts_with("Error -1000 on reading"));
  EXPECT_FALSE(document["lines"][0].contains("sender"));  // about no mail
  EXPECT_EQ(document["problems"][0], "reading the mailbox failed (error -1000)");
  // The problems go to the error output as well.
  EXPECT_TRUE(result.err.starts_with("brevora run: reading the mailbox failed (error -1000)\n"))
      << result.err;

  result = Brevora({"run", "--dry-run", "--json", "Standard"});
  EXPECT_EQ(result.exitCode, 69);
  document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["dry_run"], true);
  EXPECT_EQ(document["mailbox_read"], false);
  EXPECT_EQ(document["mails"], nlohmann::json::array());
  EXPECT_EQ(document["exit_code"], 69);
}

// A fresh machine's rule "Standard" names no mailbox server: the read fails,
// the operator is told so, and where to find the details.
TEST_F(RunCommandTest, FailedReadIsReportedWithTheLampsAndWhereTheDetailsAre) {
  const std::string expectedOut =
      "Error -1000 on reading messages from post box on IMAP/SSL Server  on port 993 with "
      "account \n"
      "\n"
      "Mailbox: could not be read\n"
      "Service: not asked\n"
      "Answers: none\n"
      "Counts:  check 1, read 0, success 0, denied 0, server error 0, not a request 0\n";

  // The log is off on a fresh machine.
  ProgramResult result = Brevora({"run", "Standard"});
  EXPECT_EQ(result.exitCode, 69);  // the mailbox could not be reached
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_EQ(result.err,
            "brevora run: reading the mailbox failed (error -1000)\n"
            "brevora run: cause: getting mail from IMAP/SSL server :993: \"\" is not a server "
            "name\n"
            "brevora run: the log is switched off, so it holds no details; switch it on with\n"
            "  brevora settings set machine 'Software\\Tolvane\\Brevora\\Log\\LoggingEnabled' "
            "boolean true\n");

  // With the log on, its warnings and errors are shown as well.
  TempFolder logs;
  for (const std::vector<std::string>& set :
       {std::vector<std::string>{"settings", "set", "machine",
                                 "Software\\Tolvane\\Brevora\\Log\\LoggingEnabled", "boolean",
                                 "true"},
        std::vector<std::string>{"settings", "set", "machine",
                                 "Software\\Tolvane\\Brevora\\Log\\LogPath", "string", logs.str()}})
    ASSERT_EQ(Brevora(set).exitCode, 0);
  result = Brevora({"run", "Standard"});
  EXPECT_EQ(result.exitCode, 69);  // the mailbox could not be reached
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_TRUE(
      StartsWith(result.err, "brevora run: error: Standard: Error at getting mail from IMAP/SSL. "))
      << result.err;
  EXPECT_NE(result.err.find("brevora run: warning: No supervisor mail address is set --> can not "
                            "send the supervisor information\n"
                            "brevora run: reading the mailbox failed (error -1000)\n"
                            "brevora run: details are in the log file " +
                            logs.str()),
            std::string::npos)
      << result.err;

  // -q: errors only, no lines on the output; -v: the log's own lines.
  result = Brevora({"run", "-q", "Standard"});
  EXPECT_EQ(result.exitCode, 69);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("brevora run: error: Standard: Error at getting mail from IMAP/SSL. "),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("warning:"), std::string::npos) << result.err;
  result = Brevora({"run", "--verbose", "Standard"});
  EXPECT_EQ(result.exitCode, 69);
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_NE(result.err.find("{Standard} Processing action for instance Standard...\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[>>>WARN"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("**********"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("\n\n"), std::string::npos) << result.err;

  std::string logText;
  for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
    std::ifstream file(entry.path(), std::ios::binary);
    logText += std::string(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_NE(logText.find("{Standard} Processing action for instance Standard..."),
            std::string::npos)
      << logText;
  EXPECT_NE(logText.find("{Standard} Standard: Error -1000 on reading messages from post box"),
            std::string::npos)
      << logText;
}

// A port in a hand-edited rule file that no run can use: the run refuses the
// rule and names the field, rather than cut the number to 16 bits and
// connect to some other port. A port the run does not use is left alone.
TEST_F(RunCommandTest, RefusesARuleWhosePortIsOutOfRange) {
  struct Case {
    const char* element;
    const char* value;
    int exitCode;
    std::string said;  // on the output; empty: the run went on to the mailbox
  };
  const Case cases[] = {
      {"SMTPPort", "70000", 78, "The port 70000 in SMTPPort is outside 1 to 65535!"},
      {"IncEMailPort", "65536", 78, "The port 65536 in IncEMailPort is outside 1 to 65535!"},
      {"SMTPPort", "-25", 78, "The port -25 in SMTPPort is outside 1 to 65535!"},
      {"SMTPPort", "0", 78, "The port 0 in SMTPPort is outside 1 to 65535!"},
      // The rule uses no proxy of its own.
      {"LocalProxyPort", "70000", 69, ""},
  };
  ASSERT_EQ(Brevora({"rules", "init"}).exitCode, 0);
  const std::filesystem::path file = data / "Tolvane/Brevora/Brevora.xml";
  const std::string initial = test_support::ReadWholeFile(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + "=" + c.value);
    const std::regex element("<" + std::string(c.element) + ">[^<]*</");
    ASSERT_TRUE(std::regex_search(initial, element));
    std::ofstream(file, std::ios::trunc) << std::regex_replace(
        initial, element, "<" + std::string(c.element) + ">" + c.value + "</");
    const ProgramResult result = Brevora({"run", "Standard"});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (c.said.empty()) {
      EXPECT_TRUE(StartsWith(result.err, "brevora run: reading the mailbox failed")) << result.err;
      continue;
    }
    EXPECT_TRUE(StartsWith(result.out, "Error: " + c.said + " The rule is not run: set " +
                                           c.element + " to a port from 1 to 65535.\n"))
        << result.out;
    EXPECT_TRUE(StartsWith(result.err, "brevora run: rule Standard was not run: " +
                                           std::string(c.element) + " holds no port"))
        << result.err;
    EXPECT_EQ(result.out.find("Error -1000"), std::string::npos) << result.out;
    // The check names the same field.
    const ProgramResult check = Brevora({"check", "Standard"});
    EXPECT_EQ(check.exitCode, 78);
    EXPECT_NE(check.out.find(c.said), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace brevora

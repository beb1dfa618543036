// "brevora check": the findings of a rule from the rule file start-up finds.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::ProgramResult;

// A rule that passes the check, and one whose web service address is missing. A lone rule
// file holds one rule (the default manager's limit).
const char* kCleanRule =
    "<Instance name=\"Clean\"><IncEMailServer>pop.example</IncEMailServer>"
    "<IncEMailAccount>relay</IncEMailAccount><IncEMailPassword>mailbox-secret</IncEMailPassword>"
    "<IncEMailPort>110</IncEMailPort><IncEMailPOType>0</IncEMailPOType>"
    "<IncEMailUseSSL>false</IncEMailUseSSL>"
    "<IgnoreNonActivationMessages>false</IgnoreNonActivationMessages>"
    "<ForwardOtherAddress>other@vendor.example</ForwardOtherAddress>"
    "<WebServiceAddress>https://service.example/soap</WebServiceAddress>"
    "<UseProjectFromRequest>true</UseProjectFromRequest>"
    "<UseModuleFromRequest>true</UseModuleFromRequest>"
    "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
    "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
    "<SMTPServer>smtp.example</SMTPServer>"
    "<ResponseSenderAddress>activation@vendor.example</ResponseSenderAddress>"
    "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
    "<SupervisorAddress>supervisor@vendor.example</SupervisorAddress>"
    "</Instance>";
// Unlike kCleanRule, this rule has no IgnoreNonActivationMessages, ForwardOtherAddress or
// WebServiceAddress element. In ErrorFindingFailsTheCommand it yields one informational line and
// one "**** " error line.
const char* kBrokenRule =
    "<Instance name=\"Broken\"><IncEMailServer>imap.example</IncEMailServer>"
    "<IncEMailAccount>relay</IncEMailAccount><IncEMailPassword>mailbox-secret</IncEMailPassword>"
    "<IncEMailPort>143</IncEMailPort><IncEMailPOType>1</IncEMailPOType>"
    "<IncEMailUseSSL>false</IncEMailUseSSL>"
    "<UseProjectFromRequest>true</UseProjectFromRequest>"
    "<UseModuleFromRequest>true</UseModuleFromRequest>"
    "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
    "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
    "<SMTPServer>smtp.example</SMTPServer>"
    "<ResponseSenderAddress>activation@vendor.example</ResponseSenderAddress>"
    "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
    "<SupervisorAddress>supervisor@vendor.example</SupervisorAddress>"
    "</Instance>";

// data.path() and Brevora(...) come from ProgramSandbox, so every rule file lands in the sandbox's
// data folder and never in a real one.
class CheckCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Wraps one rule in <Brevora><Instances> at the path the program reads on start-up.
  // std::ios::trunc makes a second call in the same test replace the first rule; the JSON test's
  // loop depends on that.
  void WriteRuleFile(const char* rule) {
    const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
    std::filesystem::create_directories(folder);
    // The unnamed ofstream is destroyed at the end of this statement, so the file is flushed and
    // closed before its permissions are changed below.
    std::ofstream(folder / "Brevora.xml", std::ios::binary | std::ios::trunc)
        << "<Brevora><Instances>" << rule << "</Instances></Brevora>";
    // Readable by its owner only: the rules hold passwords.
    std::filesystem::permissions(folder / "Brevora.xml", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  }
};

// A complete rule yields no finding of its own: only the start and end lines, exit 0 and nothing
// on standard error.
TEST_F(CheckCommandTest, CleanRulePrintsStartAndEndOnly) {
  WriteRuleFile(kCleanRule);
  const ProgramResult result = Brevora({"check", "Clean"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Starting check...\nCheck done.\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(CheckCommandTest, ErrorFindingFailsTheCommand) {
  WriteRuleFile(kBrokenRule);
  const ProgramResult result = Brevora({"check", "Broken"});
  EXPECT_EQ(result.exitCode, 78);  // configuration error
  EXPECT_EQ(result.out,
            "Starting check...\n"
            "All non Activation Messages in the postbox will be ignored.\n"
            "**** No WebService address set!\n"
            "Check done.\n");
  // The "1" here matches the single "**** " line on standard output; informational lines are not
  // counted.
  EXPECT_EQ(result.err, "brevora check: rule Broken has 1 configuration error(s)\n");
  // The password taken from the rule file must never be echoed among the findings.
  EXPECT_EQ(result.out.find("mailbox-secret"), std::string::npos);
}

// The JSON document carries what the lines say: each finding with its
// level, and the count of errors that decides the exit code.
TEST_F(CheckCommandTest, JsonDocumentCarriesTheFindingsAndTheErrorCount) {
  // exitCode and errors are what the JSON run must give for that rule; name is also used as the
  // trace label.
  struct Case {
    const char* rule;
    const char* name;
    int exitCode;
    int errors;
  };
  // Broken runs first and Clean second. Because WriteRuleFile truncates, the second iteration
  // reads a file that holds only Clean.
  for (const Case& c : {Case{kBrokenRule, "Broken", 78, 1}, Case{kCleanRule, "Clean", 0, 0}}) {
    SCOPED_TRACE(c.name);
    WriteRuleFile(c.rule);
    // The plain-text run of the same rule is the reference that the JSON findings are rebuilt
    // against below.
    const ProgramResult text = Brevora({"check", c.name});
    const ProgramResult result = Brevora({"check", "--json", c.name});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["rule"], c.name);
    EXPECT_EQ(document["errors"], c.errors);
    std::string lines;
    int errors = 0;
    // A finding's level follows from its line's prefix. For example, "**** No WebService address
    // set!" is an error, a "# # # " line is a warning, and "Starting check..." is info.
    for (const nlohmann::json& finding : document["findings"]) {
      const std::string line = finding["line"];
      lines += line + "\n";
      const std::string expected = line.starts_with("**** ")    ? "error"
                                   : line.starts_with("# # # ") ? "warning"
                                                                : "info";
      EXPECT_EQ(finding["level"], expected) << line;
      // The bool converts to 0 or 1, so Broken counts 1 and Clean counts 0.
      errors += expected == "error";
    }
    EXPECT_EQ(errors, c.errors);
    // Equality with the text output means the findings also carry the start and end lines, in the
    // same order.
    EXPECT_EQ(lines, text.out);
  }
}

// No rule file is written here, so the program falls back to its default rule.
TEST_F(CheckCommandTest, WithoutNameChecksTheActiveRule) {
  // A fresh machine has only the default rule "Standard", which lacks nearly everything.
  const ProgramResult result = Brevora({"check"});
  EXPECT_EQ(result.exitCode, 78);  // configuration error
  // The first finding after the start line must be the missing mail server.
  EXPECT_TRUE(result.out.starts_with("Starting check...\n**** No EMail Server")) << result.out;
  // Only the prefix is checked, so the number of errors the default rule has is not pinned down.
  EXPECT_NE(result.err.find("rule Standard has "), std::string::npos) << result.err;
}

// A rule file that does not parse is named with the parser's message and
// position, by every command that works on rules, instead of "no rule".
TEST_F(CheckCommandTest, ARuleFileThatDoesNotParseIsAConfigurationError) {
  const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Brevora.xml", std::ios::binary)
      << "<Brevora>\n<Instances>\n"
      << kCleanRule << "\n</Instance>\n</Brevora>\n";
  const std::string expected = "the rule file \"" + (folder / "Brevora.xml").string() +
                               "\" does not parse: Start-end tags mismatch at line 4, column ";
  // Five commands that read rules, with and without a rule name, must all report the same parse
  // failure.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check"}, std::vector<std::string>{"check", "Clean"},
        std::vector<std::string>{"run", "Clean"}, std::vector<std::string>{"rules"},
        std::vector<std::string>{"rules", "show", "Clean"}}) {
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
    const ProgramResult result = Brevora(args);
    EXPECT_EQ(result.exitCode, 78) << result.err;
    // The message is prefixed with "brevora " and the command's first word. find() allows more
    // text after "column ".
    EXPECT_NE(result.err.find("brevora " + args[0] + ": " + expected), std::string::npos)
        << result.err;
    // A broken file must not be reported as an unknown rule.
    EXPECT_EQ(result.err.find("no rule"), std::string::npos) << result.err;
  }
}

TEST_F(CheckCommandTest, UnknownRuleAndUsageErrors) {
  WriteRuleFile(kCleanRule);
  const ProgramResult missing = Brevora({"check", "Nowhere"});
  // An unknown rule name gives exit 66 and prints nothing on standard output.
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("brevora check: no rule \"Nowhere\""), std::string::npos)
      << missing.err;

  // A second positional name and an unknown option are both grammar errors: exit 64 plus the usage
  // text.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check", "Clean", "Other"},
                                               std::vector<std::string>{"check", "--bogus"}}) {
    const ProgramResult usage = Brevora(args);
    EXPECT_EQ(usage.exitCode, 64) << args.back();
    EXPECT_NE(usage.err.find("Usage:"), std::string::npos) << usage.err;
  }
}

}  // namespace
}  // namespace brevora

// The commands that only show things leave a fresh machine as it was, and
// every command that reads rules takes the rule file it is given, with the
// exit code a missing or unreadable one deserves.

#include <unistd.h>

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

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::TempFolder;

// Joins the arguments with single spaces, to name the command in a SCOPED_TRACE.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args)
    text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Every file and folder below root, for a message.
std::string Listing(const fs::path& root) {
  // Only built when an expectation fails, since gtest evaluates a streamed message only then.
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    text += entry.path().string() + "\n";
  return text;
}

class SandboxTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // With LeftToTheProgram the program picks its own folders; these lie below home, where start-up
  // looks for home/data/Tolvane/Brevora, so a command that writes anything leaves home no longer
  // empty.
  SandboxTest() : ProgramSandbox(Folders::LeftToTheProgram) {}
  // A rule file of one rule that check finds nothing wrong with, outside
  // the folders start-up searches.
  std::string WriteRuleFile(const std::string& name, fs::perms mode) {
    // The file lies in rules, a folder of its own, so only -c, --rule-file or --manager-file can
    // lead a command to it.
    const fs::path file = rules.path() / name;
    std::ofstream(file)
        << "<Brevora><Instances><Instance name=\"Elsewhere\">"
           "<IncEMailServer>pop.example</IncEMailServer><IncEMailAccount>relay</IncEMailAccount>"
           "<IncEMailPassword>secret</IncEMailPassword>"
           "<IncEMailPort>110</IncEMailPort><IncEMailPOType>0</IncEMailPOType>"
           "<IncEMailUseSSL>false</IncEMailUseSSL>"
           "<WebServiceAddress>https://service.example/soap</WebServiceAddress>"
           "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
           "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
           "<SMTPServer>smtp.example</SMTPServer>"
           "<ResponseSenderAddress>activation@vendor.example</ResponseSenderAddress>"
           "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
           "<SupervisorAddress>supervisor@vendor.example</SupervisorAddress>"
           "<IgnoreNonActivationMessages>false</IgnoreNonActivationMessages>"
           "<ForwardOtherAddress>other@vendor.example</ForwardOtherAddress>"
           "<UseProjectFromRequest>true</UseProjectFromRequest>"
           "<UseModuleFromRequest>true</UseModuleFromRequest>"
           "<Schedules><Schedule><Schedulename>S</Schedulename>"
           "<RunDailyAt>1899-12-30 03:00:00</RunDailyAt><RunEveryXMinutes>true</RunEveryXMinutes>"
           "<RunMinutes>720</RunMinutes></Schedule></Schedules>"
           "</Instance></Instances></Brevora>";
    // The mode is set after the text is written, so perms::none gives a complete file that its
    // owner can no longer read.
    fs::permissions(file, mode);
    return file.string();
  }

  TempFolder rules;
};

TEST_F(SandboxTest, CommandsThatOnlyShowCreateNothing) {
  // Each command only reads or prints; after each one home must still be empty, so none may create
  // folders, logs or a default rule file on a fresh machine.
  const std::vector<std::vector<std::string>> commands = {
      {"paths"},
      {"rules"},
      {"rules", "--json"},
      {"rules", "show", "Standard"},
      {"rules", "get", "Standard", "SMTPPort"},
      {"rules", "get", "Standard", "SMTPPassword"},
      {"rules", "texts", "Standard", "English"},
      {"check"},
      {"check", "--json"},
      {"doctor", "--timeout", "1"},
      {"serve", "--dry-run"},
      {"spool", "list"},
      {"spool", "list", "--json"},
      {"spool", "show", "nothing"},
      {"help"},
      {"help", "rules"},
      {"help-link"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(Joined(args));
    const ProgramResult result = Brevora(args);
    // 70 is EX_SOFTWARE, an internal error; any other code, such as one for a missing rule file,
    // is allowed here.
    EXPECT_NE(result.exitCode, 70) << result.err;
    EXPECT_TRUE(fs::is_empty(home.path())) << Listing(home.path());
  }
}

TEST_F(SandboxTest, EveryCommandThatReadsRulesTakesTheRuleFile) {
  const std::string file =
      WriteRuleFile("elsewhere.xml", fs::perms::owner_read | fs::perms::owner_write);
  // -c and --rule-file are the short and the long spelling of one option; check prints only its
  // first and last line when the rule has nothing wrong.
  for (const char* option : {"-c", "--rule-file"}) {
    const ProgramResult check = Brevora({"check", option, file});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "Starting check...\nCheck done.\n");
  }
  struct Case {
    std::vector<std::string> args;
    std::string out;  // a part of the standard output
  };
  // The expected text must appear on standard output and "no rule" must not appear on the error
  // output; an empty expected text is always found, so it checks only the latter.
  const std::vector<Case> cases = {
      {{"check", "--rule-file=" + file, "Elsewhere", "--json"}, "\"rule\": \"Elsewhere\""},
      {{"rules", "-c", file}, "Elsewhere"},
      {{"rules", "show", "Elsewhere", "-c", file}, "pop.example"},
      {{"serve", "--dry-run", "-c", file}, "Elsewhere"},
      {{"spool", "list", "Elsewhere", "-c", file}, ""},
      {{"run", "--dry-run", "Elsewhere", "-c", file}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.err.find("no rule"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
  }
}

// One table per kind of trouble with the named file: the code and the one
// line that says it, on the error output; nothing on the standard output.
TEST_F(SandboxTest, AMissingOrUnreadableRuleFileHasItsOwnExitCode) {
  // Skipped as root, which reads files whatever their mode, so the locked file would be read.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  const std::string missing = (rules.path() / "missing.xml").string();
  const std::string locked = WriteRuleFile("locked.xml", fs::perms::none);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  std::vector<Case> cases;
  // Each command that reads rules gets two cases: a missing rule file gives 66 (EX_NOINPUT) and an
  // unreadable file named as manager file gives 77 (EX_NOPERM).
  for (const char* command : {"check", "doctor", "run", "upload", "send-test", "serve"}) {
    cases.push_back(
        {{command, "-c", missing, "Elsewhere"},
         66,
         std::string("brevora ") + command + ": rule file \"" + missing + "\" does not exist\n"});
    cases.push_back({{command, "--manager-file", locked, "Elsewhere"},
                     77,
                     std::string("brevora ") + command + ": manager file \"" + locked +
                         "\" may not be read: Permission denied\n"});
  }
  cases.push_back({{"spool", "list", "-c", locked},
                   77,
                   "brevora spool: rule file \"" + locked + "\" may not be read"});
  for (Case& c : cases) {
    // The loop takes the cases by reference so that the rule name can be dropped from the serve
    // cases here.
    if (c.args[0] == "serve")
      c.args.pop_back();  // serve takes no rule name
    SCOPED_TRACE(Joined(c.args));
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // rfind from position 0 can match only at the start, so the error output must begin with the
    // message.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// The rule file start-up finds, unreadable: the user may not read it (77),
// which is no parse error (78).
TEST_F(SandboxTest, AnUnreadableRuleFileWhereStartUpLooksIsNoParseError) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  // The folder where start-up looks, below home; the file is locked after it is written.
  const fs::path folder = home.path() / "data/Tolvane/Brevora";
  fs::create_directories(folder);
  std::ofstream(folder / "Brevora.xml") << "<Brevora/>";
  fs::permissions(folder / "Brevora.xml", fs::perms::none);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check"}, std::vector<std::string>{"rules"},
        std::vector<std::string>{"run", "Standard"}, std::vector<std::string>{"doctor"}}) {
    SCOPED_TRACE(Joined(args));
    const ProgramResult result = Brevora(args);
    EXPECT_EQ(result.exitCode, 77) << result.err;
    EXPECT_NE(result.err.find("\"" + (folder / "Brevora.xml").string() + "\" may not be read"),
              std::string::npos)
        << result.err;
    // A "does not parse" message would mean the unreadable file was taken for bad XML.
    EXPECT_EQ(result.err.find("does not parse"), std::string::npos) << result.err;
  }
}

TEST_F(SandboxTest, SpoolListOfAnUnknownRuleIsMissingInput) {
  // An unknown rule is missing input (66) with nothing on standard output, while the default rule
  // Standard lists with 0 even without a rule file.
  const ProgramResult result = Brevora({"spool", "list", "Nope"});
  EXPECT_EQ(result.exitCode, 66);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("brevora spool: no rule \"Nope\""), std::string::npos) << result.err;
  EXPECT_EQ(Brevora({"spool", "list", "Standard"}).exitCode, 0);
}

// The hosting server of a new rule is a placeholder: doctor does not try
// it. --skip leaves out any server; a rule with every server left out
// passes without a network.
TEST_F(SandboxTest, DoctorSkipsThePlaceholderHostingServerAndWhatItIsTold) {
  // With all three network servers skipped and ftp left out for its placeholder, doctor needs no
  // network and ends with 0, one line per server and nothing on the error output.
  const ProgramResult all =
      Brevora({"doctor", "--skip", "mailbox", "--skip", "smtp", "--skip", "service"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out,
            "mailbox  -        skipped  not tried: --skip mailbox\n"
            "smtp     -        skipped  not tried: --skip smtp\n"
            "service  -        skipped  not tried: --skip service\n"
            "ftp      -        skipped  not tried: ftp.hosting.example is the placeholder of a "
            "new rule (set FTPServer to upload the rule file)\n");
  EXPECT_EQ(all.err, "");
  const ProgramResult wrong = Brevora({"doctor", "--skip", "printer"});
  // A name that is no server is a usage error (64).
  EXPECT_EQ(wrong.exitCode, 64);
  EXPECT_NE(wrong.err.find("\"printer\" is no server to skip"), std::string::npos) << wrong.err;
}

TEST_F(SandboxTest, CheckJsonNamesFieldSeverityAndMessage) {
  const ProgramResult result = Brevora({"check", "--json"});
  // The default rule of a fresh machine has errors, so check ends with 78 (EX_CONFIG) and still
  // prints its findings as a JSON document.
  EXPECT_EQ(result.exitCode, 78);
  const nlohmann::json document = nlohmann::json::parse(result.out);
  bool smtp = false;
  for (const nlohmann::json& finding : document["findings"]) {
    const std::string message = finding["message"];
    // The messages must not carry the "**** " and "# # # " prefixes.
    EXPECT_FALSE(message.starts_with("**** ")) << message;
    EXPECT_FALSE(message.starts_with("# # # ")) << message;
    // SMTPServer must be an error whose message names the command that sets it; SupervisorAddress,
    // where present, only a warning.
    if (finding["field"] == "SMTPServer") {
      smtp = true;
      EXPECT_EQ(finding["severity"], "error");
      EXPECT_NE(message.find("brevora rules set Standard SMTPServer=HOST"), std::string::npos);
    }
    if (finding["field"] == "SupervisorAddress") {
      EXPECT_EQ(finding["severity"], "warning");
    }
  }
  EXPECT_TRUE(smtp) << result.out;
}

}  // namespace
}  // namespace brevora

// Editing a rule from the command line: "rules set", "rules get" and
// "rules texts" go through the window's form and save the rule file once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "editing/rule_field_edit.h"
#include "editing/rule_form.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::ReadWholeFile;
using test_support::RunProgram;
using test_support::ScopedEnv;
using test_support::TempFolder;

// Writes in binary with truncation, so a longer earlier file leaves no tail. The stream is a
// temporary, which is flushed and closed at the end of the full expression, before the permissions
// are set explicitly instead of left to the umask.
void WriteFile(const std::string& path, const std::string& content, fs::perms perms) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, perms);
}

// Mode 0600. Tests mask a file's permissions with perms::all and compare them against this to show
// that a save kept the owner-only mode.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
// Mode 0644. It adds group and others read, which the warning test expects to be reported as
// readable by every user.
constexpr fs::perms kEveryoneReads = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;

// One rule with a daily schedule; the passwords are given by the test.
std::string RuleFile(const std::string& passwords) {
  // The passwords fragment is spliced between the server element and the schedules, so each test
  // decides which password elements exist. Joining the first literal with a std::string yields a
  // std::string, which lets the rest concatenate.
  return "<Brevora><Instances><Instance name=\"Main\">"
         "<IncEMailServer>imap.example</IncEMailServer>" +
         passwords +
         "<Schedules><Schedule><Schedulename>Morning</Schedulename><RunMode>2</RunMode>"
         "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules>"
         "</Instance></Instances></Brevora>";
}

// The sandbox base supplies the data and store folders and the Brevora runner used unqualified
// below, so each test works in its own folders.
class RulesEditTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Each test starts from a fresh rule file that holds only an SMTP password and is mode 0600. The
  // "unchanged" and permission checks compare against this state.
  void SetUp() override {
    WriteFile(ruleFile, RuleFile("<SMTPPassword>smtp-secret</SMTPPassword>"), kOwnerOnly);
  }

  // For example, Rules("get", {"Main", "SMTPPort"}) runs "rules get Main SMTPPort --rule-file
  // <data>/rules.xml". The input text is fed to the program's standard input, which is where
  // --secret-stdin reads from.
  ProgramResult Rules(const std::string& action, std::vector<std::string> words,
                      const std::string& input = {}) {
    // The action must come first so the rule name and assignments follow it. The rule file is
    // appended last; ArgumentCases shows the option is accepted on either side.
    words.insert(words.begin(), {"rules", action});
    words.insert(words.end(), {"--rule-file", ruleFile});
    return Brevora(words, {}, input);
  }

  // Built from data, a base-class member, which is initialized before this member because bases
  // are constructed first.
  std::string ruleFile = data / "rules.xml";
};

// One value of every kind goes in as "rules show" would print it (or in a
// form the conversion knows) and comes back out as "rules show" prints it.
TEST_F(RulesEditTest, SetThenGetRoundTripsEveryKind) {
  // kind only labels a failing case; field is what "get" is asked for and printed is its expected
  // output without the newline.
  struct Case {
    const char* kind;
    std::string assignment;
    std::string field;
    std::string printed;
  };
  // Eighteen cases: some values are printed as given, others normalized. For example, "yes" comes
  // back as "true", "deutsch" as the language number, and the time as the full stored date-time.
  const Case cases[] = {
      {"text", "IncEMailServer=mail.example.org", "IncEMailServer", "mail.example.org"},
      {"empty text", "IncEMailAccount=", "IncEMailAccount", ""},
      {"text with blanks", "ResponseSenderName=The Relay Desk", "ResponseSenderName",
       "The Relay Desk"},
      {"number", "IncEMailPort=143", "IncEMailPort", "143"},
      {"number at the edge", "LocalProxyPort=0", "LocalProxyPort", "0"},
      {"boolean", "IncEMailUseSSL=false", "IncEMailUseSSL", "false"},
      {"boolean word", "MirrorAllAnswers=yes", "MirrorAllAnswers", "true"},
      {"inverted box", "IgnoreNonActivationMessages=false", "IgnoreNonActivationMessages", "false"},
      {"not dumped box", "TestmailRandomInstcodes=off", "TestmailRandomInstcodes", "false"},
      {"SSL method, any case", "SMTPSSLMethod=tls v1.2", "SMTPSSLMethod", "TLS v1.2"},
      {"TLS mode", "SMTPTLS=Require TLS", "SMTPTLS", "Require TLS"},
      {"empty TLS mode", "IncEMailTLS=", "IncEMailTLS", ""},
      {"mailbox type word", "IncEMailPOType=POP3", "IncEMailPOType", "0"},
      {"language name", "DefaultLanguage=deutsch", "DefaultLanguage", "10000"},
      // The memo's lines are stored as the window stores them, each ended by ";".
      {"address list", "ResponseBCCAddresses=a@example.com;b@example.com", "ResponseBCCAddresses",
       "a@example.com;b@example.com;"},
      {"time of day", "RunDailyAt=06:45", "RunDailyAt", "1899-12-30 06:45:00"},
      {"schedule box", "RunEveryXMinutes=true", "RunEveryXMinutes", "true"},
      {"schedule number", "RunMinutes=15", "RunMinutes", "15"},
  };
  // All assignments go into one "set" call after the rule name, so a single save must carry every
  // value; each one is then read back on its own.
  std::vector<std::string> assignments{"Main"};
  for (const Case& c : cases)
    assignments.push_back(c.assignment);
  const ProgramResult set = Rules("set", assignments);
  ASSERT_EQ(set.exitCode, 0) << set.err;
  // Exactly one "Written:" line and an empty error stream show that the eighteen values were saved
  // together.
  EXPECT_EQ(set.out, "Written: " + ruleFile + "\n");
  EXPECT_EQ(set.err, "");

  for (const Case& c : cases) {
    const ProgramResult get = Rules("get", {"Main", c.field});
    EXPECT_EQ(get.exitCode, 0) << c.kind << ": " << get.err;
    // get.out ends with a newline, so the value must be the whole output line.
    EXPECT_EQ(get.out, c.printed + "\n") << c.kind;
  }
  // The password went in although it is never printed; the rule stays 0600.
  // (A secret comes on the input, never on the command line.)
  const ProgramResult password =
      Rules("set", {"Main", "--secret-stdin", "IncEMailPassword"}, "p w;d\n");
  ASSERT_EQ(password.exitCode, 0) << password.err;
  EXPECT_NE(ReadWholeFile(ruleFile).find("<IncEMailPassword>p w;d</IncEMailPassword>"),
            std::string::npos);
  // Masking with perms::all drops the non-permission bits, so the file must still be exactly 0600
  // after the save.
  EXPECT_EQ(fs::status(ruleFile).permissions() & fs::perms::all, kOwnerOnly);

  // The same values again change nothing: the file is not written.
  const ProgramResult again = Rules("set", {"Main", "IncEMailPort=143", "RunDailyAt=06:45"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "Unchanged: " + ruleFile + "\n");
}

// Every refusal names the field and why; one refused value keeps all the
// others out too, and the file is not touched.
TEST_F(RulesEditTest, RefusedValuesNameTheFieldAndChangeNothing) {
  // Snapshot of the file; every refused run below must leave it byte for byte as it is.
  const std::string before = ReadWholeFile(ruleFile);
  struct Case {
    std::string assignment;
    std::string message;
  };
  // Some messages are only the start of the text, such as the list after "is none of:", because
  // the check below compares only the beginning of the error stream.
  const Case cases[] = {
      {"IncEMailPort=70000", "IncEMailPort: \"70000\" is outside 1 to 65535"},
      {"SMTPPort=0", "SMTPPort: \"0\" is outside 1 to 65535"},
      {"LocalProxyPort=-1", "LocalProxyPort: \"-1\" is outside 0 to 65535"},
      {"InformIntervall=-3", "InformIntervall: \"-3\" is outside 0 to 2147483647"},
      {"IncEMailPort=99999999999", "IncEMailPort: \"99999999999\" is not a whole number"},
      {"SMTPPort=25x", "SMTPPort: \"25x\" is not a whole number"},
      {"IncEMailUseSSL=maybe", "IncEMailUseSSL: \"maybe\" is not a boolean"},
      {"SMTPSSLMethod=TLS v9", "SMTPSSLMethod: \"TLS v9\" is none of: SSL v2,"},
      {"IncEMailTLS=STARTTLS", "IncEMailTLS: \"STARTTLS\" is none of: No TLS Support,"},
      {"IncEMailPOType=2", "IncEMailPOType: \"2\" is no mailbox type (0 or POP3, 1 or IMAP)"},
      {"DefaultLanguage=Klingon", "DefaultLanguage: \"Klingon\" is no language of the rule"},
      {"DefaultLanguage=12345", "DefaultLanguage: \"12345\" is no language of the rule"},
      {"RunDailyAt=25:00", "RunDailyAt: \"25:00\" is not a time of day"},
      {"InstanceName=Other", "InstanceName: no control of the editor changes this field"},
      {"Configfile=/tmp/x.xml", "Configfile: no control of the editor changes this field"},
      {"CCAddresses=a@example.com", "CCAddresses: no control of the editor changes this field"},
      {"LastInformMail=2026-01-01", "LastInformMail: no control of the editor changes this"},
      {"RunMode=1", "RunMode: no control of the editor changes this field"},
      {"Bogus=1", "Bogus: no such field (\"brevora rules show NAME\" lists them)"},
      // What "check" calls an error is refused before it reaches the file.
      {"ResponseSenderAddress=notanaddress",
       "ResponseSenderAddress: \"notanaddress\" is not a mail address"},
      {"ForwardErroneousAddress=a.@b.example",
       "ForwardErroneousAddress: \"a.@b.example\" is not a mail address"},
      {"SupervisorAddress=a@b.example;nobody",
       "SupervisorAddress: \"nobody\" is not a mail address"},
      {"InternalSenderAddress=a@b.example, c@d.example",
       "InternalSenderAddress: \"a@b.example, c@d.example\" is more than one mail address"},
      {"WebServiceAddress=not a url",
       "WebServiceAddress: \"not a url\" is not a web address (https://host/path)"},
      {"IncEMailServer=twice", "IncEMailServer: given more than once"},
  };
  // Each run pairs the valid IncEMailServer=changed with the refused assignment, so the untouched
  // file proves the valid value was held back too. In the last case this pairing is what makes
  // IncEMailServer appear twice.
  for (const Case& c : cases) {
    const ProgramResult result = Rules("set", {"Main", "IncEMailServer=changed", c.assignment});
    // 65 is the exit code for a refused value, unlike 64 for malformed words and 66 for a missing
    // rule or file seen in other tests.
    EXPECT_EQ(result.exitCode, 65) << c.assignment << "\n" << result.err;
    // rfind with position 0 is a starts-with test: the error stream must begin with this case's
    // message.
    EXPECT_EQ(result.err.rfind("brevora rules set: " + c.message, 0), 0u) << c.assignment << "\n"
                                                                          << result.err;
    EXPECT_TRUE(result.err.ends_with("brevora rules set: nothing was changed\n")) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // All refusals of one line are reported, not just the first.
  const ProgramResult several = Rules("set", {"Main", "IncEMailPort=0", "SMTPPort=0"});
  EXPECT_NE(several.err.find("IncEMailPort: "), std::string::npos);
  EXPECT_NE(several.err.find("SMTPPort: "), std::string::npos);
  EXPECT_EQ(ReadWholeFile(ruleFile), before);
  // No backup file beside the rule file shows that no refused run got as far as starting a save.
  EXPECT_FALSE(fs::exists(ruleFile + ".bak"));
}

TEST_F(RulesEditTest, GetPrintsWhatShowPrintsAndNeverAPassword) {
  const ProgramResult shown = Rules("show", {"Main"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  for (const char* field : {"IncEMailServer", "IncEMailPort", "SMTPUseSSL", "LastInformMail"}) {
    const ProgramResult get = Rules("get", {"Main", field});
    ASSERT_EQ(get.exitCode, 0) << field << get.err;
    // show prints "FIELD = VALUE" lines; since get.out includes its newline, the match also
    // requires the value to end its line in show's output.
    EXPECT_NE(shown.out.find(" = " + get.out), std::string::npos) << field << ": " << get.out;
  }
  const ProgramResult schedule = Rules("get", {"Main", "RunDailyAt"});
  // The schedule time written by RuleFile comes back in the same stored form, date part included.
  EXPECT_EQ(schedule.out, "1899-12-30 08:00:00\n");

  const ProgramResult password = Rules("get", {"Main", "SMTPPassword"});
  // Whether one is set, never the value.
  EXPECT_EQ(password.exitCode, 0) << password.err;
  // SetUp stored an SMTP password, so get reports only that one is set.
  EXPECT_EQ(password.out, "set (passwords are never printed)\n");
  EXPECT_EQ(password.err, "");
  // SetUp's file has no mailbox password element, which reads as "not set".
  EXPECT_EQ(Rules("get", {"Main", "IncEMailPassword"}).out, "not set\n");
  const ProgramResult unknown = Rules("get", {"Main", "Nope"});
  // An unknown field is a refused value (65), while an unknown rule below is 66.
  EXPECT_EQ(unknown.exitCode, 65);
  EXPECT_NE(unknown.err.find("Nope: no such field"), std::string::npos);
  EXPECT_EQ(Rules("get", {"Other", "IncEMailServer"}).exitCode, 66);
}

// Secrets never come on the command line (the shell's history, the process list): they come
// on the input, one line per --secret-stdin field, or from where FIELDFrom names; "get" says
// which, never the value.
TEST_F(RulesEditTest, SecretsComeOnTheInputOrFromWhereTheRuleSays) {
  const std::string before = ReadWholeFile(ruleFile);
  // Every secret field given as FIELD=VALUE is refused, with the valid server change held back
  // too.
  for (const char* assignment :
       {"SMTPPassword=hunter2", "IncEMailOAuthClientSecret=hunter2", "HostingPassword=hunter2"}) {
    const ProgramResult refused = Rules("set", {"Main", "IncEMailServer=changed", assignment});
    EXPECT_EQ(refused.exitCode, 65) << assignment;
    EXPECT_NE(refused.err.find("a secret is not taken from the command line"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--secret-stdin"), std::string::npos) << refused.err;
    // The refusal must not echo the secret it was handed.
    EXPECT_EQ(refused.err.find("hunter2"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(ReadWholeFile(ruleFile), before);

  // The input lines go to the --secret-stdin fields in order: the first to SMTPPassword, the
  // second to HostingPassword. Both spellings of the option are accepted. The first line ends with
  // a carriage return and line feed, and the search below shows neither is stored.
  const ProgramResult set =
      Rules("set",
            {"Main", "--secret-stdin", "SMTPPassword", "--secret-stdin=HostingPassword",
             "IncEMailPasswordFrom=credential: mailbox"},
            "new-smtp-secret\r\nnew hosting secret\n");
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const std::string file = ReadWholeFile(ruleFile);
  EXPECT_NE(file.find("<SMTPPassword>new-smtp-secret</SMTPPassword>"), std::string::npos) << file;
  EXPECT_NE(file.find("<HostingPassword>new hosting secret</HostingPassword>"), std::string::npos);
  EXPECT_EQ(fs::status(ruleFile).permissions() & fs::perms::all, kOwnerOnly);

  struct Case {
    const char* field;
    const char* printed;
  };
  // The three states get can report: a stored secret, a secret taken from the source its From
  // field names, and no secret at all.
  for (const Case& c : {Case{"SMTPPassword", "set (passwords are never printed)"},
                        Case{"IncEMailPassword", "from credential (IncEMailPasswordFrom)"},
                        Case{"SMTPOAuthClientSecret", "not set"}}) {
    const ProgramResult get = Rules("get", {"Main", c.field});
    EXPECT_EQ(get.out, std::string(c.printed) + "\n") << c.field << get.err;
  }
  const ProgramResult shown = Rules("show", {"Main"});
  // show must not reveal the new secret either.
  EXPECT_EQ(shown.out.find("new-smtp-secret"), std::string::npos);

  struct Refusal {
    std::vector<std::string> words;
    std::string input;
    std::string message;
  };
  // Refused cases: empty input gives no line for the field, a field that is no secret takes no
  // input, and a secret given both as an assignment and on the input counts twice.
  const Refusal refusals[] = {
      {{"Main", "--secret-stdin", "SMTPPassword"}, "", "SMTPPassword: no secret came on the input"},
      {{"Main", "--secret-stdin", "SMTPServer"},
       "x\n",
       "SMTPServer: --secret-stdin takes a secret"},
      {{"Main", "SMTPPassword=", "--secret-stdin", "SMTPPassword"},
       "x\n",
       "SMTPPassword: given more than once"},
  };
  for (const Refusal& r : refusals) {
    const ProgramResult result = Rules("set", r.words, r.input);
    EXPECT_EQ(result.exitCode, 65) << r.message;
    EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
  }
  // --secret-stdin belongs to "set" only; with "show" it is a usage error, 64.
  EXPECT_EQ(Rules("show", {"Main", "--secret-stdin", "SMTPPassword"}).exitCode, 64);
}

TEST_F(RulesEditTest, TextsShowAndSetOneKind) {
  const ProgramResult shown = Rules("texts", {"Main", "English"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // The listing must begin with a heading naming the language's number and name, followed at once
  // by the Success text.
  EXPECT_EQ(shown.out.rfind("Response texts of language 20000 (English) of rule \"Main\":\n"
                            "== Success\nSubject: Your Unlock Key for $$project\nBody:\n",
                            0),
            0u)
      << shown.out;
  for (const char* kind : {"\n== DeniedOrLocked\n", "\n== NotInList\n", "\n== GeneralError\n"})
    EXPECT_NE(shown.out.find(kind), std::string::npos) << kind;

  // "$$keys" is filled in the success texts only: a serial here.
  WriteFile(data / "body.txt", "Dear $$name,\nyour serial: $$serial\n", kOwnerOnly);
  // The language is given by number and the kind in lower case. The later listing by the name
  // Deutsch shows the new texts, so the number, the name and either case of the kind all reach the
  // same place.
  const ProgramResult set = Rules("texts", {"Main", "10000", "--set", "notinlist", "--subject",
                                            "Nicht gefunden", "--body-file", data / "body.txt"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, "Written: " + ruleFile + "\n");
  // The rule file keeps the line break as "\n"; the one at the file's end is gone.
  EXPECT_NE(ReadWholeFile(ruleFile).find("Dear $$name,\\nyour serial: $$serial</EMailNotInList>"),
            std::string::npos);

  const ProgramResult german = Rules("texts", {"Main", "Deutsch"});
  EXPECT_NE(german.out.find("== NotInList\nSubject: Nicht gefunden\nBody:\n"
                            "Dear $$name,\nyour serial: $$serial\n== GeneralError\n"),
            std::string::npos)
      << german.out;
  // English kept its texts.
  EXPECT_EQ(Rules("texts", {"Main", "20000"}).out, shown.out);

  const ProgramResult subjectOnly =
      Rules("texts", {"Main", "English", "--set", "Success", "--subject", "Your key"});
  EXPECT_EQ(subjectOnly.exitCode, 0) << subjectOnly.err;
  EXPECT_NE(Rules("texts", {"Main", "English"})
                .out.find("== Success\nSubject: Your key\nBody:\n"
                          "Find below the Unlock Key"),
            std::string::npos);

  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string err;
  };
  // Exit codes: 65 for a bad value such as a language or placeholder, 66 for a missing rule or an
  // unreadable body file, and 64 for malformed words. Passing the data folder itself as the body
  // file must also fail to read.
  const Case cases[] = {
      // A language is a value, as in "rules set": 65.
      {{"Main", "Klingon"}, 65, "brevora rules texts: the rule has no language \"Klingon\""},
      {{"Main", "English", "--set", "NotInList", "--subject", "Keys: $$keys"},
       65,
       "brevora rules texts: the placeholder $$keys is not filled in"},
      {{"Main", "English", "--set", "Success", "--subject", "For $$Project"},
       65,
       "brevora rules texts: the placeholder $$Project is not filled in"},
      {{"Nope", "English"}, 66, "brevora rules texts: no rule \"Nope\""},
      {{"Main", "English", "--set", "Praise", "--subject", "x"},
       64,
       "brevora rules texts: no text kind \"Praise\""},
      {{"Main", "English", "--set", "Success", "--body-file", data / "missing.txt"},
       66,
       "brevora rules texts: cannot read \"" + data / "missing.txt" + "\"; nothing was changed"},
      {{"Main", "English", "--set", "Success", "--body-file", data.str()},
       66,
       "brevora rules texts: cannot read"},
      {{"Main", "English", "--set", "Success"}, 64, "brevora rules: --set KIND needs --subject"},
      {{"Main", "English", "--subject", "x"}, 64, "brevora rules: --subject and --body-file need"},
  };
  const std::string before = ReadWholeFile(ruleFile);
  for (const Case& c : cases) {
    const ProgramResult result = Rules("texts", c.words);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.words[1] << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
  }
  // None of the failing runs above may have written the file.
  EXPECT_EQ(ReadWholeFile(ruleFile), before);
}

// A rule file others can read is reported on every load while it holds a
// real password, by every command; the hosting placeholder is no password.
TEST_F(RulesEditTest, ReadableRuleFileWithPasswordsIsReported) {
  struct Case {
    const char* name;
    std::string passwords;
    fs::perms perms;
    bool warned;
  };
  const Case cases[] = {
      {"owner only", "<IncEMailPassword>secret</IncEMailPassword>", kOwnerOnly, false},
      {"readable, mailbox password", "<IncEMailPassword>secret</IncEMailPassword>", kEveryoneReads,
       true},
      {"group readable, hosting password", "<HostingPassword>real-one</HostingPassword>",
       kOwnerOnly | fs::perms::group_read, true},
      {"readable, no password", "<HostingPassword>hp1234567</HostingPassword>", kEveryoneReads,
       false},
  };
  // The commands in this test pass no --rule-file, and the expected warnings name this file, so it
  // is the one they load from the data folder.
  const std::string file = data / "Tolvane/Brevora/Brevora.xml";
  fs::create_directories(data / "Tolvane/Brevora");
  for (const Case& c : cases) {
    WriteFile(file, RuleFile(c.passwords), c.perms);
    const ProgramResult rules = Brevora({"rules"});
    const ProgramResult check = Brevora({"check", "Main"});
    // The listing and "check" must agree for each case, since the warning is expected on every
    // load.
    for (const ProgramResult* result : {&rules, &check}) {
      const bool warned =
          result->err.find("Configfile " + file + " holds passwords and can be read by") !=
          std::string::npos;
      EXPECT_EQ(warned, c.warned) << c.name << "\n" << result->err;
      if (c.warned) {
        // A warning must also print the chmod command with the quoted path.
        EXPECT_NE(result->err.find("chmod 600 \"" + file + "\""), std::string::npos);
      }
    }
  }
  // A save keeps the permissions the operator gave the file, and so the
  // warning stays until they change.
  WriteFile(file, RuleFile("<SMTPPassword>secret</SMTPPassword>"), kEveryoneReads);
  const ProgramResult set = Brevora({"rules", "set", "Main", "IncEMailPort=995"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  // The edit succeeds but the warning reports mode 0644, so the save did not change the file's
  // mode.
  EXPECT_NE(set.err.find("can be read by every user (mode 0644)"), std::string::npos) << set.err;
  EXPECT_NE(Brevora({"rules"}).err.find("(mode 0644)"), std::string::npos);
  fs::permissions(file, kOwnerOnly);
  // After the operator's chmod to 0600, the listing prints nothing at all on the error stream.
  EXPECT_EQ(Brevora({"rules"}).err, "");
}

// The command line's words for the edits: accepted forms, mistakes and
// their exit codes, and help that touches no file.
TEST_F(RulesEditTest, ArgumentCases) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the start of the error stream
  };
  const std::string rf = "--rule-file=" + ruleFile;
  // The first three cases show that --rule-file works after the words or before the action, and
  // that a field name matches regardless of case. The second sets 588, the last successful value.
  const Case cases[] = {
      {{"rules", "set", "Main", "SMTPPort=587", rf}, 0, ""},
      {{"rules", "--rule-file", ruleFile, "set", "Main", "SMTPPort=588"}, 0, ""},
      {{"rules", "get", "Main", "smtpport", rf}, 0, ""},
      {{"rules", "set", "Main", rf}, 64, "brevora rules: FIELD=VALUE is required\n"},
      {{"rules", "set", "Main", "SMTPPort", rf},
       64,
       "brevora rules: \"SMTPPort\" is not FIELD=VALUE"},
      {{"rules", "set", "Main", "=5", rf}, 64, "brevora rules: \"=5\" is not FIELD=VALUE"},
      {{"rules", "get", "Main", rf}, 64, "brevora rules: FIELD is required"},
      {{"rules", "get", "Main", "A", "B", rf}, 64, "brevora rules: unexpected argument \"B\""},
      {{"rules", "texts", "Main", rf}, 64, "brevora rules: LANGUAGE is required"},
      {{"rules", "show", "Main", "--set", "Success", rf}, 64, "brevora rules: "},
      {{"rules", "set", "Nope", "SMTPPort=1", rf}, 66, "brevora rules set: no rule \"Nope\""},
      {{"rules", "set", "Main", "SMTPPort=1", "--rule-file", data / "none.xml"},
       66,
       "brevora rules: rule file \"" + data / "none.xml" + "\" does not exist\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Brevora(c.args);
    // Printing the command and action words labels the failing case.
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1] << " " << c.args[2] << "\n" << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
  }
  // 588 is still there, so none of the later failing cases changed the file.
  EXPECT_EQ(Rules("get", {"Main", "SMTPPort"}).out, "588\n");

  // On a fresh machine the rule "Standard" is in no file yet: nothing is written.
  const ProgramResult fresh = Brevora({"rules", "set", "Standard", "SMTPPort=25"});
  EXPECT_EQ(fresh.exitCode, 66);
  EXPECT_NE(fresh.err.find("is in no rule file yet; \"brevora rules init\" writes it"),
            std::string::npos)
      << fresh.err;
  // The refusal must not have created the default rule file.
  EXPECT_FALSE(fs::exists(data / "Tolvane/Brevora/Brevora.xml"));

  // Help: on stdout, exit 0, and neither the settings nor any rule file appear.
  TempFolder untouched;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"rules", "set", "--help"},
                                               std::vector<std::string>{"rules", "texts", "--help"},
                                               std::vector<std::string>{"help", "rules"}}) {
    // Help runs with the registry and data folders pointed into an empty temporary folder, so the
    // emptiness check afterwards shows no folder or file was created.
    const ProgramResult help = RunProgram(CliProgram(), args,
                                          {{"BREVORA_REGISTRY_DIR", untouched / "store"},
                                           {"BREVORA_COMMON_DATA_DIR", untouched / "data"}});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("brevora rules set NAME FIELD=VALUE..."), std::string::npos);
    EXPECT_NE(help.out.find("--set KIND [--subject TEXT] [--body-file FILE]"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_empty(untouched.path()));
}

// The window and the command line make the same file of the same edit: the
// window loads the rule into its form at "Edit", the operator changes the
// controls, "Save" stores the form and saves the rule files.
TEST_F(RulesEditTest, WindowAndCommandLineWriteTheSameFile) {
  const std::string windowFile = data / "window.xml";
  WriteFile(windowFile, ReadWholeFile(ruleFile), kOwnerOnly);
  // Points BREVORA_REGISTRY_DIR at the sandbox store for the window code that runs in this process
  // below, and keeps it set while registry is in scope.
  ScopedEnv registry("BREVORA_REGISTRY_DIR", store.str().c_str());

  // Loading puts "today" and "the next full hour" into the form's unused
  // schedule pickers; an edit across an hour's end is tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The hour at the start; if it has changed by the time both saves are done, the form's default
    // pickers may differ and the attempt is repeated.
    const TDateTime startHour = DatePart(NowDateTime()) + NextFullHour(NowDateTime());
    {
      // The window path: a startup search on the copied file finds the rule, the form is loaded
      // and changed, then stored and saved. The block ends these objects' lifetime before the
      // command-line run.
      TInstanceMgrs mgrs;
      TInstances insts;
      StartupSearchOptions options;
      options.ruleFile = windowFile;
      options.commonDataFolder = data.str();
      RunStartupSearch(mgrs, insts, options);
      TInstance* rule = insts.FindInstanceByComboname("Main");
      ASSERT_NE(rule, nullptr);
      RuleFormContext context;
      context.now = NowDateTime();
      RuleForm form = LoadRuleForm(*rule, context);
      form.texts["EditIncEMailServer"] = "mail.example.net";
      form.numbers["JvSpinEditIncEMailPort"] = 995;
      // 0 is the POP3 mailbox type, the same value the command line sets with IncEMailPOType=0.
      form.poType = 0;
      // Checking the forward box is the same edit as IgnoreNonActivationMessages=false, the
      // inverted box of the first test.
      form.checks["CheckBoxForwardNonActivationMessages"] = true;
      // The choice is looked up by its word; the command line gives the same word in lower case.
      form.choices["ComboBoxSMTPTLS"] = ChoiceForWord(TlsModeItems(), "Explicit TLS");
      // The memo separates addresses with line breaks, where the command line uses semicolons;
      // both must store the same list.
      form.texts["MemoMirrorAddresses"] = "a@example.com\nb@example.com";
      form.runDailyAt = EncodeTime(7, 15, 0, 0);
      StoreRuleForm(form, *rule);
      ASSERT_TRUE(insts.SaveToXML(mgrs));
    }
    const ProgramResult cli = Rules(
        "set", {"Main", "IncEMailServer=mail.example.net", "IncEMailPort=995", "IncEMailPOType=0",
                "IgnoreNonActivationMessages=false", "SMTPTLS=explicit tls",
                "ResponseBCCAddresses=a@example.com;b@example.com", "RunDailyAt=07:15"});
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    // If the hour changed during this attempt, the files may differ only in the pickers, so the
    // comparison is skipped and the attempt repeated.
    if (DatePart(NowDateTime()) + NextFullHour(NowDateTime()) != startHour)
      continue;
    // Byte-for-byte equality is what shows that the window and the command line make the same
    // file.
    EXPECT_EQ(ReadWholeFile(ruleFile), ReadWholeFile(windowFile));
    EXPECT_NE(ReadWholeFile(ruleFile).find("<IncEMailServer>mail.example.net</IncEMailServer>"),
              std::string::npos);
    return;
  }
  // Reached only when both attempts crossed the end of an hour.
  FAIL() << "two attempts crossed the end of an hour";
}

}  // namespace
}  // namespace brevora

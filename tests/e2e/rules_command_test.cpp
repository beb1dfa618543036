/*
 * Runs the rules command of the built program in a sandbox with its own settings store and data
 * folder, and checks its exact text and JSON output, its error messages and its exit codes.
 * WriteFile and RuleFile build rule files of the given rule names, each rule holding three
 * passwords and one schedule, and WriteThreeManagers ties three such files to one manager file.
 * The tests list rules with and without a manager file, show one rule with and without its
 * language texts, name a rule file on the command line, feed in mistakes and write the default
 * rule file with init.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;

// Readable by the owner only, as the program writes rule files: one that
// others can read while it holds passwords is reported on every load.
void WriteFile(const std::string& path, const std::string& content) {
  // binary and trunc write the text unchanged over any earlier content; the mode is set once the
  // file is written.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Every rule gets the same content and differs only by name; RunDailyAt carries the day
// 1899-12-30, which show must leave out.
std::string RuleFile(const std::vector<std::string>& names) {
  std::string text = "<Brevora><Instances>";
  for (const std::string& name : names)
    text += "<Instance name=\"" + name +
            "\"><IncEMailServer>imap.example</IncEMailServer>"
            "<IncEMailPassword>mailbox-secret</IncEMailPassword>"
            "<SMTPPassword>smtp-secret</SMTPPassword>"
            "<HostingPassword>hosting-secret</HostingPassword>"
            "<Schedules><Schedule><Schedulename>Morning</Schedulename>"
            "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules>"
            "</Instance>";
  return text + "</Instances></Brevora>";
}

// The command line with a settings store and a common data folder of its own.
class RulesCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Ends in a slash, so file names are appended with plain string +.
  std::string ConfigFolder() const { return data / "Tolvane/Brevora/"; }

  // Three managers, each with its own rule file in the configuration folder.
  void WriteThreeManagers(const std::string& managerFile) {
    // The rule files are written before the manager file that names them. Shop's path holds a
    // space and is given in quotes; Club's one rule is within its limit of 1.
    fs::create_directories(ConfigFolder());
    WriteFile(ConfigFolder() + "web.xml", RuleFile({"Main", "Extra"}));
    WriteFile(ConfigFolder() + "club.xml", RuleFile({"Standard"}));
    WriteFile(ConfigFolder() + "shop rules.xml", RuleFile({"Main"}));
    WriteFile(managerFile,
              "<BrevoraManager><InstanceMgrs>"
              "<InstanceMgr name=\"Web\"><Configfile>" +
                  ConfigFolder() +
                  "web.xml</Configfile></InstanceMgr>"
                  "<InstanceMgr name=\"Club\"><Configfile>" +
                  ConfigFolder() +
                  "club.xml</Configfile><LimitNoOfInstances>1</LimitNoOfInstances></InstanceMgr>"
                  "<InstanceMgr name=\"Shop\"><Configfile>\"" +
                  ConfigFolder() +
                  "shop rules.xml\"</Configfile></InstanceMgr>"
                  "</InstanceMgrs></BrevoraManager>");
  }
};

TEST_F(RulesCommandTest, FreshMachineListsTheStandardRule) {
  // The default rule is shown, but it is in no file yet: missing input (66).
  const ProgramResult result = Brevora({"rules"});
  // The listing is printed, yet the code is 66 (EX_NOINPUT), since the default rule is in no file.
  ASSERT_EQ(result.exitCode, 66) << result.err;
  EXPECT_EQ(result.out,
            "Manager file: none\n"
            "Rule file:    " +
                ConfigFolder() +
                "Brevora.xml\n"
                "\n"
                "  RULE      RULE FILE        MANAGER\n"
                "* Standard  (not saved yet)  (default)\n"
                "\n"
                "* the active rule\n");
  // Why nothing was loaded, even with logging switched off.
  EXPECT_NE(result.err.find("brevora rules: Configfile " + ConfigFolder() +
                            "Brevora.xml does not seem to exist. Config will be ignored.\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("brevora rules: there is no rule file yet (looked for \"" +
                            ConfigFolder() + "Brevora.xml\"); \"brevora rules init\" writes one\n"),
            std::string::npos)
      << result.err;
  // Only the two lines that name the missing file may appear, not the general failure line.
  EXPECT_EQ(result.err.find("Loading of configfiles failed."), std::string::npos) << result.err;
  // Listing creates nothing, not even the configuration folder.
  EXPECT_FALSE(fs::exists(ConfigFolder()));
}

TEST_F(RulesCommandTest, ManagerFileOfThreeManagers) {
  const std::string managerFile = ConfigFolder() + "BrevoraManager.xml";
  WriteThreeManagers(managerFile);
  // The manager file lies where start-up looks, so naming it with either option spelling, or not
  // at all, must give the same listing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rules"},
        std::vector<std::string>{"rules", "--manager-file", managerFile},
        std::vector<std::string>{"rules", "--manager-file=" + managerFile}}) {
    const ProgramResult result = Brevora(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string web = ConfigFolder() + "web.xml";
    const std::string club = ConfigFolder() + "club.xml";
    const std::string shop = ConfigFolder() + "shop rules.xml";
    // Builds a row as the program lays it out: the mark, the name padded to 19 and the file padded
    // to the longest path, that of shop. Example: "Web-->Main (1)" has 14 characters and gets 5
    // spaces; "Club-->Standard (2)" has 19 and gets none.
    auto row = [&](const char* mark, const std::string& name, const std::string& file,
                   const char* mgr) {
      return std::string(mark) + " " + name + std::string(19 - name.size(), ' ') + "  " + file +
             std::string(shop.size() - file.size(), ' ') + "  " + mgr + "\n";
    };
    // Each rule is shown as its manager, "-->", the rule and the manager's number in brackets;
    // only the first rule of the first manager is marked active.
    EXPECT_EQ(result.out,
              "Manager file: " + managerFile + "\n\n" + row(" ", "RULE", "RULE FILE", "MANAGER") +
                  row("*", "Web-->Main (1)", web, "Web (1)") +
                  row(" ", "Web-->Extra (1)", web, "Web (1)") +
                  row(" ", "Club-->Standard (2)", club, "Club (2)") +
                  row(" ", "Shop-->Main (3)", shop, "Shop (3)") + "\n* the active rule\n");
  }
}

TEST_F(RulesCommandTest, ShowPrintsTheDumpWithoutPasswords) {
  // This manager file lies outside the configuration folder, so it has to be named with
  // --manager-file.
  WriteThreeManagers(data / "managers.xml");
  const ProgramResult result =
      Brevora({"rules", "show", "Shop-->Main (3)", "--manager-file", data / "managers.xml"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string& out = result.out;
  // The dump must begin with the header and these fields; IncEMailPort shows 993 although the rule
  // file does not set it.
  EXPECT_EQ(out.rfind("Content of Instance \"Shop-->Main (3)\"\n"
                      "  IncEMailServer                       = imap.example\n"
                      "  IncEMailAccount                      = \n"
                      "  IncEMailPort                         = 993\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\nSchedules:\nContent of Schedule 0:\n  Schedulename     = Morning\n"
                     "  RunMode          = 2\n"),
            std::string::npos)
      << out;
  // Times of day without the day, a date never set as "never".
  EXPECT_NE(out.find("\n  RunAtDate        = never\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("1899-12-30"), std::string::npos) << out;
  // The languages by name, German first (the default texts, in number order);
  // their texts only with --languages.
  EXPECT_NE(out.find("\nResponse languages: Deutsch (10000), English (20000), "), std::string::npos)
      << out;
  EXPECT_EQ(out.find("EMailSubjectSuccess"), std::string::npos) << out;
  // Both dumps end with two spaces and 65 dashes.
  const std::string closing = "  " + std::string(65, '-') + "\n";
  EXPECT_EQ(out.substr(out.size() - closing.size()), closing);

  const ProgramResult withTexts = Brevora(
      {"rules", "show", "Shop-->Main (3)", "--languages", "--manager-file", data / "managers.xml"});
  ASSERT_EQ(withTexts.exitCode, 0) << withTexts.err;
  const std::string& texts = withTexts.out;
  EXPECT_NE(texts.find(
                "\nResponse language Deutsch (10000):\n"
                "  EMailSubjectSuccess        = Ihr Freischaltschl\u00fcssel f\u00fcr $$project\n"),
            std::string::npos)
      << texts;
  EXPECT_NE(texts.find("\nResponse language English (20000):\n"
                       "  EMailSubjectSuccess        = Your Unlock Key for $$project\n"),
            std::string::npos);
  // Counts the headers of the language texts; each search starts one past the last match.
  size_t languages = 0;
  for (size_t at = texts.find("\nResponse language "); at != std::string::npos;
       at = texts.find("\nResponse language ", at + 1))
    ++languages;
  // With --languages every one of the 23 response languages gets its texts.
  EXPECT_EQ(languages, 23u);
  EXPECT_EQ(texts.substr(texts.size() - closing.size()), closing);
  // Neither dump may hold a password value, a field whose name includes Password or
  // TestmailRandomInstcodes.
  for (const std::string* shown : {&out, &texts}) {
    for (const char* secret : {"secret", "Password", "TestmailRandomInstcodes"})
      EXPECT_EQ(shown->find(secret), std::string::npos) << secret;
  }
  // --languages belongs to "show" alone.
  EXPECT_EQ(Brevora({"rules", "--languages"}).exitCode, 64);
}

// The JSON documents name their fields as the text does and hold the same
// values; the passwords stay out of them as well.
TEST_F(RulesCommandTest, JsonDocumentsOfTheListAndOfOneRule) {
  const std::string managerFile = ConfigFolder() + "BrevoraManager.xml";
  WriteThreeManagers(managerFile);
  const ProgramResult listed = Brevora({"rules", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const nlohmann::json list = nlohmann::json::parse(listed.out);
  EXPECT_EQ(list["manager_file"], managerFile);
  // With a manager file the list has no rule_file key of its own; each rule names its file.
  EXPECT_FALSE(list.contains("rule_file"));
  ASSERT_EQ(list["rules"].size(), 4u) << listed.out;
  // The rules keep the order of the text listing, and only the first is active.
  EXPECT_EQ(list["rules"][0], nlohmann::json({{"rule", "Web-->Main (1)"},
                                              {"rule_file", ConfigFolder() + "web.xml"},
                                              {"manager", "Web (1)"},
                                              {"active", true}}));
  EXPECT_EQ(list["rules"][3]["rule"], "Shop-->Main (3)");
  EXPECT_EQ(list["rules"][3]["active"], false);

  // No option here: the manager file in the configuration folder is found as start-up looks.
  const ProgramResult shown = Brevora({"rules", "show", "Shop-->Main (3)", "--json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const nlohmann::json rule = nlohmann::json::parse(shown.out);
  EXPECT_EQ(rule["rule"], "Shop-->Main (3)");
  EXPECT_EQ(rule["fields"]["IncEMailServer"], "imap.example");
  // The port is a string among the fields, while RunMode and Language are numbers.
  EXPECT_EQ(rule["fields"]["IncEMailPort"], "993");
  EXPECT_EQ(rule["fields"]["IncEMailAccount"], "");
  EXPECT_EQ(rule["schedules"][0]["Schedulename"], "Morning");
  EXPECT_EQ(rule["schedules"][0]["RunMode"], 2);
  EXPECT_EQ(rule["response_languages"][1]["Language"], 20000);
  EXPECT_EQ(rule["response_languages"][1]["name"], "English");
  EXPECT_EQ(rule["response_languages"][1]["EMailSubjectSuccess"], "Your Unlock Key for $$project");
  EXPECT_EQ(rule["response_languages"].size(), 23u);
  // Every field line of the text is a field of the document.
  const ProgramResult text = Brevora({"rules", "show", "Shop-->Main (3)"});
  size_t fieldLines = 0;
  // Counts the lines indented by two spaces that come before the Schedules heading; each must be
  // one field of the document.
  for (size_t at = text.out.find("\n  "); at < text.out.find("\nSchedules:");
       at = text.out.find("\n  ", at + 1))
    ++fieldLines;
  EXPECT_EQ(rule["fields"].size(), fieldLines);
  for (const char* secret : {"secret", "Password"})
    EXPECT_EQ(shown.out.find(secret), std::string::npos) << secret;

  // "init" writes a file; it has no document to print.
  EXPECT_EQ(Brevora({"rules", "init", "--json"}).exitCode, 64);
}

TEST_F(RulesCommandTest, RuleFileNamedOnTheCommandLine) {
  // Without a manager file a rule file may hold one rule, so the second is reported and ignored.
  WriteFile(data / "mine.xml", RuleFile({"Mine", "Beyond the limit"}));
  const ProgramResult result = Brevora({"rules", "--rule-file", data / "mine.xml"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Rule file:    " + data / "mine.xml" + "\n"), std::string::npos);
  EXPECT_NE(result.out.find("* Mine  " + data / "mine.xml" + "  (default)\n"), std::string::npos)
      << result.out;
  // The whole error output is compared, so no other line, such as one about the file's mode, may
  // appear; WriteFile's owner-only mode keeps that out.
  EXPECT_EQ(result.err, "brevora rules: : Instance Beyond the limit in configfile " +
                            data / "mine.xml" +
                            " is ignored, the number of instances is limited to 1.\n");

  const ProgramResult shown = Brevora({"rules", "show", "Mine", "--rule-file", data / "mine.xml"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind("Content of Instance \"Mine\"\n", 0), 0u);
}

TEST_F(RulesCommandTest, MistakesAreReported) {
  WriteFile(data / "broken.xml", "<Brevora><Instances>");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the start of what is printed on the error stream
  };
  // Each case gives the code and the start of the error output: 66 for missing files, 78
  // (EX_CONFIG) for a rule file that is no valid XML, 64 for usage mistakes.
  const Case cases[] = {
      {{"rules", "show", "Nope"},
       66,
       "brevora rules: Configfile " + ConfigFolder() + "Brevora.xml does not seem"},
      {{"rules", "--manager-file", data / "none.xml"},
       66,
       "brevora rules: manager file \"" + data / "none.xml" + "\" does not exist\n"},
      {{"rules", "--rule-file", data / "none.xml"},
       66,
       "brevora rules: rule file \"" + data / "none.xml" + "\" does not exist\n"},
      {{"rules", "--rule-file", data / "broken.xml"},
       78,
       "brevora rules: Error reading instances from configfile \"" + data / "broken.xml" +
           "\". Error: XML-Document could not be loaded: "},
      {{"rules", "bogus"}, 64, "brevora rules: unexpected argument \"bogus\"\nUsage:\n"},
      {{"rules", "show"}, 64, "brevora rules: NAME is required\nUsage:\n"},
      {{"rules", "show", "a", "b"}, 64, "brevora rules: unexpected argument \"b\"\nUsage:\n"},
      {{"rules", "--manager-file"}, 64, "brevora rules: --manager-file"},
      {{"rules", "--rule-file="}, 64, "brevora rules: --rule-file"},
      {{"rules", "--rule-file", "a", "--manager-file", "b"},
       64,
       "brevora rules: --manager-file excludes --rule-file\nUsage:\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Brevora(c.args);
    // The last argument names the case in a failure message.
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args.back() << "\n" << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.args.back() << "\n" << result.err;
  }
  const ProgramResult unknown = Brevora({"rules", "show", "Nope"});
  // show of an unknown name first reports the missing default file; the "no rule" line comes later
  // in the same output.
  EXPECT_NE(unknown.err.find("brevora rules: no rule \"Nope\""), std::string::npos);

  const ProgramResult help = Brevora({"--help"});
  EXPECT_NE(help.out.find("  rules [show NAME]"), std::string::npos);
}

// "rules init" on a fresh machine: the default rule file appears where
// start-up looks, readable by its owner only, and the other commands take it
// from there; a second init leaves the file alone.
TEST_F(RulesCommandTest, InitWritesTheDefaultRuleFileOnce) {
  const std::string file = ConfigFolder() + "Brevora.xml";
  const ProgramResult init = Brevora({"rules", "init"});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  EXPECT_NE(init.out.find("Wrote the rule \"Standard\" to " + file), std::string::npos) << init.out;
  ASSERT_TRUE(fs::exists(file));
  // Masking with perms::all compares only the permission bits, so the file must be 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const ProgramResult list = Brevora({"rules"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("* Standard  " + file), std::string::npos) << list.out;
  const ProgramResult check = Brevora({"check"});
  EXPECT_TRUE(check.out.starts_with("Starting check...\n")) << check.out << check.err;

  // The content is kept to prove that the second init leaves the file byte for byte as it was.
  std::ifstream before(file);
  const std::string content((std::istreambuf_iterator<char>(before)),
                            std::istreambuf_iterator<char>());
  const ProgramResult again = Brevora({"rules", "init"});
  // 73 is EX_CANTCREAT in sysexits.h.
  EXPECT_EQ(again.exitCode, 73);
  EXPECT_NE(again.err.find("\"" + file + "\" exists already; nothing was written"),
            std::string::npos)
      << again.err;
  std::ifstream after(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()),
            content);

  // init takes no --rule-file option: naming one is a usage error, 64.
  EXPECT_EQ(Brevora({"rules", "init", "--rule-file", file}).exitCode, 64);
}

}  // namespace
}  // namespace brevora

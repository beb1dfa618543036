/*
 * Tests RunStartupSearch, which chooses the manager file and rule files to load into a
 * TInstanceMgrs and a TInstances. It works from a program folder and a common data folder, both
 * temporary here. Search fills both folders into the options, and each test then checks the
 * result, the managers, the instances' selector names and the captured log. The tests show a
 * manager file beside the program winning over one in the configuration folder, and either winning
 * over rule files. A lone Brevora.xml beside the program wins over the configuration folder's, and
 * files named by the caller win over everything found. Whenever nothing loads, a single "Standard"
 * rule is created and becomes active.
 */
#include "config/startup_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::CapturedLog;
using rules_test::InstanceText;
using rules_test::RuleFileText;
using rules_test::WriteFile;
using test_support::TempFolder;

// A program folder and a common data folder of their own.
class StartupSearchTest : public ::testing::Test {
 protected:
  // The two folder fields are always overwritten, so a test sets only ruleFile or managerFile and
  // keeps the other defaults.
  StartupSearchResult Search(StartupSearchOptions options = {}) {
    options.programFolder = program.str();
    options.commonDataFolder = common.str();
    return RunStartupSearch(mgrs, insts, options);
  }
  // The trailing slash lets tests append file names by plain string concatenation.
  std::string ConfigFolder() const { return common / "Tolvane/Brevora/"; }
  // Names and paths are inserted as given. An empty list yields a manager file with no managers at
  // all.
  static std::string ManagerFile(const std::vector<std::pair<std::string, std::string>>& mgrs) {
    std::string text = "<BrevoraManager><InstanceMgrs>";
    for (const auto& [name, file] : mgrs)
      text += "<InstanceMgr name=\"" + name + "\"><Configfile>" + file + "</Configfile>" +
              "</InstanceMgr>";
    return text + "</InstanceMgrs></BrevoraManager>";
  }
  // Selector names come out in load order. A named manager gives "Manager-->Instance (id)", such
  // as "Shop-->Main (1)", while the default manager gives the bare instance name.
  std::vector<std::string> Selectors() const {
    std::vector<std::string> names;
    for (int i = 0; i < insts.Count(); ++i)
      names.push_back(insts.GetItem(i).GetInstanceComboName());
    return names;
  }

  // Built first of all members, so logging is captured before the folders and lists exist.
  CapturedLog log;
  TempFolder program;
  TempFolder common;
  TInstanceMgrs mgrs;
  TInstances insts;
};

// An empty machine makes the configuration folder and registers one default manager with ID 0 for
// a missing Brevora.xml. Nothing is loaded, and the Standard rule is created, costing exactly one
// error and one warning.
TEST_F(StartupSearchTest, FreshMachineGetsTheStandardRule) {
  const StartupSearchResult found = Search();
  EXPECT_TRUE(fs::is_directory(ConfigFolder()));
  EXPECT_EQ(found.configurationFolder, ConfigFolder());
  EXPECT_EQ(found.managerFile, "");
  EXPECT_EQ(mgrs.sFilepath, "");
  EXPECT_EQ(found.ruleFile, ConfigFolder() + "Brevora.xml");  // whether or not it exists
  ASSERT_EQ(mgrs.Count(), 1);
  EXPECT_EQ(mgrs.GetItem(0).iID, 0);
  EXPECT_EQ(mgrs.GetItem(0).sConfigfile, ConfigFolder() + "Brevora.xml");
  EXPECT_EQ(found.managersLoaded, 0);
  EXPECT_TRUE(found.defaultRuleCreated);
  EXPECT_EQ(Selectors(), std::vector<std::string>{"Standard"});
  EXPECT_EQ(found.activeInstance, &insts.GetItem(0));
  EXPECT_EQ(log.Count("Brevora Manager File not set."), 1);
  EXPECT_EQ(log.Errors(), std::vector<std::string>{"Loading of configfiles failed."});
  EXPECT_EQ(log.Warnings(), std::vector<std::string>{"Configfile " + ConfigFolder() +
                                                     "Brevora.xml does not seem to exist. "
                                                     "Config will be ignored."});
}

TEST_F(StartupSearchTest, ManagerFileBesideTheProgramComesFirst) {
  fs::create_directories(ConfigFolder());
  WriteFile(program / "shop.xml", RuleFileText(InstanceText("Main")));
  WriteFile(program / "club.xml", RuleFileText(InstanceText("Standard")));
  WriteFile(program / "BrevoraManager.xml",
            ManagerFile({{"Shop", program / "shop.xml"}, {"Club", program / "club.xml"}}));
  // A decoy: it would give an "Other" selector if the configuration folder were searched first.
  WriteFile(ConfigFolder() + "BrevoraManager.xml", ManagerFile({{"Other", program / "shop.xml"}}));
  const StartupSearchResult found = Search();
  EXPECT_EQ(found.managerFile, program / "BrevoraManager.xml");
  EXPECT_EQ(mgrs.sFilepath, program / "BrevoraManager.xml");
  EXPECT_EQ(found.managersLoaded, 2);
  EXPECT_FALSE(found.defaultRuleCreated);
  // Manager IDs follow the managers' order in the file: Shop 1, Club 2.
  EXPECT_EQ(Selectors(), (std::vector<std::string>{"Shop-->Main (1)", "Club-->Standard (2)"}));
  // No selector name is "Standard": none is marked, the first acts as active.
  EXPECT_EQ(found.activeInstance, &insts.GetItem(0));
  EXPECT_EQ(log.Count("Brevora Manager File set to " + program / "BrevoraManager.xml"), 1);
  EXPECT_TRUE(log.Errors().empty()) << log.All();
}

TEST_F(StartupSearchTest, ManagerFileInTheConfigurationFolder) {
  fs::create_directories(ConfigFolder());
  WriteFile(ConfigFolder() + "shop.xml", RuleFileText(InstanceText("A") + InstanceText("B")));
  WriteFile(ConfigFolder() + "BrevoraManager.xml",
            ManagerFile({{"Shop", ConfigFolder() + "shop.xml"}, {"Gone", "/no/such/file.xml"}}));
  // A rule file beside the program does not count while there is a manager file.
  WriteFile(program / "Brevora.xml", RuleFileText(InstanceText("Lone")));
  const StartupSearchResult found = Search();
  EXPECT_EQ(found.managerFile, ConfigFolder() + "BrevoraManager.xml");
  EXPECT_EQ(found.managersLoaded, 1);
  EXPECT_EQ(Selectors(), (std::vector<std::string>{"Shop-->A (1)", "Shop-->B (1)"}));
  EXPECT_TRUE(log.Errors().empty()) << log.All();
  EXPECT_EQ(log.Warnings().size(), 1u);
}

// The program folder's rule file beats the one in the configuration folder, whose "Elsewhere"
// never appears.
TEST_F(StartupSearchTest, LoneRuleFileBesideTheProgram) {
  WriteFile(program / "Brevora.xml",
            RuleFileText(InstanceText("Standard", "<SMTPServer>mx</SMTPServer>") +
                         InstanceText("Second")));
  fs::create_directories(ConfigFolder());
  WriteFile(ConfigFolder() + "Brevora.xml", RuleFileText(InstanceText("Elsewhere")));
  const StartupSearchResult found = Search();
  EXPECT_EQ(found.ruleFile, program / "Brevora.xml");
  EXPECT_EQ(found.managersLoaded, 1);
  // The default manager takes one rule.
  EXPECT_EQ(Selectors(), std::vector<std::string>{"Standard"});
  // The SMTPServer read from the file proves the active rule is the file's Standard, not a freshly
  // created one.
  EXPECT_EQ(found.activeInstance->SMTPServer, "mx");
  EXPECT_EQ(insts.GetItem(0).GetInstanceMgrID(), 0);
  EXPECT_EQ(log.Warnings().size(), 1u);  // "Second" is beyond the limit
}

// An empty rule file still counts as a loaded manager and triggers the Standard rule, but it is
// not logged as a failed load.
TEST_F(StartupSearchTest, EmptyRuleFileIsNoFailure) {
  fs::create_directories(ConfigFolder());
  WriteFile(ConfigFolder() + "Brevora.xml", RuleFileText(""));
  const StartupSearchResult found = Search();
  EXPECT_EQ(found.managersLoaded, 1);
  EXPECT_TRUE(found.defaultRuleCreated);
  EXPECT_EQ(Selectors(), std::vector<std::string>{"Standard"});
  EXPECT_EQ(log.Count("Loading of configfiles failed."), 0);
}

TEST_F(StartupSearchTest, BrokenManagerFileEndsWithTheStandardRule) {
  // The XML is left unclosed, so parsing fails and no manager is registered at all.
  WriteFile(program / "BrevoraManager.xml", "<BrevoraManager><InstanceMgrs>");
  const StartupSearchResult found = Search();
  EXPECT_EQ(mgrs.Count(), 0);
  EXPECT_EQ(found.managersLoaded, 0);
  EXPECT_EQ(Selectors(), std::vector<std::string>{"Standard"});
  ASSERT_EQ(log.Errors().size(), 2u);
  // rfind from position 0 returns 0 only if the error starts with this text. The parser's own
  // detail follows the colon.
  EXPECT_EQ(log.Errors()[0].rfind(
                "XMLDocument could not be loaded: \"" + program / "BrevoraManager.xml" + "\": ", 0),
            0u);
  EXPECT_EQ(log.Errors()[1], "Loading of configfiles failed.");
}

TEST_F(StartupSearchTest, FilesNamedByTheCaller) {
  // Although a manager file sits beside the program, the caller's rule file is used, and no
  // manager file is reported.
  WriteFile(program / "BrevoraManager.xml", ManagerFile({}));
  WriteFile(common / "mine.xml", RuleFileText(InstanceText("Mine")));
  StartupSearchOptions ruleFile;
  ruleFile.ruleFile = common / "mine.xml";
  const StartupSearchResult found = Search(ruleFile);
  EXPECT_EQ(found.managerFile, "");
  EXPECT_EQ(found.ruleFile, common / "mine.xml");
  EXPECT_EQ(Selectors(), std::vector<std::string>{"Mine"});
}

// A caller-named manager file is loaded from outside both searched locations, and its manager gets
// ID 1.
TEST_F(StartupSearchTest, ManagerFileNamedByTheCaller) {
  WriteFile(common / "mine.xml", RuleFileText(InstanceText("Mine")));
  WriteFile(common / "managers.xml", ManagerFile({{"Me", common / "mine.xml"}}));
  StartupSearchOptions managerFile;
  managerFile.managerFile = common / "managers.xml";
  const StartupSearchResult found = Search(managerFile);
  EXPECT_EQ(found.managerFile, common / "managers.xml");
  EXPECT_EQ(Selectors(), std::vector<std::string>{"Me-->Mine (1)"});
}

}  // namespace
}  // namespace brevora

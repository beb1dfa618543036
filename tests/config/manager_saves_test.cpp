// A save of several managers' rule files, one file at a time: a manager
// whose file is missing and that holds no rule is left alone, a file that
// cannot be written fails alone and is written by the next save once it can
// be, and a file changed on disk is read again only on request.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::InstanceText;
using rules_test::ReadFile;
using rules_test::RuleFileText;
using rules_test::WriteFile;
using test_support::TempFolder;

// The managers "Shop" (ID 1) and "Club" (ID 2) of the two rule files.
void AddShopAndClub(TInstanceMgrs& mgrs, const std::string& shop, const std::string& club) {
  const std::pair<const char*, std::string> entries[] = {{"Shop", shop}, {"Club", club}};
  for (const auto& [name, file] : entries) {
    TInstanceMgr& mgr = mgrs.Add();
    mgr.iID = mgrs.Count();
    mgr.sName = name;
    mgr.sConfigfile = file;
  }
}

TInstance& RuleOf(TInstances& list, const std::string& comboName) {
  TInstance* rule = list.FindInstanceByComboname(comboName);
  if (!rule)
    throw std::runtime_error("no rule " + comboName);
  return *rule;
}

TEST(ManagerSaves, AMissingRuleFileOfAManagerWithoutRulesIsNotCreated) {
  struct Case {
    const char* name;
    const char* clubFile;  // below the temporary folder
  };
  const Case cases[] = {
      {"FileMissing", "club.xml"},
      {"FolderMissing", "gone/club.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string shop = folder / "shop.xml";
    const std::string club = folder / c.clubFile;
    WriteFile(shop, RuleFileText(InstanceText("Main")));
    TInstanceMgrs mgrs;
    AddShopAndClub(mgrs, shop, club);
    const TInstanceMgr& shopMgr = mgrs.GetItem(0);
    TInstances list;
    ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
    EXPECT_TRUE(LeavesMissingRuleFileAlone(mgrs.GetItem(1), list));
    EXPECT_FALSE(LeavesMissingRuleFileAlone(shopMgr, list));

    // Every save of the other manager succeeds and leaves the path empty.
    for (const char* server : {"first.example", "second.example"}) {
      RuleOf(list, "Shop-->Main (1)").SMTPServer = server;
      const TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
      EXPECT_TRUE(outcome.Ok()) << outcome.ProblemText();
      ASSERT_EQ(outcome.Files.size(), 2u);
      EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Written);
      EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Unchanged);
      EXPECT_FALSE(fs::exists(club));
      EXPECT_NE(ReadFile(shop).find(server), std::string::npos);
    }

    // A rule given to the manager is something to keep: the save writes it
    // where it can, and says why where it cannot.
    TInstance& added = list.Add();
    added.InstanceName = "New";
    added.SetInstanceMgr(2, "Club");
    EXPECT_FALSE(LeavesMissingRuleFileAlone(mgrs.GetItem(1), list));
    const TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
    ASSERT_EQ(outcome.Files.size(), 2u);
    if (fs::exists(fs::path(club).parent_path())) {
      EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Written);
      EXPECT_NE(ReadFile(club).find("name=\"New\""), std::string::npos);
    } else {
      EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Failed);
      EXPECT_NE(outcome.Files[1].Reason.find("does not exist"), std::string::npos);
    }
  }
}

// Only a path that is not there at all is left alone: a folder in the rule
// file's place is the write's failure, said as such.
TEST(ManagerSaves, AFolderInTheRuleFilesPlaceIsNotAMissingFile) {
  TempFolder folder;
  const std::string club = folder / "club.xml";
  fs::create_directory(club);
  TInstanceMgrs mgrs;
  AddShopAndClub(mgrs, folder / "shop.xml", club);
  TInstances list;
  EXPECT_TRUE(LeavesMissingRuleFileAlone(mgrs.GetItem(0), list));
  EXPECT_FALSE(LeavesMissingRuleFileAlone(mgrs.GetItem(1), list));
}

TEST(ManagerSaves, AFileThatCannotBeWrittenFailsAloneAndIsWrittenOnceItCanBe) {
  TempFolder folder;
  const std::string shop = folder / "shop.xml";
  const std::string club = folder / "club.xml";
  WriteFile(shop, RuleFileText(InstanceText("Main")));
  WriteFile(club, RuleFileText(InstanceText("Main")));
  TInstanceMgrs mgrs;
  AddShopAndClub(mgrs, shop, club);
  TInstances list;
  ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 2);
  TInstance& shopRule = RuleOf(list, "Shop-->Main (1)");
  TInstance& clubRule = RuleOf(list, "Club-->Main (2)");
  shopRule.SMTPServer = "shop.example";
  clubRule.SMTPServer = "club.example";
  // The club's file cannot be replaced: a folder took its place.
  fs::remove(club);
  fs::create_directory(club);

  TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
  EXPECT_FALSE(outcome.Ok());
  ASSERT_NE(SaveOfRuleFile(outcome, mgrs, shopRule), nullptr);
  ASSERT_NE(SaveOfRuleFile(outcome, mgrs, clubRule), nullptr);
  EXPECT_EQ(SaveOfRuleFile(outcome, mgrs, shopRule)->State, TRuleFileSaveState::Written);
  EXPECT_TRUE(RuleFileHoldsTheRules(*SaveOfRuleFile(outcome, mgrs, shopRule)));
  EXPECT_EQ(SaveOfRuleFile(outcome, mgrs, clubRule)->State, TRuleFileSaveState::Failed);
  EXPECT_FALSE(RuleFileHoldsTheRules(*SaveOfRuleFile(outcome, mgrs, clubRule)));
  EXPECT_NE(outcome.ProblemText().find(club + ": "), std::string::npos) << outcome.ProblemText();
  EXPECT_EQ(outcome.ProblemText().find(shop), std::string::npos) << outcome.ProblemText();
  EXPECT_NE(ReadFile(shop).find("shop.example"), std::string::npos);

  // The saved file counts as saved, the failed one as still changed.
  outcome = list.SaveToXML(mgrs);
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Unchanged);
  EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Failed);

  fs::remove(club);
  outcome = list.SaveToXML(mgrs);
  EXPECT_TRUE(outcome.Ok()) << outcome.ProblemText();
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Unchanged);
  EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Written);
  EXPECT_NE(ReadFile(club).find("club.example"), std::string::npos);
}

TEST(ManagerSaves, AFileChangedOnDiskIsReadAgainOnlyOnRequest) {
  TempFolder folder;
  const std::string shop = folder / "shop.xml";
  WriteFile(shop, RuleFileText(InstanceText("Main", "<SMTPServer>read.example</SMTPServer>")));
  TInstanceMgrs mgrs;
  AddShopAndClub(mgrs, shop, folder / "club.xml");
  TInstanceMgr& mgr = mgrs.GetItem(0);
  TInstances list;
  ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  TInstance& rule = RuleOf(list, "Shop-->Main (1)");
  rule.SMTPServer = "typed.example";
  // Another program saves the file within the same two seconds: the stamp
  // alone would not show it.
  const std::string theirs =
      RuleFileText(InstanceText("Main", "<SMTPServer>theirs.example</SMTPServer>"));
  WriteFile(shop, theirs);

  TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
  ASSERT_EQ(outcome.Files.size(), 2u);
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::ChangedOnDisk);
  EXPECT_EQ(ReadFile(shop), theirs);
  EXPECT_EQ(rule.SMTPServer, "typed.example");

  ASSERT_TRUE(ReloadRuleFile(mgr, list));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(rule.SMTPServer, "theirs.example");
  EXPECT_EQ(mgr.iConfigfileAge, FileAgeStamp(shop));
  outcome = list.SaveToXML(mgrs);
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Unchanged);
  rule.SMTPServer = "after.example";
  outcome = list.SaveToXML(mgrs);
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Written);
  EXPECT_NE(ReadFile(shop).find("after.example"), std::string::npos);

  // A file that no longer reads is said, and refused by the next save.
  WriteFile(shop, "<Brevora><Instances>");
  EXPECT_FALSE(ReloadRuleFile(mgr, list));
  rule.SMTPServer = "refused.example";
  EXPECT_EQ(list.SaveToXML(mgrs).Files[0].State, TRuleFileSaveState::Refused);
  EXPECT_EQ(ReadFile(shop), "<Brevora><Instances>");
}

}  // namespace
}  // namespace brevora

// Saving one change so that nothing another writer saved is lost: the file is
// read again under its lock and the change made there; and a save for one
// manager's rules never makes another manager's missing rule file.

#include "config/rule_file_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/rule_file_guard.h"
#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::AddManager;
using rules_test::CapturedLog;
using rules_test::InstanceText;
using rules_test::ReadFile;
using rules_test::RuleFileText;
using rules_test::WriteFile;
using test_support::TempFolder;

// Another writer saves the file just before the change takes the lock: its
// value stays, and the change is made beside it.
TEST(RuleFileUpdate, TheChangeIsMadeToTheFileAsItIsNow) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  WriteFile(file,
            RuleFileText(InstanceText("Main", "<SMTPPort>25</SMTPPort>") + InstanceText("Second")));
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);

  SetBeforeRuleFileLockHook([&](const std::string&) {
    TInstances other;
    mgrs.RefreshInstanceConfigs(other);
    other.FindInstance("Main")->SMTPServer = "other.example";
    ASSERT_TRUE(other.SaveToXML(mgrs).Ok());
  });
  const TRuleFileSave saved = UpdateRuleFile(mgrs.GetItem(0), [](TInstances& fresh) {
    fresh.FindInstance("Main")->LastInformMail = 46000;
    return std::string();
  });
  EXPECT_EQ(saved.State, TRuleFileSaveState::Written) << saved.Reason;
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("<SMTPServer>other.example</SMTPServer>"), std::string::npos) << text;
  EXPECT_NE(text.find("<LastInformMail>"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"Second\""), std::string::npos) << text;

  // A change that cannot be made writes nothing and says why.
  const TRuleFileSave refused =
      UpdateRuleFile(mgrs.GetItem(0), [](TInstances&) { return std::string("the rule is gone"); });
  EXPECT_EQ(refused.State, TRuleFileSaveState::Failed);
  EXPECT_EQ(refused.Reason, "the rule is gone");
  EXPECT_EQ(ReadFile(file), text);
}

// Manager "Club" has no rule file (never had one, or it was removed since it
// was read); a change of a "Shop" rule saves the shop's file only.
TEST(RuleFileUpdate, AMissingRuleFileOfAnotherManagerIsNeverMade) {
  CapturedLog log;
  struct Case {
    const char* name;
    bool clubFileAtStart;
  };
  for (const Case c :
       {Case{"missing from the start", false}, Case{"removed after the read", true}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string shopFile = folder / "shop.xml";
    const std::string clubFile = folder / "club.xml";
    WriteFile(shopFile, RuleFileText(InstanceText("Main")));
    if (c.clubFileAtStart)
      WriteFile(clubFile, RuleFileText(InstanceText("Member")));
    TInstanceMgrs mgrs;
    AddManager(mgrs, 1, "Shop", shopFile);
    AddManager(mgrs, 2, "Club", clubFile);
    TInstances rules;
    mgrs.RefreshInstanceConfigs(rules);
    fs::remove(clubFile);

    rules.FindInstance("Main")->SMTPPort = 587;
    const TInstancesSaveOutcome outcome = rules.SaveToXML(mgrs);
    EXPECT_TRUE(outcome.Ok()) << outcome.ProblemText();
    ASSERT_EQ(outcome.Files.size(), 2u);
    EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Written);
    EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Unchanged);
    EXPECT_FALSE(fs::exists(clubFile));

    const TRuleFileSave update = UpdateRuleFile(mgrs.GetItem(1), [](TInstances&) { return ""; });
    EXPECT_EQ(update.State, TRuleFileSaveState::Unchanged);
    EXPECT_FALSE(fs::exists(clubFile));
  }
}

}  // namespace
}  // namespace brevora

// The actions that save the rule first ("Save and Check", "Run now...",
// "Upload") do nothing else when the save fails: the operator sees the
// save's error box only, and nothing runs, checks or uploads a rule the
// file does not hold.

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/window/window_fixture.h"

namespace brevora {
namespace {

using test_support::WindowFixture;

class ActionSaveTest : public WindowFixture {};

TEST_F(ActionSaveTest, FailedSaveStopsEveryActionThatSavesFirst) {
  for (const char* button : {"ButtonCheckInstance", "ButtonRunNow", "ButtonUploadConfig"}) {
    SCOPED_TRACE(button);
    TearDown();
    errors.clear();
    informations.clear();
    // No mailbox, service or FTP server is named: nothing could be reached.
    WriteRuleFile([](TInstance&) {});
    Start();
    Click("ButtonEditInstance");
    // The rule file's place is taken by a folder: it cannot be replaced.
    std::filesystem::remove(RuleFile());
    std::filesystem::create_directory(RuleFile());
    Click(button);

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(RuleFile()), std::string::npos) << errors[0];
    EXPECT_TRUE(informations.empty());
    EXPECT_EQ(Text("MemoOutput"), "");
    EXPECT_EQ(Text("MemoCheck"), "");
    EXPECT_TRUE(window->IsEditing());
    EXPECT_FALSE(window->IsBusy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    std::filesystem::remove(RuleFile());
  }
}

}  // namespace
}  // namespace brevora

// "Save and Check Workflow": the findings for what was just saved, in the
// hidden check page, and nothing stale when the save fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/window/window_fixture.h"

namespace brevora {
namespace {

using test_support::WindowFixture;

class CheckActionTest : public WindowFixture {};

// A rule the check finds nothing in; each case below spoils one thing.
void CleanPop3Rule(TInstance& rule) {
  rule.IncEMailPOType = 0;
  rule.IncEMailUseSSL = false;
  rule.IncEMailPort = 110;
  rule.IncEMailServer = "pop.example";
  rule.IncEMailAccount = "relay";
  rule.IncEMailPassword = "secret";
  rule.IgnoreNonActivationMessages = false;
  rule.ForwardOtherAddress = "other@example.com";
  rule.WebServiceAddress = "http://127.0.0.1:8080/service";
  rule.UseProjectFromRequest = true;
  rule.UseModuleFromRequest = true;
  rule.ForwardSuccessfullyProcessedMessages = false;
  rule.ForwardErroneousProcessedMessages = false;
  rule.SMTPServer = "smtp.example";
  rule.ResponseSenderAddress = "activation@example.com";
  rule.InternalSenderAddress = "relay@example.com";
  rule.SupervisorAddress = "supervisor@example.com";
}

TEST_F(CheckActionTest, FindingsFollowWhatTheOperatorTyped) {
  struct Case {
    const char* what;
    std::function<void(CheckActionTest&)> edit;
    const char* findings;
  };
  const Case cases[] = {
      {"non-activation mails ignored: the address is not looked at",
       [](CheckActionTest& t) {
         t.SetChecked("CheckBoxForwardNonActivationMessages", false);
         t.TypeInto("EditForwardOtherAddress", "no address");
       },
       "Starting check...\nAll non Activation Messages in the postbox will be ignored.\n"
       "Check done."},
      {"clean POP3 on 110", [](CheckActionTest&) {}, "Starting check...\nCheck done."},
      // The port field takes 1 to 65535, like "rules set"; a 0 comes from a
      // hand-written file and is kept as it is.
      {"port 0 on POP3 without SSL",
       [](CheckActionTest& t) {
         t.SetNumber("JvSpinEditIncEMailPort", 0);
         EXPECT_EQ(t.W<QSpinBox>("JvSpinEditIncEMailPort")->value(), 1);
         t.TearDown();
         t.WriteRuleFile([](TInstance& rule) {
           CleanPop3Rule(rule);
           rule.IncEMailPort = 0;
         });
         t.Start();
         t.Click("ButtonEditInstance");
       },
       "Starting check...\n**** No Port for incoming EMail server set!\n"
       "POP3 Port 0 instead of default port 110 set.\nCheck done."},
      {"server of three blanks, default project of three blanks",
       [](CheckActionTest& t) {
         t.TypeInto("EditIncEMailServer", "   ");
         t.SetChecked("CheckBoxUseProjectFromRequest", false);
         t.TypeInto("EditDefaultProject", "   ");
       },
       "Starting check...\n**** No EMail Server for incoming EMails set!\nCheck done."},
      {"no web service, no account",
       [](CheckActionTest& t) {
         t.TypeInto("EditWebServiceAddress", "");
         t.TypeInto("EditIncEMailAccount", "");
       },
       "Starting check...\n**** No Account for incoming EMails set!\n"
       "**** No WebService address set!\nCheck done."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    WriteRuleFile(CleanPop3Rule);
    Start();
    Click("ButtonEditInstance");
    c.edit(*this);
    Click("ButtonCheckInstance");
    EXPECT_EQ(Text("MemoCheck").toStdString(), c.findings);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(window->IsEditing());
    EXPECT_EQ(W<QTabWidget>("PageControlConfig")->currentWidget()->objectName(), "TabSheetCheck");
  }
  SavePicture("CheckOutput");
}

// Findings of an earlier check are gone when the next save fails: they would
// describe a rule the file does not hold.
TEST_F(CheckActionTest, FailedSaveLeavesNoFindingsBehind) {
  WriteRuleFile(CleanPop3Rule);
  Start();
  Click("ButtonEditInstance");
  Click("ButtonCheckInstance");
  ASSERT_EQ(Text("MemoCheck"), "Starting check...\nCheck done.");
  // The rule file's place is taken by a folder: it cannot be replaced.
  std::filesystem::remove(RuleFile());
  std::filesystem::create_directory(RuleFile());
  Click("ButtonCheckInstance");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(RuleFile()), std::string::npos) << errors[0];
  EXPECT_EQ(Text("MemoCheck"), "");
  EXPECT_TRUE(window->IsEditing());
}

}  // namespace
}  // namespace brevora

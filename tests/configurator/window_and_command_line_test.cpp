// The same edit made in the window and with "brevora rules set" leaves the
// same rule file, byte for byte: both go through the one form model, and the
// window's widgets must not change a value on the way.

#include <QComboBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "support/run_program.h"
#include "support/window/window_fixture.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;
using test_support::WindowFixture;

class WindowAndCommandLineTest : public WindowFixture {
 protected:
  // The rule file after the edit in the window.
  std::string EditInWindow() {
    Start();
    Click("ButtonEditInstance");
    TypeInto("EditIncEMailServer", "mail.example.com");
    TypeInto("EditIncEMailAccount", "activation");
    SetNumber("JvSpinEditSMTPPort", 587);
    auto* tls = W<QComboBox>("ComboBoxSMTPTLS");
    tls->setCurrentIndex(tls->findText("Require TLS"));
    SetChecked("CheckBoxMirrorAllAnswers", true);
    auto* mirror = W<QPlainTextEdit>("MemoMirrorAddresses");
    ShowPageOf(mirror);
    mirror->setPlainText("audit@example.com\nsales@example.com");
    Click("ButtonSaveInstance");
    EXPECT_TRUE(errors.empty()) << errors.front();
    return ReadWholeFile(RuleFile());
  }

  // The rule file after the same edit with the command line, on a copy of
  // the file as it was before.
  std::string EditWithCommandLine(const std::string& before) {
    const test_support::ProgramSandbox other;
    const fs::path file = fs::path(ConfigurationFolder(other.data.str() + "/")) / kRuleFileName;
    fs::create_directories(file.parent_path());
    fs::copy_file(before, file);
    const test_support::ProgramResult result = other.Brevora(
        {"rules", "set", "Standard", "IncEMailServer=mail.example.com",
         "IncEMailAccount=activation", "SMTPPort=587", "SMTPTLS=Require TLS",
         "MirrorAllAnswers=true", "ResponseBCCAddresses=audit@example.com;sales@example.com"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return ReadWholeFile(file);
  }
};

TEST_F(WindowAndCommandLineTest, TheSameEditGivesTheSameFile) {
  WriteRuleFile([](TInstance& rule) { rule.SMTPPort = 465; });
  const test_support::TempFolder saved;
  const fs::path before = saved / "before.xml";
  fs::copy_file(RuleFile(), before);

  // A save writes today's date and the next full hour into the schedule's
  // unused fields: both edits must fall into the same hour.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int hour = static_cast<int>((NowDateTime() - DatePart(NowDateTime())) * 24);
    window.reset();
    process.reset();
    fs::copy_file(before, RuleFile(), fs::copy_options::overwrite_existing);
    const std::string fromWindow = EditInWindow();
    const std::string fromCommandLine = EditWithCommandLine(before.string());
    if (hour != static_cast<int>((NowDateTime() - DatePart(NowDateTime())) * 24))
      continue;
    EXPECT_NE(fromWindow.find("mail.example.com"), std::string::npos);
    EXPECT_NE(fromWindow, ReadWholeFile(before));
    EXPECT_EQ(fromWindow, fromCommandLine);
    return;
  }
  FAIL() << "the hour changed during both attempts";
}

}  // namespace
}  // namespace brevora

// The window's "Save" with several managers' rule files: it writes only the
// file whose rule changed, leaves a missing file of a manager without rules
// missing (and says so once), keeps the window and the files in step when
// one file cannot be written, and never writes over a file another program
// changed: it offers to read it again instead.

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/window/window_fixture.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;
using test_support::WindowFixture;

class WindowSavesTest : public WindowFixture {
 public:
  struct Manager {
    std::string name;
    std::string file;        // below the configuration folder
    std::string smtpServer;  // of the one rule "Main"; empty = no rule file
  };

  // Writes the manager file and the rule file of every manager that has a rule.
  void WriteManagers(const std::vector<Manager>& managers) {
    fs::create_directories(Folder());
    TInstanceMgrs mgrs;
    TInstances rules;
    for (const Manager& entry : managers) {
      TInstanceMgr& mgr = mgrs.Add();
      mgr.iID = static_cast<int32_t>(mgrs.Count());
      mgr.sName = entry.name;
      mgr.sConfigfile = Folder() + entry.file;
      if (entry.smtpServer.empty())
        continue;
      TInstance& rule = rules.Add();
      rule.InstanceName = "Main";
      rule.SetInstanceMgr(mgr.iID, mgr.sName);
      rule.ResponseLanguages.Init();
      test_support::SetDailySchedule(rule);
      rule.SMTPServer = entry.smtpServer;
    }
    ASSERT_TRUE(mgrs.SaveToXML(Folder() + kManagerFileName));
    ASSERT_TRUE(rules.SaveToXML(mgrs));
  }

  void EditRule(int selectorIndex) {
    W<QComboBox>("ComboBoxInstances")->setCurrentIndex(selectorIndex);
    Click("ButtonEditInstance");
    ASSERT_TRUE(window->IsEditing());
  }

  // Moves a file's last write a day back, so that a rewrite shows.
  static fs::file_time_type Backdate(const std::string& file) {
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
    return fs::last_write_time(file);
  }

  std::string Shop() const { return Folder() + "shop.xml"; }
  std::string Club() const { return Folder() + "club.xml"; }

  // The editor rewrites a daily schedule's unused date to today.
  ScopedClockSource clock{test_support::FixedClock()};
};

bool Holds(const std::string& file, const std::string& text) {
  return ReadWholeFile(file).find(text) != std::string::npos;
}

TEST_F(WindowSavesTest, WritesOnlyTheFileOfTheEditedRule) {
  WriteManagers({{"Shop", "shop.xml", "shop.example"}, {"Club", "club.xml", "club.example"}});
  const std::string clubBefore = ReadWholeFile(Club());
  const auto clubWritten = Backdate(Club());
  const auto shopWritten = Backdate(Shop());
  Start();

  // Saved untouched: neither file is written.
  EditRule(0);
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(fs::last_write_time(Shop()), shopWritten);
  EXPECT_EQ(fs::last_write_time(Club()), clubWritten);

  EditRule(0);
  TypeInto("EditSMTPServer", "typed.example");
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(Holds(Shop(), "<SMTPServer>typed.example</SMTPServer>"));
  EXPECT_EQ(ReadWholeFile(Club()), clubBefore);
  EXPECT_EQ(fs::last_write_time(Club()), clubWritten);
  EXPECT_FALSE(fs::exists(Club() + ".bak"));
}

TEST_F(WindowSavesTest, AMissingRuleFileIsSaidOnceAndNotCreatedBySaves) {
  for (const char* clubFile : {"club.xml", "gone/club.xml"}) {
    SCOPED_TRACE(clubFile);
    TearDown();
    errors.clear();
    fs::remove_all(Folder());
    WriteManagers({{"Shop", "shop.xml", "shop.example"}, {"Club", clubFile, ""}});
    const std::string club = Folder() + clubFile;
    Start();
    const std::string notice = window->NoticeText().toStdString();
    EXPECT_NE(notice.find("The rule file \"" + club + "\" of the manager \"Club\" does not exist"),
              std::string::npos)
        << notice;
    SavePicture(QString("saves-missing-rule-file-notice-") +
                (clubFile[0] == 'g' ? "folder" : "file"));

    for (const char* server : {"first.example", "second.example"}) {
      EditRule(0);
      TypeInto("EditSMTPServer", server);
      Click("ButtonSaveInstance");
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_FALSE(window->IsEditing());
      EXPECT_TRUE(Holds(Shop(), server));
      EXPECT_FALSE(fs::exists(club));
    }
  }
}

// One save, two files: the one that was written counts as saved, the one
// that failed stays changed, is named, and is written by the next save once
// it can be.
TEST_F(WindowSavesTest, APartlyFailedSaveKeepsWindowAndFilesInStep) {
  struct Case {
    const char* name;
    bool editedFileFails;
  };
  const Case cases[] = {{"EditedRulesFileFails", true}, {"OtherFileFails", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    errors.clear();
    fs::remove_all(Folder());
    WriteManagers({{"Shop", "shop.xml", "shop.example"}, {"Club", "club.xml", "club.example"}});
    const std::string failing = c.editedFileFails ? Shop() : Club();
    const std::string writable = c.editedFileFails ? Club() : Shop();
    Start();
    EditRule(0);  // the shop's rule
    TypeInto("EditSMTPServer", "typed.example");
    // The club's rule changed too, as something other than the editor left
    // it (the window edits one rule at a time).
    TInstance* club = process->Instances().FindInstanceByComboname("Club-->Main (2)");
    ASSERT_NE(club, nullptr);
    club->SMTPServer = "changed.example";
    // The failing file's place is taken by a folder: it cannot be replaced.
    fs::remove(failing);
    fs::create_directory(failing);

    Click("ButtonSaveInstance");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(failing + ": "), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find(writable), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("is saved, but") != std::string::npos, !c.editedFileFails)
        << errors[0];
    EXPECT_TRUE(window->IsEditing());
    EXPECT_EQ(Text("EditSMTPServer"), "typed.example");
    EXPECT_EQ(window->HasUnsavedEdits(), c.editedFileFails);
    EXPECT_TRUE(Holds(writable, c.editedFileFails ? "changed.example" : "typed.example"));

    // Fixed, the next save writes the failed file and nothing else.
    const auto writableWritten = Backdate(writable);
    fs::remove(failing);
    Click("ButtonSaveInstance");
    EXPECT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_FALSE(window->IsEditing());
    EXPECT_FALSE(window->HasUnsavedEdits());
    EXPECT_TRUE(Holds(failing, c.editedFileFails ? "typed.example" : "changed.example"));
    EXPECT_EQ(fs::last_write_time(writable), writableWritten);
  }
}

// Presses a button of the next modal box once it is up, after taking its
// picture.
void AnswerNextBox(const char* button, const QString& picture) {
  QTimer::singleShot(0, [button, picture] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      AnswerNextBox(button, picture);
      return;
    }
    QDir().mkpath(BREVORA_SCREENSHOT_DIR);
    box->grab().save(QString(BREVORA_SCREENSHOT_DIR) + "/" + picture + ".png");
    auto* pressed = box->findChild<QPushButton*>(button);
    if (pressed)
      pressed->click();
    else
      box->reject();
  });
}

TEST_F(WindowSavesTest, AFileChangedOnDiskIsNotWrittenOverAndCanBeReloaded) {
  WriteRuleFile([](TInstance& rule) { rule.SMTPServer = "loaded.example"; });
  Start();
  Click("ButtonEditInstance");
  TypeInto("EditSMTPServer", "typed.example");
  // Another program saves the file behind the window's back.
  WriteRuleFile([](TInstance& rule) { rule.SMTPServer = "theirs.example"; });
  const std::string theirs = ReadWholeFile(RuleFile());

  std::vector<std::string> asked;
  window->SetReloadQuestion([&asked](const QString& question) {
    asked.push_back(question.toStdString());
    return false;  // Cancel
  });
  Click("ButtonSaveInstance");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("changed by another program since it was loaded"), std::string::npos)
      << asked[0];
  EXPECT_NE(asked[0].find(RuleFile()), std::string::npos) << asked[0];
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadWholeFile(RuleFile()), theirs);
  EXPECT_TRUE(window->IsEditing());
  EXPECT_EQ(Text("EditSMTPServer"), "typed.example");
  EXPECT_TRUE(window->HasUnsavedEdits());

  // The real box this time: "Reload" shows what the file holds.
  window->SetReloadQuestion(nullptr);
  AnswerNextBox("ButtonReload", "saves-changed-on-disk-question");
  Click("ButtonSaveInstance");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadWholeFile(RuleFile()), theirs);
  EXPECT_TRUE(window->IsEditing());
  EXPECT_EQ(Text("EditSMTPServer"), "theirs.example");
  EXPECT_FALSE(window->HasUnsavedEdits());
  SavePicture("saves-changed-on-disk-reloaded");

  // From the fresh values on, saving works as ever.
  TypeInto("EditSMTPServer", "mine.example");
  Click("ButtonSaveInstance");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(window->IsEditing());
  EXPECT_TRUE(Holds(RuleFile(), "<SMTPServer>mine.example</SMTPServer>"));
}

}  // namespace
}  // namespace brevora

#pragma once
// A window of its own on sandboxed settings and rule files, driven through
// its widgets by object name, with the message boxes and the question about
// unsaved edits caught instead of shown.

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "configurator/config_form.h"
#include "process/process_objects.h"
#include "support/full_rule.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora::test_support {

class WindowFixture : public ::testing::Test {
 public:
  void TearDown() override {
    window.reset();
    process.reset();
  }

  std::string Folder() const { return ConfigurationFolder(common.str() + "/"); }
  std::string RuleFile() const { return Folder() + kRuleFileName; }

  // Writes the lone rule file with the one rule "Standard", as the program
  // itself writes it.
  void WriteRuleFile(const std::function<void(TInstance&)>& fill) {
    std::filesystem::create_directories(Folder());
    TInstanceMgrs mgrs;
    mgrs.InitEmpty(RuleFile());
    TInstances rules;
    TInstance& rule = rules.Add();
    rule.InstanceName = "Standard";
    rule.ResponseLanguages.Init();
    SetDailySchedule(rule);
    fill(rule);
    ASSERT_TRUE(rules.SaveToXML(mgrs));
  }

  struct ManagedRule {
    std::string manager;
    std::function<void(TInstance&)> fill;
  };
  // Writes a manager file with one manager (and rule file) per entry.
  void WriteManagedRules(const std::vector<ManagedRule>& entries) {
    std::filesystem::create_directories(Folder());
    TInstanceMgrs mgrs;
    TInstances rules;
    for (size_t i = 0; i < entries.size(); ++i) {
      TInstanceMgr& mgr = mgrs.Add();
      mgr.iID = static_cast<int32_t>(i) + 1;
      mgr.sName = entries[i].manager;
      mgr.sConfigfile = Folder() + "rules" + std::to_string(i + 1) + ".xml";
      TInstance& rule = rules.Add();
      rule.SetInstanceMgr(mgr.iID, mgr.sName);
      rule.ResponseLanguages.Init();
      SetDailySchedule(rule);
      entries[i].fill(rule);
    }
    ASSERT_TRUE(mgrs.SaveToXML(Folder() + kManagerFileName));
    ASSERT_TRUE(rules.SaveToXML(mgrs));
  }

  // The process-wide objects and the window on them.
  void Start() {
    process = std::make_unique<ProcessObjects>();
    ShowWindow();
  }

  // A new window on the same process-wide objects.
  void ShowWindow() {
    window = std::make_unique<TFormBrevoraConfig>(*process);
    window->SetErrorMessageHandler(
        [this](const QString& text) { errors.push_back(text.toStdString()); });
    window->SetInformationMessageHandler(
        [this](const QString& text) { informations.push_back(text.toStdString()); });
    window->SetUnsavedEditsQuestion([this](const QString& text) {
      questions.push_back(text.toStdString());
      return unsavedAnswer;
    });
    window->resize(980, 700);
    window->show();
  }

  template <class Widget = QWidget>
  Widget* W(const char* name) {
    auto* widget = window->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  void ShowPageOf(QWidget* widget) {
    auto* pages = W<QTabWidget>("PageControlConfig");
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(widget))
        pages->setCurrentIndex(i);
  }

  // Brings the widget's page to the front and presses it as the operator
  // would (by keyboard: quick mouse clicks in a row count as double clicks).
  void Click(const char* name) {
    auto* button = W<QAbstractButton>(name);
    ShowPageOf(button);
    QTest::keyClick(button, Qt::Key_Space);
  }

  void SetChecked(const char* name, bool checked) {
    if (W<QAbstractButton>(name)->isChecked() != checked)
      Click(name);
  }

  // Types text into a line or a memo, in place of what it held; a line
  // break is the Return key.
  void TypeInto(const char* name, const QString& text) {
    QWidget* widget = W(name);
    ShowPageOf(widget);
    if (auto* line = qobject_cast<QLineEdit*>(widget))
      line->clear();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
      memo->clear();
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0)
        QTest::keyClick(widget, Qt::Key_Return);
      QTest::keyClicks(widget, lines[i]);
    }
  }

  void SetNumber(const char* name, int value) { W<QSpinBox>(name)->setValue(value); }

  // Picks a list entry the way the operator does (which emits "activated").
  void Pick(const char* name, int index) {
    auto* list = W<QComboBox>(name);
    ShowPageOf(list);
    list->setCurrentIndex(index);
    emit list->activated(index);
  }

  int IndexOfData(const char* list, int number) { return W<QComboBox>(list)->findData(number); }

  void SelectRule(int index) { W<QComboBox>("ComboBoxInstances")->setCurrentIndex(index); }

  QString Text(const char* name) {
    QWidget* widget = W(name);
    if (auto* line = qobject_cast<QLineEdit*>(widget))
      return line->text();
    return qobject_cast<QPlainTextEdit*>(widget)->toPlainText();
  }

  QStringList OutputLines() {
    const QString text = Text("MemoOutput");
    return text.isEmpty() ? QStringList() : text.split('\n');
  }

  bool Enabled(const char* name) { return W(name)->isEnabled(); }
  bool Hidden(const char* name) { return W(name)->isHidden(); }

  // The command-line program on the window's settings and configuration folder.
  ProgramResult Brevora(const std::vector<std::string>& args) const {
    return RunProgram(CliProgram(), args,
                      {{"BREVORA_REGISTRY_DIR", registry.folder().str()},
                       {"BREVORA_COMMON_DATA_DIR", common.str()},
                       {"XDG_CONFIG_HOME", common / "config"},
                       {"HOME", common.str()}});
  }

  // The window as it is now, as a PNG in the build's picture folder.
  void SavePicture(const QString& name) {
    QDir().mkpath(BREVORA_SCREENSHOT_DIR);
    const QString file = QString(BREVORA_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
  }

  RegistrySandbox registry;
  TempFolder common;
  ScopedEnv commonEnv{"BREVORA_COMMON_DATA_DIR", common.str().c_str()};
  std::unique_ptr<ProcessObjects> process;
  std::unique_ptr<TFormBrevoraConfig> window;
  std::vector<std::string> errors;
  std::vector<std::string> informations;
  // The question about unsaved edits on closing, and the operator's answer.
  std::vector<std::string> questions;
  TFormBrevoraConfig::UnsavedEditsChoice unsavedAnswer =
      TFormBrevoraConfig::UnsavedEditsChoice::Cancel;
};

}  // namespace brevora::test_support

#pragma once
// A window of its own on sandboxed settings and rule files, driven through
// its widgets by object name, with both message boxes caught instead of shown.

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
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "configurator/config_form.h"
#include "configurator/full_rule.h"
#include "process/process_objects.h"
#include "support/sandbox.h"

namespace brevora::configurator_test {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class WindowFixture : public ::testing::Test {
 public:
  void TearDown() override {
    window.reset();
    process.reset();
  }

  std::string Folder() const { return ConfigurationFolder(common.str() + "/"); }
  std::string RuleFile() const { return Folder() + kRuleFileName; }

  // Writes the lone rule file with the one rule "Standard".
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

  void Start() {
    process = std::make_unique<ProcessObjects>();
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

  // Presses the button as the operator would, by keyboard (quick mouse
  // clicks in a row count as double clicks).
  void Click(const char* name) {
    auto* button = W<QAbstractButton>(name);
    ShowPageOf(button);
    QTest::keyClick(button, Qt::Key_Space);
  }

  void SetChecked(const char* name, bool checked) {
    if (W<QAbstractButton>(name)->isChecked() != checked)
      Click(name);
  }

  void TypeInto(const char* name, const QString& text) {
    auto* line = W<QLineEdit>(name);
    ShowPageOf(line);
    line->clear();
    QTest::keyClicks(line, text);
  }

  void SetNumber(const char* name, int value) { W<QSpinBox>(name)->setValue(value); }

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

  // The window as it is now, as a PNG in the build's picture folder.
  void SavePicture(const QString& name) {
    QDir().mkpath(BREVORA_SCREENSHOT_DIR);
    const QString file = QString(BREVORA_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
  }

  test_support::RegistrySandbox registry;
  test_support::TempFolder common;
  test_support::ScopedEnv commonEnv{"BREVORA_COMMON_DATA_DIR", common.str().c_str()};
  std::unique_ptr<ProcessObjects> process;
  std::unique_ptr<TFormBrevoraConfig> window;
  std::vector<std::string> errors;
  std::vector<std::string> informations;
  // The question about unsaved edits on closing, and the operator's answer.
  std::vector<std::string> questions;
  TFormBrevoraConfig::UnsavedEditsChoice unsavedAnswer =
      TFormBrevoraConfig::UnsavedEditsChoice::Cancel;
};

}  // namespace brevora::configurator_test

// The window as a keyboard and screen-reader user meets it: every field found
// by its caption through the accessibility interface, the lamps saying their
// state, pages without a tab out of reach, the tab order, a key for every
// button; and the notices and the question on closing that keep an operator
// from losing work or being misled.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "configurator/status_lamp.h"
#include "editing/rule_field_edit.h"
#include "support/window/window_fixture.h"

// Readable values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;
using test_support::WindowFixture;
using Choice = TFormBrevoraConfig::UnsavedEditsChoice;

bool IsEditableField(QAccessible::Role role) {
  return role == QAccessible::EditableText || role == QAccessible::SpinBox ||
         role == QAccessible::ComboBox || role == QAccessible::List;
}

// The name a screen reader announces for a field: its own accessible name,
// else the caption of a label that names it (a buddy label). A group box's
// heading does not count: it names the group, not the field.
QString FieldName(QAccessibleInterface* field) {
  if (auto* widget = qobject_cast<QWidget*>(field->object()); widget)
    if (!widget->accessibleName().isEmpty())
      return widget->accessibleName();
  for (const auto& [label, relation] : field->relations(QAccessible::Label))
    if (label && qobject_cast<QLabel*>(label->object()) &&
        !label->text(QAccessible::Name).isEmpty())
      return label->text(QAccessible::Name);
  return {};
}

// Every editable field below the interface, by object name, with its name.
void CollectFields(QAccessibleInterface* node, std::map<QString, QString>& fields) {
  if (!node)
    return;
  if (IsEditableField(node->role())) {
    // A field's own parts (a list's items, a combo box's pop-up) are not
    // fields of their own.
    fields[node->object() ? node->object()->objectName() : QString("?")] = FieldName(node);
    return;
  }
  for (int i = 0; i < node->childCount(); ++i)
    CollectFields(node->child(i), fields);
}

class WindowAccessTest : public WindowFixture {
 public:
  void StartEditing() {
    Start();
    Click("ButtonEditInstance");
    ASSERT_TRUE(window->IsEditing());
  }

  QTabWidget* Pages() { return W<QTabWidget>("PageControlConfig"); }

  std::vector<QString> TabCaptionsOfTheTabBar() {
    std::vector<QString> captions;
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Pages()->tabBar());
    for (int i = 0; i < tabs->childCount(); ++i)
      if (tabs->child(i)->role() == QAccessible::PageTab)
        captions.push_back(tabs->child(i)->text(QAccessible::Name));
    return captions;
  }
};

// Walks the accessibility tree with each page in front in turn and fails on
// a text, number, list or drop-down field that has no name of its own.
TEST_F(WindowAccessTest, EveryEditableFieldOnEveryPageHasAName) {
  WriteRuleFile([](TInstance&) {});
  Start();
  process->Ini().iDebugMode.SetAsInteger(5179);
  Click("ButtonEditInstance");
  std::map<QString, QString> fields;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
  ASSERT_NE(root, nullptr);
  for (int i = 0; i < Pages()->count(); ++i) {
    Pages()->setCurrentIndex(i);
    CollectFields(root, fields);
  }
  Click("ButtonCheckInstance");
  CollectFields(root, fields);

  std::vector<QString> unnamed;
  for (const auto& [object, name] : fields)
    if (name.trimmed().isEmpty())
      unnamed.push_back(object);
  std::printf("editable fields: %zu, fields without a name: %zu\n", fields.size(), unnamed.size());
  for (const QString& object : unnamed)
    ADD_FAILURE() << "no accessible name: " << object.toStdString();
  EXPECT_GE(fields.size(), 48u);

  // Each field by its own caption, not by its group's heading.
  const std::map<QString, QString> captions = {
      {"ComboBoxInstances", "Workflow Rule"},
      {"EditIncEMailServer", "Servername"},
      {"JvSpinEditIncEMailPort", "Server Port"},
      {"EditIncEMailPassword", "Password"},
      {"ComboBoxIncEMailSSLMethod", "SSL Options"},
      {"ComboBoxIncEMailTLS", "TLS mode"},
      {"EditSMTPServer", "Servername"},
      {"EditForwardOtherAddress", "Forward Non-Activation Messages to"},
      {"MemoMirrorAddresses", "Mirror all response E-Mails to"},
      {"EditEMailSubjectSuccess", "Subject"},
      {"MemoAnswerEMailGeneralError", "E-Mail Content"},
      {"JvSpinEditXminutes", "minutes"},
      {"DateTimePickerRunDailyAt", "Run daily at "},
      {"ListBoxHelpForProduct", "Configure Workflow for"},
      {"EditPrev", "Prev"},
      {"MemoCheck", "Findings of the configuration check"},
  };
  for (const auto& [object, caption] : captions) {
    ASSERT_TRUE(fields.contains(object)) << object.toStdString();
    EXPECT_EQ(fields[object], caption) << object.toStdString();
  }
  // The four subject fields say which answer they belong to.
  EXPECT_EQ(W("EditEMailSubjectNotInList")->accessibleDescription(), "Not in list response");
}

// Before "Edit" the strip's selector is named too.
TEST_F(WindowAccessTest, SelectorIsNamedWhileBrowsing) {
  Start();
  std::map<QString, QString> fields;
  CollectFields(QAccessible::queryAccessibleInterface(window.get()), fields);
  EXPECT_EQ(fields["ComboBoxInstances"], "Workflow Rule");
}

// Pages without a tab are not in the tab bar at all: nothing, assistive
// technology included, can bring them up.
TEST_F(WindowAccessTest, PagesWithoutATabAreOutOfReach) {
  struct Case {
    int debugMode;
    std::vector<QString> tabs;
  };
  const std::vector<QString> usual = {
      "Incoming E-Mail", "E-Mail Processing",  "Response E-Mail", "Outgoing E-Mail",
      "Scheduler",       "Test Configuration", "General",         "Hosting"};
  std::vector<QString> withDebug = usual;
  withDebug.insert(withDebug.begin() + 3, "Debug");
  for (const Case& c : {Case{0, usual}, Case{5179, withDebug}, Case{0, usual}}) {
    SCOPED_TRACE(c.debugMode);
    if (!process)
      Start();
    process->Ini().iDebugMode.SetAsInteger(c.debugMode);
    Click("ButtonEditInstance");
    EXPECT_EQ(TabCaptionsOfTheTabBar(), c.tabs);
    EXPECT_EQ(Pages()->indexOf(W("TabSheetParams")), -1);
    EXPECT_EQ(Pages()->indexOf(W("TabSheetCheck")), -1);
    EXPECT_EQ(Pages()->indexOf(W("TabSheetDebug")) >= 0, c.debugMode == 5179);
    Click("ButtonCancelInstance");
  }

  // "Save and Check Workflow" brings the check page to the front without a
  // tab; choosing another tab takes it out again.
  Click("ButtonEditInstance");
  Click("ButtonCheckInstance");
  EXPECT_EQ(Pages()->currentWidget(), W("TabSheetCheck"));
  EXPECT_FALSE(Pages()->isTabVisible(Pages()->indexOf(W("TabSheetCheck"))));
  Pages()->setCurrentWidget(W("TabSheetGeneral"));
  EXPECT_EQ(Pages()->indexOf(W("TabSheetCheck")), -1);
  EXPECT_EQ(Pages()->currentWidget(), W("TabSheetGeneral"));
  EXPECT_EQ(TabCaptionsOfTheTabBar(), usual);
}

// The lamps say what they stand for and their state, and follow it.
TEST_F(WindowAccessTest, LampsSayTheirCaptionAndState) {
  Start();
  for (const auto& [lamp, caption] :
       {std::pair{"JvLEDPOP", "Reading mail from POP3"},
        std::pair{"JvLEDWAS", "Processing mail by Activation Server"},
        std::pair{"JvLEDAnswer", "Sending E-Mail with Unlock Key(s)"}}) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(W(lamp));
    EXPECT_EQ(iface->text(QAccessible::Name), QString(caption) + ", dark") << lamp;
    EXPECT_EQ(iface->text(QAccessible::Description), "dark") << lamp;
  }

  QLabel widget;
  WidgetStatusLamp lamp(&widget, "Reading mail from POP3");
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* state;
  };
  const Step steps[] = {
      {"lit green",
       [&] {
         lamp.SetOnColour(kLampGreen);
         lamp.SetLit(true);
       },
       "lit green"},
      {"red on", [&] { lamp.SetOnColour(kLampRed); }, "lit red"},
      {"dark", [&] { lamp.SetLit(false); }, "dark"},
      {"dark blue", [&] { lamp.SetOffColour(kLampBlue); }, "dark blue"},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(iface->text(QAccessible::Name), QString("Reading mail from POP3, ") + step.state)
        << step.what;
    EXPECT_EQ(iface->text(QAccessible::Description), step.state) << step.what;
  }
}

// Tab goes from the tab bar through the page in front, field by field as the
// eye reads it, and only then to the buttons below the pages.
TEST_F(WindowAccessTest, TabOrderFollowsThePage) {
  StartEditing();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto visit = [&](QWidget* start, int steps) {
    start->setFocus(Qt::TabFocusReason);
    std::vector<QString> seen;
    for (int i = 0; i < steps; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen.push_back(QApplication::focusWidget()->objectName());
    }
    return seen;
  };
  Pages()->setCurrentWidget(W("TabSheetRequestSource"));
  // Disabled fields take no stop: the address field needs its box checked.
  SetChecked("CheckBoxForwardNonActivationMessages", true);
  // The OAuth 2.0 fields below are disabled while the log-in takes a password.
  const std::vector<QString> incoming = visit(Pages()->tabBar(), 15);
  const std::vector<QString> expected = {"RadioButtonPOP3",
                                         "EditIncEMailServer",
                                         "JvSpinEditIncEMailPort",
                                         "EditIncEMailAccount",
                                         "EditIncEMailPassword",
                                         "CheckBoxIncEMailUseSSL",
                                         "ComboBoxIncEMailSSLMethod",
                                         "ComboBoxIncEMailTLS",
                                         "CheckBoxForwardNonActivationMessages",
                                         "EditForwardOtherAddress",
                                         "ComboBoxIncEMailAuthentication",
                                         "ImageHelpErrorMsg",
                                         "ButtonCheckInstance",
                                         "ButtonSaveInstance",
                                         "ButtonCancelInstance"};
  std::vector<QString> shown = incoming;
  // The radio group takes one stop: at the chosen item.
  if (!shown.empty() && shown[0] == "RadioButtonIMAP")
    shown[0] = "RadioButtonPOP3";
  EXPECT_EQ(shown, expected);

  // On every page the page's fields come before the strip below.
  for (int i = 0; i < Pages()->count(); ++i) {
    Pages()->setCurrentIndex(i);
    const std::vector<QString> seen = visit(Pages()->tabBar(), 1);
    QWidget* first = window->findChild<QWidget*>(seen[0]);
    ASSERT_NE(first, nullptr) << seen[0].toStdString();
    EXPECT_TRUE(Pages()->currentWidget()->isAncestorOf(first))
        << Pages()->tabText(i).toStdString() << ": " << seen[0].toStdString();
  }
}

// Every button has a key; the captions are shown as they are.
TEST_F(WindowAccessTest, EveryButtonHasAKeyAndItsCaption) {
  StartEditing();
  std::vector<QKeySequence> stripKeys;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    // Check boxes and radio buttons are fields; a tab bar's scroll arrows
    // are the tab bar's.
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) ||
        qobject_cast<QTabBar*>(button->parentWidget()))
      continue;
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_FALSE(button->shortcut().isEmpty());
    EXPECT_FALSE(button->text().contains('&'));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    EXPECT_FALSE(iface->actionInterface() == nullptr);
  }
  EXPECT_EQ(W<QAbstractButton>("ButtonRunNow")->text(), "Run now...");
  EXPECT_EQ(W<QAbstractButton>("ButtonSaveInstance")->shortcut(), QKeySequence(QKeySequence::Save));
  // The keys of the strips are not taken by any page.
  std::map<QString, QString> owner;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->shortcut().isEmpty() || qobject_cast<QCheckBox*>(button) ||
        qobject_cast<QRadioButton*>(button))
      continue;
    const QString key = button->shortcut().toString();
    const bool strip = !Pages()->isAncestorOf(button);
    if (owner.contains(key)) {
      const bool otherStrip = !Pages()->isAncestorOf(W(owner[key].toUtf8().constData()));
      EXPECT_FALSE(strip || otherStrip) << key.toStdString() << ": " << owner[key].toStdString()
                                        << ", " << button->objectName().toStdString();
    }
    owner[key] = button->objectName();
  }
}

// ------------------------------------------------------------- number fields

// The number fields take what "rules set" takes.
TEST_F(WindowAccessTest, NumberFieldsHaveTheRangesOfTheFieldTable) {
  StartEditing();
  for (const std::string& name : NumberControlNames()) {
    SCOPED_TRACE(name);
    auto* spin = W<QSpinBox>(name.c_str());
    const NumberRange range = NumberControlRange(name);
    EXPECT_EQ(spin->minimum(), range.lowest);
    EXPECT_EQ(spin->maximum(), range.highest);
  }
  struct Case {
    const char* control;
    const char* typed;
  };
  const Case cases[] = {
      {"JvSpinEditIncEMailPort", "70000"},  {"JvSpinEditSMTPPort", "-5"},
      {"JvSpinEditSMTPPort", "70000"},      {"JvSpinEditProxyPort", "70000"},
      {"JvSpinEditProxyPort", "999999999"}, {"JvSpinEditXminutes", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    auto* spin = W<QSpinBox>(c.control);
    ShowPageOf(spin);
    spin->selectAll();
    QTest::keyClicks(spin, c.typed);
    EXPECT_LE(spin->value(), NumberControlRange(c.control).highest);
    EXPECT_GE(spin->value(), NumberControlRange(c.control).lowest);
  }
}

// Every number field of the window, before any rule is edited too, has the
// range of its row in the field table: a spin box without a row, or with a
// range of its own, would take what "rules set" refuses.
TEST_F(WindowAccessTest, EveryNumberFieldHasTheRangeOfItsRowFromTheStart) {
  Start();
  const std::vector<std::string>& bound = NumberControlNames();
  const QList<QSpinBox*> spins = window->findChildren<QSpinBox*>();
  EXPECT_EQ(static_cast<size_t>(spins.size()), bound.size());
  for (QSpinBox* spin : spins) {
    const std::string name = spin->objectName().toStdString();
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(bound.begin(), bound.end(), name), bound.end());
    const NumberRange range = NumberControlRange(name);
    EXPECT_EQ(spin->minimum(), range.lowest);
    EXPECT_EQ(spin->maximum(), range.highest);
  }
  // However it is given, a port field does not hold 70000.
  for (const char* port : {"JvSpinEditIncEMailPort", "JvSpinEditSMTPPort", "JvSpinEditProxyPort"}) {
    SCOPED_TRACE(port);
    auto* spin = W<QSpinBox>(port);
    spin->setValue(70000);
    EXPECT_EQ(spin->value(), 65535);
  }
}

// A port the rule file already holds out of range is shown and saved as it is.
TEST_F(WindowAccessTest, OutOfRangeValueOfTheFileSurvivesAnUntouchedSave) {
  WriteRuleFile([](TInstance& rule) { rule.IncEMailPort = 99995; });
  StartEditing();
  EXPECT_EQ(W<QSpinBox>("JvSpinEditIncEMailPort")->value(), 99995);
  Click("ButtonSaveInstance");
  EXPECT_NE(ReadWholeFile(RuleFile()).find("<IncEMailPort>99995</IncEMailPort>"),
            std::string::npos);
}

// Digits typed into the hour of "Run daily at" are taken, like Up and Down.
TEST_F(WindowAccessTest, DigitsCanBeTypedIntoTheDailyTime) {
  WriteRuleFile([](TInstance& rule) {
    rule.Schedules.GetItem(0).RunMode = TSchedule::kRunModeDaily;
    rule.Schedules.GetItem(0).RunDailyAt = EncodeTime(10, 0, 0, 0);
  });
  StartEditing();
  auto* daily = W<QTimeEdit>("DateTimePickerRunDailyAt");
  ShowPageOf(daily);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  struct Case {
    const char* what;
    std::function<void()> place;
    const char* typed;
    QTime time;
  };
  const Case cases[] = {
      {"tabbed into",
       [&] {
         daily->clearFocus();
         daily->setFocus(Qt::TabFocusReason);
       },
       "07", QTime(7, 0, 0)},
      {"cursor moved back into the hour",
       [&] {
         // Tab selects the hour; Right leaves the cursor behind it.
         daily->clearFocus();
         daily->setFocus(Qt::TabFocusReason);
         QTest::keyClick(daily, Qt::Key_Right);
       },
       "18", QTime(18, 0, 0)},
      {"hour section chosen", [&] { daily->setCurrentSection(QDateTimeEdit::HourSection); }, "9",
       QTime(9, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daily->setTime(QTime(10, 0, 0));
    c.place();
    QTest::keyClicks(daily, c.typed);
    EXPECT_EQ(daily->time(), c.time) << daily->text().toStdString();
  }
  Click("ButtonSaveInstance");
  EXPECT_EQ(process->Instances().GetItem(0).Schedules.GetItem(0).RunDailyAt,
            EncodeTime(9, 0, 0, 0));
}

// ------------------------------------------------------------------ notices

// A rule file that does not parse is named at start-up, with the parser's
// message and position; no box is needed to learn it.
TEST_F(WindowAccessTest, UnparsableRuleFileIsNamedAtStartUp) {
  fs::create_directories(Folder());
  {
    std::ofstream(RuleFile(), std::ios::binary)
        << "<Brevora><Instances>\n<Instance name=\"Main\">\n</Brevora>";
  }
  Start();
  const std::string notice = window->NoticeText().toStdString();
  EXPECT_NE(notice.find("\"" + RuleFile() + "\" does not parse"), std::string::npos) << notice;
  EXPECT_NE(notice.find("line 3"), std::string::npos) << notice;
  EXPECT_TRUE(W("LabelNotice")->isVisible());
  EXPECT_TRUE(errors.empty());
  // It stays while the stand-in rule is edited.
  Click("ButtonEditInstance");
  EXPECT_EQ(window->NoticeText().toStdString(), notice);
  SavePicture("UnparsableRuleFileNotice");
}

TEST_F(WindowAccessTest, ReadableRuleFileGivesNoNotice) {
  WriteRuleFile([](TInstance&) {});
  Start();
  EXPECT_EQ(window->NoticeText(), "");
  EXPECT_FALSE(W("LabelNotice")->isVisible());
}

// Security words that are none of the known ones are shown as empty and saved
// empty: the window says so when the rule is loaded for editing.
TEST_F(WindowAccessTest, UnknownSecurityWordsAreShownAsANotice) {
  WriteRuleFile([](TInstance&) {});
  std::string xml = ReadWholeFile(RuleFile());
  auto put = [&xml](const std::string& element, const std::string& word) {
    const size_t at = xml.find("<" + element + " />");
    ASSERT_NE(at, std::string::npos) << element;
    xml.replace(at, element.size() + 4, "<" + element + ">" + word + "</" + element + ">");
  };
  put("IncEMailTLS", "STARTTLS");
  put("SMTPSSLMethod", "tlsv1.2");
  put("SMTPTLS", "require tls");  // a known word in other letter case
  // A long word with a control character is shown short and harmless.
  put("IncEMailSSLMethod", std::string(300, 'x') + "&#27;[2J");
  { std::ofstream(RuleFile(), std::ios::binary) << xml; }
  StartEditing();
  const std::string notice = window->NoticeText().toStdString();
  EXPECT_NE(notice.find("IncEMailTLS \"STARTTLS\" is no TLS mode word"), std::string::npos)
      << notice;
  EXPECT_NE(notice.find("SMTPSSLMethod \"tlsv1.2\" is no SSL method word"), std::string::npos)
      << notice;
  EXPECT_EQ(notice.find("require tls"), std::string::npos) << notice;
  EXPECT_NE(notice.find("IncEMailSSLMethod \"" + std::string(40, 'x') + "...\" is no SSL method"),
            std::string::npos)
      << notice;
  EXPECT_EQ(notice.find('\x1b'), std::string::npos);
  EXPECT_EQ(W<QComboBox>("ComboBoxIncEMailTLS")->currentText(), "");
  SavePicture("UnknownSecurityWordNotice");
}

// ---------------------------------------------------------- closing the window

TEST_F(WindowAccessTest, ClosingWithUnsavedEditsAsksFirst) {
  struct Case {
    const char* what;
    std::function<void(WindowAccessTest&)> edit;
    Choice answer;
    bool asked;
    bool closed;
    const char* inFile;  // what the rule file holds afterwards
  };
  const Case cases[] = {
      {"nothing changed", [](WindowAccessTest&) {}, Choice::Cancel, false, true, "old.example"},
      {"edit, then save",
       [](WindowAccessTest& t) {
         t.TypeInto("EditIncEMailServer", "new.example");
         t.Click("ButtonSaveInstance");
         t.Click("ButtonEditInstance");
       },
       Choice::Cancel, false, true, "new.example"},
      {"edit, discard",
       [](WindowAccessTest& t) { t.TypeInto("EditIncEMailServer", "new.example"); },
       Choice::Discard, true, true, "old.example"},
      {"edit, save", [](WindowAccessTest& t) { t.TypeInto("EditIncEMailServer", "new.example"); },
       Choice::Save, true, true, "new.example"},
      {"edit, cancel", [](WindowAccessTest& t) { t.TypeInto("EditIncEMailServer", "new.example"); },
       Choice::Cancel, true, false, "old.example"},
      {"texts moved into the rule by a language switch",
       [](WindowAccessTest& t) {
         t.TypeInto("EditEMailSubjectSuccess", "Changed subject");
         auto* languages = t.W<QComboBox>("ComboBoxLanguages");
         const int other = languages->currentIndex() == 0 ? 1 : 0;
         languages->setCurrentIndex(other);
         emit languages->activated(other);
       },
       Choice::Discard, true, true, "old.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    questions.clear();
    WriteRuleFile([](TInstance& rule) { rule.IncEMailServer = "old.example"; });
    StartEditing();
    c.edit(*this);
    unsavedAnswer = c.answer;
    EXPECT_EQ(window->close(), c.closed);
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_NE(questions[0].find("\"Standard\" has changes that are not saved"), std::string::npos)
          << questions[0];
    }
    EXPECT_NE(ReadWholeFile(RuleFile()).find(std::string("<IncEMailServer>") + c.inFile),
              std::string::npos);
    EXPECT_TRUE(errors.empty());
    if (!c.closed) {
      EXPECT_TRUE(window->IsEditing());
      EXPECT_EQ(Text("EditIncEMailServer"), "new.example");
    }
  }
  // Browsing, nothing is asked.
  TearDown();
  questions.clear();
  Start();
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(questions.empty());
}

// --------------------------------------------------------------- the layout

TEST_F(WindowAccessTest, BrowsingStateKeepsTheSelectorAtTheTop) {
  Start();
  // The layout settles once the events of the first show are handled.
  QApplication::processEvents();
  QWidget* selector = W("ComboBoxInstances");
  const int top = selector->mapTo(window.get(), QPoint(0, 0)).y();
  EXPECT_LT(top, 40);
  EXPECT_TRUE(W("LabelBrowsingHint")->isVisible());
  const int bottom = W("ButtonSaveInstance")->mapTo(window.get(), QPoint(0, 0)).y();
  EXPECT_GT(bottom, window->height() - 60);
  SavePicture("Browsing");
  Click("ButtonEditInstance");
  EXPECT_FALSE(W("LabelBrowsingHint")->isVisible());
}

// The output list takes the free height of the test page and wraps long lines.
TEST_F(WindowAccessTest, OutputListTakesTheFreeSpaceAndWrapsLongLines) {
  StartEditing();
  auto* output = W<QPlainTextEdit>("MemoOutput");
  ShowPageOf(output);
  QApplication::processEvents();
  QWidget* page = W("TabSheetTest");
  const int bottom = output->mapTo(page, QPoint(0, output->height())).y();
  EXPECT_GT(bottom, page->height() - 40);
  EXPECT_GT(output->width(), page->width() / 3);
  EXPECT_NE(output->lineWrapMode(), QPlainTextEdit::NoWrap);
  output->setPlainText(QString(300, 'x'));
  QApplication::processEvents();
  EXPECT_FALSE(output->horizontalScrollBar()->isVisible());
  SavePicture("TestPageLongLine");
}

}  // namespace
}  // namespace brevora

// The configurator window driven through its widgets, found by object name,
// on rule files written to a sandboxed configuration folder.

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "configurator/config_form.h"
#include "foundation/date_time.h"
#include "foundation/help_address.h"
#include "foundation/version_info.h"
#include "logging/log.h"
#include "process/process_objects.h"
#include "support/full_rule.h"
#include "support/read_file.h"
#include "support/window/window_fixture.h"

namespace brevora {
namespace {

using test_support::FillEveryField;
using test_support::FixedClock;
using test_support::ReadWholeFile;

// The window's tests at the editor's fixed moment.
class ConfigWindowTest : public test_support::WindowFixture {
 protected:
  // Every test of this fixture runs with the clock source set to FixedClock for as long as the
  // fixture object lives, which is why the debug page's times can be compared with
  // test_support::FixedNow().
  ScopedClockSource clock{FixedClock()};
};

// With no rule file, the window opens in browsing state. Only the rule selector and Edit are
// usable, and the rule page control is both hidden and disabled. The hosted edition hides the
// rule, schedule, run-mode and inform-mail controls and leaves only the daily run time and the
// every-X-minutes controls.
TEST_F(ConfigWindowTest, StartsBrowsingWithTheHostedEditionsFixedStates) {
  Start();
  EXPECT_EQ(window->windowTitle(), "Brevora - Configurator");
  EXPECT_FALSE(window->IsEditing());
  EXPECT_TRUE(Hidden("PageControlConfig"));
  EXPECT_FALSE(Enabled("PageControlConfig"));
  // Each name is streamed into the failure message, so a failing loop iteration points at the
  // widget concerned.
  for (const char* name : {"ComboBoxInstances", "ButtonEditInstance"})
    EXPECT_TRUE(Enabled(name)) << name;
  for (const char* name : {"ButtonSaveInstance", "ButtonCheckInstance", "ButtonCancelInstance"})
    EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_TRUE(Enabled("ImageHelpErrorMsg"));
  // No rule file: the one rule "Standard".
  auto* selector = W<QComboBox>("ComboBoxInstances");
  // An ASSERT here stops the test before currentText is read from a selector with no item or with
  // extra items.
  ASSERT_EQ(selector->count(), 1);
  EXPECT_EQ(selector->currentText(), "Standard");

  for (const char* name :
       {"ButtonNewInstance", "ButtonDelInstance", "ButtonNewSchedule", "ButtonDeleteSchedule",
        "LabelSchedule", "ComboBoxSchedules", "ButtonSaveSchedule", "RadioButtonRunNever",
        "RadioButtonModeDate", "RadioButtonModeDaily", "DateTimePickerRunAtDate",
        "DateTimePickerRunAtTime", "CheckBoxEveryXdays", "JvSpinEditXdays", "LabelDays",
        "JvSpinEditInformInterval", "EditLastInformMail"})
    EXPECT_TRUE(Hidden(name)) << name;
  for (const char* name : {"LabelScheduleInfo", "LabelModeDaily", "DateTimePickerRunDailyAt",
                           "CheckBoxEveryXminutes", "JvSpinEditXminutes", "LabelMinutes"})
    EXPECT_FALSE(Hidden(name)) << name;
  // The label text is compared verbatim, so any change to the form's notice must be made here as
  // well.
  EXPECT_EQ(W<QLabel>("LabelScheduleInfo")->text(),
            "Notice: The processing intervall may be limited on the Hosting Environment.");

  auto* pages = W<QTabWidget>("PageControlConfig");
  // While browsing, the test page is the current widget even though the page control around it is
  // hidden.
  EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheetTest");
  EXPECT_TRUE(pages->isTabVisible(pages->indexOf(W("TabSheetHosting"))));
  // Parameters, check and debug pages start without a visible tab; the hosting page keeps its tab.
  for (const char* page : {"TabSheetParams", "TabSheetCheck", "TabSheetDebug"})
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(W(page)))) << page;
  // The four security lists hold the empty item and the words.
  EXPECT_EQ(W<QComboBox>("ComboBoxSMTPTLS")->count(), 5);
  // The SMTP list's 5 is the empty item plus four words; by the same count, the SSL method list's
  // 7 is the empty item plus six.
  EXPECT_EQ(W<QComboBox>("ComboBoxIncEMailSSLMethod")->count(), 7);
}

// Edit switches the window to editing. The page control appears, the selector and Edit lock, Save
// unlocks, and the request source page comes to the front.
TEST_F(ConfigWindowTest, EditSaveAndCancelSwitchBetweenTheTwoStates) {
  Start();
  Click("ButtonEditInstance");
  EXPECT_TRUE(window->IsEditing());
  EXPECT_FALSE(Hidden("PageControlConfig"));
  EXPECT_FALSE(Enabled("ComboBoxInstances"));
  EXPECT_FALSE(Enabled("ButtonEditInstance"));
  EXPECT_TRUE(Enabled("ButtonSaveInstance"));
  EXPECT_EQ(W<QTabWidget>("PageControlConfig")->currentWidget()->objectName(),
            "TabSheetRequestSource");

  // The test page started invisible; bringing it to the front shows it.
  ShowPageOf(W("EditTestmailEMail"));
  // ShowPageOf brings forward the page that holds the given widget, and only then does the test
  // page report itself visible.
  EXPECT_TRUE(W("TabSheetTest")->isVisible());

  // Cancel and Save both leave editing. Save also creates the rule file, which did not exist when
  // the window started, and it reports no error.
  Click("ButtonCancelInstance");
  EXPECT_FALSE(window->IsEditing());
  Click("ButtonEditInstance");
  Click("ButtonSaveInstance");
  EXPECT_FALSE(window->IsEditing());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(std::filesystem::exists(RuleFile()));

  // An empty selector: "Edit" does nothing.
  SelectRule(-1);
  // With no item selected in the selector, Edit has no rule to load, so the window must stay in
  // browsing state.
  Click("ButtonEditInstance");
  EXPECT_FALSE(window->IsEditing());
}

// The debug setting is changed while browsing on the same process for every case. Both Edit and
// Cancel are checked, so each state change rereads it. Of the three values, only 5179 shows the
// debug tab; 0 and the neighbouring 5180 hide it.
TEST_F(ConfigWindowTest, DebugPageFollowsTheSettingAtEveryStateChange) {
  struct Case {
    int debugMode;
    bool shown;
  };
  for (const Case c : {Case{5179, true}, Case{0, false}, Case{5180, false}}) {
    // Only the first case starts the window; the later cases reuse the same process and window.
    if (!process)
      Start();
    process->Ini().iDebugMode.SetAsInteger(c.debugMode);
    Click("ButtonEditInstance");
    auto* pages = W<QTabWidget>("PageControlConfig");
    EXPECT_EQ(pages->isTabVisible(pages->indexOf(W("TabSheetDebug"))), c.shown) << c.debugMode;
    Click("ButtonCancelInstance");
    EXPECT_EQ(pages->isTabVisible(pages->indexOf(W("TabSheetDebug"))), c.shown) << c.debugMode;
  }
}

// The round trip: every field set, saved without touching anything.
TEST_F(ConfigWindowTest, SavingAnUntouchedRuleLeavesItsFileByteIdentical) {
  // FillEveryField writes a rule with every field set, and the bytes read before Start serve as
  // the baseline for the final comparison.
  WriteRuleFile(FillEveryField);
  const std::string before = ReadWholeFile(RuleFile());
  Start();
  Click("ButtonEditInstance");
  // The loaded values cover several cases: surrounding spaces and non-ASCII text, a port of 99995
  // (so the spin box's maximum reaches at least that), an SSL method word, seconds in the daily
  // time, and an empty line plus trailing newline in a memo. A byte-identical save then shows each
  // value survived both directions.
  EXPECT_EQ(Text("EditIncEMailServer"), QString::fromUtf8(" mail.zürich.example "));
  EXPECT_EQ(W<QSpinBox>("JvSpinEditIncEMailPort")->value(), 99995);
  EXPECT_EQ(W<QComboBox>("ComboBoxIncEMailSSLMethod")->currentText(), "TLS v1.2");
  EXPECT_EQ(W<QTimeEdit>("DateTimePickerRunDailyAt")->time(), QTime(7, 45, 30));
  EXPECT_EQ(Text("MemoAnswerEMailSuccess"), "Line 1 10000\n\nLine 3\n");
  // The mirror addresses are shown one per line; the next test shows them stored joined by ';'
  // with a trailing ';'.
  EXPECT_EQ(Text("MemoMirrorAddresses"), "a@example.com\nb@example.com");

  Click("ButtonSaveInstance");
  // GoogleTest evaluates the streamed message only when the assertion fails, so errors.front() is
  // read only when errors holds an entry.
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadWholeFile(RuleFile()), before);
}

// Both SSL switches start true. Clicking only the outgoing box must clear SMTPUseSSL and leave
// IncEMailUseSSL set, which shows that the two boxes are not linked.
TEST_F(ConfigWindowTest, OperatorInputReachesTheRuleFile) {
  WriteRuleFile([](TInstance& rule) {
    rule.IncEMailUseSSL = true;
    rule.SMTPUseSSL = true;
    rule.MirrorAllAnswers = true;
  });
  Start();
  Click("ButtonEditInstance");
  TypeInto("EditIncEMailServer", "pop.example");
  auto* port = W<QSpinBox>("JvSpinEditIncEMailPort");
  // The port is set through the spin box's value rather than typed.
  port->setValue(110);
  // Choosing the POP3 radio button stores IncEMailPOType as 0.
  Click("RadioButtonPOP3");
  Click("CheckBoxSMTPUseSSL");  // the outgoing box only
  TypeInto("MemoMirrorAddresses", "x@example.com\ny@example.com");
  TypeInto("EditEMailSubjectSuccess", "Your keys");
  W<QTimeEdit>("DateTimePickerRunDailyAt")->setTime(QTime(6, 30, 0));
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty());

  // Each change is checked twice: in the rule object after saving, and as text in the rule file.
  const TInstance& rule = process->Instances().GetItem(0);
  EXPECT_EQ(rule.IncEMailServer, "pop.example");
  EXPECT_EQ(rule.IncEMailPort, 110);
  EXPECT_EQ(rule.IncEMailPOType, 0);
  EXPECT_TRUE(rule.IncEMailUseSSL);
  EXPECT_FALSE(rule.SMTPUseSSL);
  EXPECT_EQ(rule.ResponseBCCAddresses, "x@example.com;y@example.com;");
  const std::string file = ReadWholeFile(RuleFile());
  // The daily time is written to the file as hours, minutes and seconds, "06:30:00".
  for (const char* text : {"<IncEMailServer>pop.example</IncEMailServer>",
                           "<SMTPUseSSL>false</SMTPUseSSL>", "Your keys", "06:30:00"})
    EXPECT_NE(file.find(text), std::string::npos) << text;
}

// Every switch starts off. The steps run in order, and each expectation depends on the clicks
// before it. The first step turns the proxy on. The second turns the browser proxy on, which locks
// the manual server and port. The third turns the proxy off again, which locks the browser-proxy
// box even though it stays checked.
TEST_F(ConfigWindowTest, EnablingRulesFollowTheOperatorsClicks) {
  WriteRuleFile([](TInstance& rule) {
    rule.UseLocalProxy = false;
    rule.UseLocalIEProxy = false;
    rule.UseProjectFromRequest = false;
    rule.TestmailRandomSerial = false;
    rule.IncEMailUseSSL = false;
  });
  Start();
  Click("ButtonEditInstance");
  // Starting state: the browser-proxy box and the incoming TLS list are locked, while the default
  // project and test serial fields are usable.
  EXPECT_FALSE(Enabled("CheckBoxProxyIE"));
  EXPECT_TRUE(Enabled("EditDefaultProject"));
  EXPECT_TRUE(Enabled("EditTestmailSerial"));
  EXPECT_FALSE(Enabled("ComboBoxIncEMailTLS"));

  struct Step {
    const char* click;
    std::vector<std::pair<const char*, bool>> expected;
  };
  const Step steps[] = {
      {"CheckBoxUseProxy", {{"CheckBoxProxyIE", true}, {"EditProxyServer", true}}},
      {"CheckBoxProxyIE", {{"EditProxyServer", false}, {"JvSpinEditProxyPort", false}}},
      {"CheckBoxUseProxy", {{"CheckBoxProxyIE", false}, {"LabelProxyPort", false}}},
      {"CheckBoxUseProjectFromRequest",
       {{"EditDefaultProject", false}, {"LabelDefaultProject", false}}},
      {"CheckBoxTestmailRandomSerial",
       {{"EditTestmailSerial", false}, {"LabelTestmailSerial", false}}},
      {"CheckBoxIncEMailUseSSL", {{"ComboBoxIncEMailTLS", true}, {"ComboBoxSMTPTLS", true}}},
      {"CheckBoxEveryXminutes", {{"JvSpinEditXminutes", true}, {"LabelMinutes", true}}},
  };
  for (const Step& step : steps) {
    Click(step.click);
    // Each pair is a widget name and its expected enabled state, reported together with the click
    // that preceded it.
    for (const auto& [name, enabled] : step.expected)
      EXPECT_EQ(Enabled(name), enabled) << step.click << ": " << name;
  }
}

// Two rules alike by their selector text: the item keeps its own rule.
TEST_F(ConfigWindowTest, EditLoadsTheRuleOfTheSelectedItem) {
  // WriteManagedRules writes one file per entry, rules1.xml and rules2.xml, judging by the files
  // read back below. Both rules share InstanceName "Main", and only their SMTP servers tell them
  // apart.
  WriteManagedRules({
      {"Alpha",
       [](TInstance& rule) {
         rule.InstanceName = "Main";
         rule.SMTPServer = "alpha";
       }},
      {"Shop-->EU",
       [](TInstance& rule) {
         rule.InstanceName = "Main";
         rule.SMTPServer = "eu";
       }},
  });
  // The first rule's file is kept as a baseline, because saving the second rule must not touch it.
  const std::string alphaFile = ReadWholeFile(Folder() + "rules1.xml");
  Start();
  ASSERT_EQ(W<QComboBox>("ComboBoxInstances")->count(), 2);
  // Item 1 is the second rule. The field must show "eu", and the saved change must land in
  // rules2.xml only.
  SelectRule(1);
  Click("ButtonEditInstance");
  EXPECT_EQ(Text("EditSMTPServer"), "eu");
  TypeInto("EditSMTPServer", "eu-changed");
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty());
  EXPECT_NE(ReadWholeFile(Folder() + "rules2.xml").find("eu-changed"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(Folder() + "rules1.xml"), alphaFile);
}

// Rules made in memory may even share their selector text exactly.
TEST_F(ConfigWindowTest, EditLoadsTheRuleOfTheItemAmongTwins) {
  // The process is built in memory and shown with ShowWindow instead of Start, so no rule file
  // takes part.
  process = std::make_unique<ProcessObjects>();
  for (const char* server : {"first", "second"}) {
    TInstance& twin = process->Instances().Add();
    twin.InstanceName = "Twin";
    twin.SMTPServer = server;
  }
  ShowWindow();
  auto* selector = W<QComboBox>("ComboBoxInstances");
  // The two twins added plus the rule already in the list make 3 items. Items 1 and 2 have equal
  // text, so a lookup by text would find item 1.
  ASSERT_EQ(selector->count(), 3);
  ASSERT_EQ(selector->itemText(1), selector->itemText(2));
  SelectRule(2);
  Click("ButtonEditInstance");
  EXPECT_EQ(Text("EditSMTPServer"), "second");
  // Selecting item 2 must load "second" and make item 2 itself the active instance; the instances
  // are compared by address.
  EXPECT_EQ(&process->Instances().GetActiveInstance(), &process->Instances().GetItem(2));
}

TEST_F(ConfigWindowTest, SaveAndCheckShowsTheFindingsAndStaysEditing) {
  // The rule is filled so that the check finds nothing, and its memo then holds only the start and
  // end lines.
  WriteRuleFile([](TInstance& rule) {
    rule.IncEMailPOType = 0;
    rule.IncEMailUseSSL = false;
    rule.IncEMailPort = 110;
    rule.IncEMailServer = "pop.example";
    rule.IncEMailAccount = "relay";
    rule.IncEMailPassword = "secret";
    rule.IgnoreNonActivationMessages = false;
    rule.ForwardOtherAddress = "other@example.com";
    rule.WebServiceAddress = "http://127.0.0.1:8080/service";
    rule.ForwardSuccessfullyProcessedMessages = false;
    rule.ForwardErroneousProcessedMessages = false;
    rule.SMTPServer = "smtp.example";
    rule.ResponseSenderAddress = "activation@example.com";
    rule.InternalSenderAddress = "relay@example.com";
    rule.SupervisorAddress = "supervisor@example.com";
  });
  Start();
  Click("ButtonEditInstance");
  Click("ButtonCheckInstance");
  EXPECT_EQ(Text("MemoCheck"), "Starting check...\nCheck done.");
  EXPECT_TRUE(window->IsEditing());
  auto* pages = W<QTabWidget>("PageControlConfig");
  // After Save and Check, the check page is in front although its tab stays hidden.
  EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheetCheck");
  EXPECT_FALSE(pages->isTabVisible(pages->indexOf(W("TabSheetCheck"))));

  // The check reads what was just stored: a cleared server is found.
  TypeInto("EditIncEMailServer", "   ");
  Click("ButtonCheckInstance");
  EXPECT_TRUE(Text("MemoCheck").contains("**** No EMail Server for incoming EMails set!"));
  EXPECT_NE(ReadWholeFile(RuleFile()).find("<IncEMailServer>   </IncEMailServer>"),
            std::string::npos);
}

// Putting a folder in place of the rule file makes the save fail. The error must name the rule,
// the path followed by ": ", and the cause. The window stays in editing with the typed text, and a
// later Check adds a second error and runs nothing.
TEST_F(ConfigWindowTest, FailedSaveIsShownAndKeepsTheEdits) {
  WriteRuleFile([](TInstance& rule) { rule.SMTPServer = "before"; });
  Start();
  // The rule file's place is taken by a folder: it cannot be replaced.
  std::filesystem::remove(RuleFile());
  // The file is removed first, then a folder of the same name is created in its place.
  std::filesystem::create_directory(RuleFile());
  Click("ButtonEditInstance");
  TypeInto("EditSMTPServer", "typed");
  Click("ButtonSaveInstance");

  ASSERT_EQ(errors.size(), 1u);
  // The box names the rule, the file and the cause.
  EXPECT_NE(errors[0].find("Standard"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(RuleFile() + ": "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("is a folder"), std::string::npos) << errors[0];
  EXPECT_TRUE(window->IsEditing());
  EXPECT_EQ(Text("EditSMTPServer"), "typed");
  // "Save and Check" checks nothing that is not saved.
  Click("ButtonCheckInstance");
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(Text("MemoCheck"), "");
  // Once the file can be written again, the same edits are saved.
  std::filesystem::remove(RuleFile());
  Click("ButtonSaveInstance");
  // The error count stays at 2, so the successful save adds no message and leaves editing.
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_FALSE(window->IsEditing());
  EXPECT_NE(ReadWholeFile(RuleFile()).find("<SMTPServer>typed</SMTPServer>"), std::string::npos);
}

// A rule file that failed to load is the customer's configuration, not ours
// to replace by the default rule.
TEST_F(ConfigWindowTest, RuleFileThatFailedToLoadIsNotWrittenOver) {
  // The folder may not exist yet; create_directories creates it, and it also succeeds when the
  // folder is already there.
  std::filesystem::create_directories(Folder());
  // The XML ends after the opening tags, so loading it fails.
  const std::string broken = "<Brevora><Instances><Instance name=\"Main\">";
  { std::ofstream(RuleFile(), std::ios::binary) << broken; }
  // The failed load still lets the window start. Saving must then report one error naming the
  // file, stay in editing, and leave the broken bytes as they were.
  Start();
  Click("ButtonEditInstance");
  Click("ButtonSaveInstance");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(RuleFile()), std::string::npos) << errors[0];
  EXPECT_TRUE(window->IsEditing());
  EXPECT_EQ(ReadWholeFile(RuleFile()), broken);
}

// The first subject is typed in the language shown on entry. Switching the language list moves
// that text into the rule, and the second language's text is stored with ButtonSaveLanguageTexts.
// Cancel must restore both subjects, "Keys 10000" and "Keys 20000", and the SMTP server. A later
// untouched save must give the original bytes.
TEST_F(ConfigWindowTest, CancelPutsBackTextsALanguageSwitchMovedIntoTheRule) {
  WriteRuleFile(FillEveryField);
  const std::string before = ReadWholeFile(RuleFile());
  Start();
  Click("ButtonEditInstance");
  TypeInto("EditEMailSubjectSuccess", "changed German subject");
  Pick("ComboBoxLanguages", IndexOfData("ComboBoxLanguages", 20000));
  TypeInto("EditEMailSubjectSuccess", "changed English subject");
  Click("ButtonSaveLanguageTexts");
  TypeInto("EditSMTPServer", "changed");
  Click("ButtonCancelInstance");

  const TInstance& rule = process->Instances().GetItem(0);
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(10000)->EMailSubjectSuccess, "Keys 10000");
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess, "Keys 20000");
  EXPECT_EQ(rule.SMTPServer, "smtp.example");
  Click("ButtonEditInstance");
  Click("ButtonSaveInstance");
  EXPECT_EQ(ReadWholeFile(RuleFile()), before);
}

// Four numbers share "<NOT IN USE>"; the texts edited are those of the one picked.
TEST_F(ConfigWindowTest, LanguageListPicksTheLanguageOfTheItem) {
  WriteRuleFile(FillEveryField);
  Start();
  Click("ButtonEditInstance");
  // Languages are chosen by item data through IndexOfData rather than by text, because several
  // items share "<NOT IN USE>". Each choice shows that number's "Keys N" subject from
  // FillEveryField, and each edit must survive the switch to the next language.
  for (const int number : {210000, 50000}) {
    const int index = IndexOfData("ComboBoxLanguages", number);
    // IndexOfData gives a negative index when no item holds the number, and this assertion stops
    // the test before Pick receives that index.
    ASSERT_GE(index, 0) << number;
    EXPECT_EQ(W<QComboBox>("ComboBoxLanguages")->itemText(index), "<NOT IN USE>");
    Pick("ComboBoxLanguages", index);
    EXPECT_EQ(Text("EditEMailSubjectSuccess"), QString("Keys %1").arg(number));
    TypeInto("EditEMailSubjectSuccess", QString("edited %1").arg(number));
  }
  // Picking "<NOT IN USE>" as the default language stores that number.
  auto* defaults = W<QComboBox>("ComboBoxDefaultLanguage");
  // The default-language list is also read by data, so 220000 is stored by its number, even though
  // its item shows the same text as the others.
  defaults->setCurrentIndex(IndexOfData("ComboBoxDefaultLanguage", 220000));
  Click("ButtonSaveInstance");

  const TInstance& rule = process->Instances().GetItem(0);
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(210000)->EMailSubjectSuccess, "edited 210000");
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(50000)->EMailSubjectSuccess, "edited 50000");
  // Language 20000 was never picked, so it keeps its loaded subject.
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess, "Keys 20000");
  EXPECT_EQ(rule.DefaultLanguage, 220000);
}

// The number 230000 has no display name and shows "<NOT IN USE>". Saving must keep 230000, not the
// number of another item with the same text.
TEST_F(ConfigWindowTest, DefaultLanguageWithoutDisplayNameSurvivesASave) {
  WriteRuleFile([](TInstance& rule) { rule.DefaultLanguage = 230000; });
  Start();
  Click("ButtonEditInstance");
  EXPECT_EQ(W<QComboBox>("ComboBoxDefaultLanguage")->currentText(), "<NOT IN USE>");
  Click("ButtonSaveInstance");
  EXPECT_EQ(process->Instances().GetItem(0).DefaultLanguage, 230000);
}

// Loading a rule fires no handler: nothing of the rule edited before leaks
// into the next one, neither texts nor a security word it does not have.
TEST_F(ConfigWindowTest, EditingOneRuleAfterAnotherCarriesNothingOver) {
  // The first rule has an SSL method and a subject for language 20000. The second has an empty
  // method and its own subject.
  WriteManagedRules({
      {"Alpha",
       [](TInstance& rule) {
         rule.InstanceName = "A";
         rule.IncEMailSSLMethod = "TLS v1.2";
         rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess = "subject A";
       }},
      {"Beta",
       [](TInstance& rule) {
         rule.InstanceName = "B";
         rule.IncEMailSSLMethod = "";
         rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess = "subject B";
       }},
  });
  const std::string fileB = ReadWholeFile(Folder() + "rules2.xml");
  Start();
  // The help product and the logging flag are set or recorded after Start. If loading a rule fired
  // handlers, that loading would overwrite them.
  process->Ini().HelpForProduct.SetAsString("sv");
  const bool logging = process->Log().GetLoggingEnabled();
  Click("ButtonEditInstance");
  // Picking a language loads the first rule's texts into the fields, so the second rule would
  // inherit any of them that leaked through.
  Pick("ComboBoxLanguages", IndexOfData("ComboBoxLanguages", 20000));
  Click("ButtonCancelInstance");
  SelectRule(1);
  Click("ButtonEditInstance");
  // The second rule has no method word, so the list must show the empty item rather than the first
  // rule's "TLS v1.2".
  EXPECT_EQ(W<QComboBox>("ComboBoxIncEMailSSLMethod")->currentText(), "");
  Click("ButtonSaveInstance");
  EXPECT_EQ(ReadWholeFile(Folder() + "rules2.xml"), fileB);
  EXPECT_EQ(process->Log().GetLoggingEnabled(), logging);
  EXPECT_EQ(process->Ini().HelpForProduct.GetAsString(), "sv");
}

// Both are settings of the program, not of the rule: they change at once.
TEST_F(ConfigWindowTest, LoggingSwitchAndHelpProductChangeOnlyByTheOperator) {
  Start();
  TLog& log = process->Log();
  // common holds the sandbox folder; setting the log path there keeps the log's files out of the
  // real location.
  log.SetLogPath(common.str());  // the log's lines go to the sandbox
  log.SetLoggingEnabled(true);
  log.SetLogLevel(0);
  process->Ini().HelpForProduct.SetAsString("sv");
  Click("ButtonEditInstance");
  EXPECT_TRUE(W<QAbstractButton>("CheckBoxTurnLoggingOn")->isChecked());
  // Entering editing only reads these values. The list shows "Solvane" for "sv", and the log level
  // stays at 0.
  EXPECT_EQ(W<QListWidget>("ListBoxHelpForProduct")->currentItem()->text(), "Solvane");
  EXPECT_EQ(log.GetLogLevel(), 0);
  EXPECT_EQ(process->Ini().HelpForProduct.GetAsString(), "sv");

  // Each click on the logging box switches logging at once. Turning it back on sets the level to
  // 256, as observed here.
  Click("CheckBoxTurnLoggingOn");
  EXPECT_FALSE(log.GetLoggingEnabled());
  Click("CheckBoxTurnLoggingOn");
  EXPECT_TRUE(log.GetLoggingEnabled());
  EXPECT_EQ(log.GetLogLevel(), 256);

  auto* help = W<QListWidget>("ListBoxHelpForProduct");
  // Row 0 stores "ar" and row 1 stores "sv", immediately on selection, with no save needed.
  help->setCurrentRow(0);
  EXPECT_EQ(process->Ini().HelpForProduct.GetAsString(), "ar");
  help->setCurrentRow(1);
  EXPECT_EQ(process->Ini().HelpForProduct.GetAsString(), "sv");
  // Cancel leaves both as they are: they are no part of the rule.
  Click("ButtonCancelInstance");
  EXPECT_TRUE(log.GetLoggingEnabled());
  EXPECT_EQ(process->Ini().HelpForProduct.GetAsString(), "sv");
}

TEST_F(ConfigWindowTest, RuleWithoutSchedulesKeepsTheDailyTimeTheOperatorSets) {
  // Even with its schedules cleared, the rule still offers the daily time. Saving then creates
  // exactly one daily schedule at the time entered.
  WriteRuleFile([](TInstance& rule) { rule.Schedules.Clear(); });
  Start();
  ASSERT_EQ(process->Instances().GetItem(0).Schedules.Count(), 0);
  Click("ButtonEditInstance");
  auto* daily = W<QTimeEdit>("DateTimePickerRunDailyAt");
  EXPECT_TRUE(daily->isEnabled());
  daily->setTime(QTime(7, 15, 0));
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty());
  const TInstance& rule = process->Instances().GetItem(0);
  ASSERT_EQ(rule.Schedules.Count(), 1);
  EXPECT_EQ(rule.Schedules.GetItem(0).RunMode, TSchedule::kRunModeDaily);
  // The stored time is compared with EncodeTime for 7:15:00 and zero milliseconds.
  EXPECT_EQ(rule.Schedules.GetItem(0).RunDailyAt, EncodeTime(7, 15, 0, 0));
}

// The default rule's schedule does not run; the only choice shown is daily.
TEST_F(ConfigWindowTest, DefaultRuleCanBeScheduledDaily) {
  Start();
  // The default rule's first schedule starts in the never-run mode.
  ASSERT_EQ(process->Instances().GetItem(0).Schedules.GetItem(0).RunMode, TSchedule::kRunModeNever);
  Click("ButtonEditInstance");
  EXPECT_TRUE(Enabled("DateTimePickerRunDailyAt"));
  EXPECT_TRUE(Enabled("CheckBoxEveryXminutes"));
  Click("CheckBoxEveryXminutes");
  W<QSpinBox>("JvSpinEditXminutes")->setValue(30);
  // Saving with every-X-minutes checked and set to 30 turns the never-run schedule into a daily
  // one.
  Click("ButtonSaveInstance");
  const TSchedule& schedule = process->Instances().GetItem(0).Schedules.GetItem(0);
  EXPECT_EQ(schedule.RunMode, TSchedule::kRunModeDaily);
  EXPECT_TRUE(schedule.RunEveryXMinutes);
  EXPECT_EQ(schedule.RunMinutes, 30);
}

// One picture per page in editing state, for a person to look at; the pages
// without a tab are brought to the front the way "Save and Check" does it.
TEST_F(ConfigWindowTest, WritesAPictureOfEveryPage) {
  WriteRuleFile(FillEveryField);
  Start();
  // Debug mode 5179 adds the debug tab to the pages captured, and the fixed window size keeps the
  // pictures comparable.
  process->Ini().iDebugMode.SetAsInteger(5179);
  window->resize(980, 700);
  Click("ButtonEditInstance");
  // BREVORA_SCREENSHOT_DIR is a macro set outside this file, and mkpath creates the folder along
  // with any missing parents.
  QDir().mkpath(BREVORA_SCREENSHOT_DIR);
  auto* pages = W<QTabWidget>("PageControlConfig");
  auto picture = [&](const QWidget* page) {
    const QString file = QString(BREVORA_SCREENSHOT_DIR) + "/" + page->objectName() + ".png";
    // The whole window is grabbed rather than just the page, so each picture shows the page in its
    // surroundings.
    EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
  };
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    picture(pages->widget(i));
  }
  // Every page but "Params" (empty, never reachable) and the check page,
  // which is in the tab widget only while "Save and Check" keeps it in front.
  EXPECT_EQ(pages->count(), 9);
  // The check page is captured after Save and Check, because it is current only at that point.
  Click("ButtonCheckInstance");
  ASSERT_EQ(pages->currentWidget(), W("TabSheetCheck"));
  picture(pages->currentWidget());
}

}  // namespace
}  // namespace brevora

namespace brevora {
namespace {

// The help icon opens the topic of the page in front; while browsing, the
// page last in front still decides. No browser starts in tests.
TEST_F(ConfigWindowTest, HelpIconOpensTheTopicOfThePageInFront) {
  Start();
  std::vector<std::string> opened;
  // The shell opener is replaced so that each help press records its address and reports success,
  // and no browser starts.
  window->SetShellOpener([&](const std::string& address) {
    opened.push_back(address);
    return true;
  });
  const TQSInfo& info = process->Info();
  const auto address = [&](const std::string& product, const std::string& topic) {
    return HelpAddress(product, info.fMajor, info.fMinor, topic);
  };
  // The help button is pressed with the space key. pressHelp returns the last recorded address, or
  // an empty string if nothing was opened.
  const auto pressHelp = [&] {
    QTest::keyClick(W<QAbstractButton>("ImageHelpErrorMsg"), Qt::Key_Space);
    return opened.empty() ? std::string() : opened.back();
  };

  // While browsing, the test page in front selects the "?test.htm" topic for product "ar".
  EXPECT_EQ(pressHelp(), address("ar", "?test.htm"));
  Click("ButtonEditInstance");
  EXPECT_EQ(pressHelp(), address("ar", "?incoming_e_mail.htm"));
  W<QTabWidget>("PageControlConfig")->setCurrentWidget(W("TabSheetSchedule"));
  // The address for the scheduler page is spelled out in full here, which ties HelpAddress's
  // output to a concrete string for this one case.
  EXPECT_EQ(pressHelp(), "http://help.brevora.example/onlinehelp/ar/was/admin/" +
                             std::to_string(info.fMajor) + "." + std::to_string(info.fMinor) +
                             "/help2000/index.html?scheduler.htm");
  Click("ButtonCancelInstance");
  // After Cancel, the page last in front, the scheduler, still decides the topic.
  EXPECT_EQ(pressHelp(), address("ar", "?scheduler.htm"));

  // The product is read at each press; the check page has no topic.
  process->Ini().HelpForProduct.SetAsString("sv");
  Click("ButtonEditInstance");
  Click("ButtonCheckInstance");
  // "sv" is read at the press itself, and the check page contributes an empty topic. Five presses
  // give five recorded addresses.
  EXPECT_EQ(pressHelp(), address("sv", ""));
  EXPECT_EQ(opened.size(), 5u);
}

TEST_F(ConfigWindowTest, LogFolderDialogMovesTheLogOnlyWhenAFolderIsChosen) {
  Start();
  TLog& log = process->Log();
  const std::string oldFolder = common.str() + "/old-logs";
  const std::string newFolder = common.str() + "/new-logs";
  std::filesystem::create_directories(oldFolder);
  std::filesystem::create_directories(newFolder);
  log.SetLogPath(oldFolder);
  log.SetLoggingEnabled(true);
  log.SetLogLevel(256);
  log.Info("first line");

  struct Asked {
    QString title, start;
    bool newStyle;
  };
  std::vector<Asked> asked;
  std::optional<QString> answer;
  // The folder chooser is replaced. It records the title, start folder and style it is given, and
  // returns answer, which stays empty until it is set.
  window->SetFolderChooser([&](const QString& title, const QString& start, bool newStyle) {
    asked.push_back({title, start, newStyle});
    return answer;
  });
  process->Ini().SelectFolderNewDialogStyle.SetAsBoolean(false);
  Click("ButtonEditInstance");
  Click("ButtonLogPath");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Select path for Log-files");
  EXPECT_EQ(asked[0].start.toStdString(), log.GetLogPath());
  EXPECT_FALSE(asked[0].newStyle);
  // With no answer the choice counts as cancelled, and the log path keeps the old folder with its
  // trailing "/".
  EXPECT_EQ(log.GetLogPath(), oldFolder + "/");  // cancelled: nothing changes

  process->Ini().SelectFolderNewDialogStyle.SetAsBoolean(true);
  // The dialog style follows SelectFolderNewDialogStyle at each click. A chosen folder becomes the
  // log path with a trailing "/" added.
  answer = QString::fromStdString(newFolder);
  Click("ButtonLogPath");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[1].newStyle);
  EXPECT_EQ(log.GetLogPath(), newFolder + "/");
  log.Info("second line");

  // All files in a folder are joined into one text, so the test does not depend on the log files'
  // names.
  const auto folderText = [](const std::string& folder) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      text += ReadWholeFile(entry.path().string());
    return text;
  };
  const std::string oldText = folderText(oldFolder);
  // The old folder holds the restart notice but not the line logged after the move; that line
  // appears only in the new folder.
  EXPECT_NE(oldText.find("Restarting Logging in another folder..."), std::string::npos) << oldText;
  EXPECT_EQ(oldText.find("second line"), std::string::npos);
  EXPECT_NE(folderText(newFolder).find("second line"), std::string::npos);
}

// The diagnostic page, shown only with the debug setting, asks the rule's
// schedule about two moments and the rule list about the next due rule.
TEST_F(ConfigWindowTest, DebugPageAsksTheScheduleWithAFixedClock) {
  // The rule's first schedule runs daily at 10:00.
  WriteRuleFile(
      [](TInstance& rule) { rule.Schedules.GetItem(0).RunDailyAt = EncodeTime(10, 0, 0, 0); });
  Start();
  auto* pages = W<QTabWidget>("PageControlConfig");
  const auto debugTabShown = [&] {
    return pages->isTabVisible(pages->indexOf(W("TabSheetDebug")));
  };
  Click("ButtonEditInstance");
  // Without the debug setting, the debug tab stays hidden. It appears only after Cancel and a new
  // Edit with 5179.
  EXPECT_FALSE(debugTabShown());
  Click("ButtonCancelInstance");
  process->Ini().iDebugMode.SetAsInteger(5179);
  Click("ButtonEditInstance");
  ASSERT_TRUE(debugTabShown());

  // Button2 and Button3 fill EditPrev and EditNow, and both show the fixed clock's moment.
  Click("Button2");
  Click("Button3");
  EXPECT_EQ(Text("EditPrev").toStdString(), DateTimeToText(test_support::FixedNow()));
  EXPECT_EQ(Text("EditNow").toStdString(), DateTimeToText(test_support::FixedNow()));

  auto* next = W<QLineEdit>("EditNext");
  const auto colour = [&] { return next->palette().color(QPalette::Base); };
  struct Case {
    std::string prev, now;
    std::string next;  // "" when the field must stay as it was
    bool due;
  };
  // The first case moves from 09:00 to 09:30, before 10:00, so the next run is 10:00 and not yet
  // due. The second moves from 09:30 to 10:30, past 10:00, so it is due. In the third, the
  // previous moment cannot be read and the field must not change.
  const Case cases[] = {
      {"2026-12-12 09:00:00", "2026-12-12 09:30:00", "2026-12-12 10:00:00", false},
      {"2026-12-12 09:30:00", "2026-12-12 10:30:00", "2026-12-12 10:00:00", true},
      {"not a time", "2026-12-12 10:30:00", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prev + " .. " + c.now);
    // The field is reset to "unchanged" before each case, so the unreadable case can show that
    // nothing was written.
    next->setText("unchanged");
    TypeInto("EditPrev", QString::fromStdString(c.prev));
    TypeInto("EditNow", QString::fromStdString(c.now));
    Click("ButtonHasInstanceReachedNextAction");
    if (c.next.empty()) {
      EXPECT_EQ(next->text(), "unchanged");
      continue;
    }
    EXPECT_EQ(next->text().toStdString(), c.next);
    // A due moment colours the field green (0, 255, 0); otherwise it is grey (192, 192, 192).
    EXPECT_EQ(colour(), c.due ? QColor(0, 255, 0) : QColor(192, 192, 192));
  }

  // The rule list names the rule due now or next, and its moment.
  Click("Button1");
  const TNextDueInstance& nextDue = process->NextDueInstance();
  ASSERT_NE(nextDue.NextInstance, nullptr);
  EXPECT_EQ(next->text().toStdString(), "Standard: " + DateTimeToText(nextDue.NextTime));
  EXPECT_EQ(colour(), nextDue.DueNow ? QColor(0, 255, 0) : QColor(192, 192, 192));
}

}  // namespace
}  // namespace brevora

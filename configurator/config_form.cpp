#include "configurator/config_form.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QShowEvent>
#include <QSignalBlocker>

#include <pugixml.hpp>

#include <sstream>

#include "config/answer_preview.h"
#include "config/configuration_check.h"
#include "configurator/oauth_sign_in_panel.h"
#include "configurator/rule_file_notices.h"
#include "configurator/section_typing.h"
#include "configurator/widget_binding.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/help_address.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "process/process_objects.h"
#include "ui_check_page.h"
#include "ui_config_form.h"
#include "ui_debug_page.h"
#include "ui_general_page.h"
#include "ui_hosting_page.h"
#include "ui_incoming_page.h"
#include "ui_outgoing_page.h"
#include "ui_processing_page.h"
#include "ui_response_page.h"
#include "ui_schedule_page.h"
#include "ui_test_page.h"

namespace brevora {

namespace {

// The setting value that shows the diagnostic page.
constexpr int kDebugModeShowsDebugPage = 5179;
// The log level set when logging is switched on while the level is 0.
constexpr int kLogLevelWhenSwitchedOn = 256;

// Hidden as designed: the supervisor's inform interval and last inform date
// are kept in the rule but never shown; the hosted edition shows its two
// schedule labels at start-up.
constexpr const char* kDesignedHidden[] = {
    "LabelInformInterval", "JvSpinEditInformInterval", "LabelLastInformMail",
    "EditLastInformMail",  "LabelModeDaily",           "LabelScheduleInfo",
};

// The hosted edition runs a rule only daily at a time, then every so many
// minutes: everything else on the schedule page goes, as do New and Delete.
constexpr const char* kHostedHidden[] = {
    "ButtonNewInstance",    "ButtonDelInstance",       "ButtonNewSchedule",
    "ButtonDeleteSchedule", "LabelSchedule",           "ComboBoxSchedules",
    "ButtonSaveSchedule",   "RadioButtonRunNever",     "RadioButtonModeDate",
    "RadioButtonModeDaily", "DateTimePickerRunAtDate", "DateTimePickerRunAtTime",
    "CheckBoxEveryXdays",   "JvSpinEditXdays",         "LabelDays",
};
constexpr const char* kHostedShown[] = {"LabelScheduleInfo", "LabelModeDaily"};

// Changes that only re-apply the enabling rules.
constexpr const char* kEnablingInputs[] = {
    "CheckBoxForwardNonActivationMessages",
    "CheckBoxUseProjectFromRequest",
    "CheckBoxUseModuleFromRequest",
    "CheckBoxForwardSuccessfullyProcessedMessages",
    "CheckBoxForwardErroneousProcessedMessages",
    "CheckBoxMirrorAllAnswers",
    "CheckBoxEveryXminutes",
    "CheckBoxEveryXdays",
    "CheckBoxTestmailRandomSerial",
    "CheckBoxTestmailRandomInstcodes",
    "CheckBoxUseOldAutoblock",
    "RadioButtonModeDaily",
    "RadioButtonModeDate",
    "RadioButtonRunNever",
    "CheckBoxUseProxy",
    "CheckBoxProxyIE",
    "CheckBoxIncEMailUseSSL",
    "CheckBoxSMTPUseSSL",
};

// The diagnostic page marks a due moment green, any other silver.
const QColor kDueColour(0, 255, 0);
const QColor kNotDueColour(192, 192, 192);
constexpr const char* kNoRuleText = "<no instance>";
constexpr const char* kLogFolderTitle = "Select path for Log-files";

// The standard folder dialog. The old style may not create folders.
std::optional<QString> ChooseFolderInDialog(QWidget* parent, const QString& title,
                                            const QString& start, bool newStyle) {
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  if (!newStyle)
    options |= QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly;
  const QString folder = QFileDialog::getExistingDirectory(parent, title, start, options);
  if (folder.isEmpty())
    return std::nullopt;
  return folder;
}

constexpr const char* kLamps[] = {"JvLEDPOP", "JvLEDWAS", "JvLEDAnswer"};

// Every action has a key. The captions stay as they are (no mnemonic
// ampersand changes them); the buttons carry the key as their shortcut,
// which assistive technology announces. A page's keys act only while the
// page is in front, so pages may share keys but never with the strips.
struct ButtonKey {
  const char* button;
  QKeySequence::StandardKey standard;
  const char* key;
};
constexpr ButtonKey kButtonKeys[] = {
    {"ButtonEditInstance", QKeySequence::UnknownKey, "Alt+E"},
    {"ButtonNewInstance", QKeySequence::UnknownKey, "Alt+N"},
    {"ButtonDelInstance", QKeySequence::UnknownKey, "Alt+D"},
    {"ButtonCheckInstance", QKeySequence::UnknownKey, "Alt+K"},
    {"ButtonSaveInstance", QKeySequence::Save, nullptr},
    {"ButtonCancelInstance", QKeySequence::UnknownKey, "Alt+C"},
    {"ImageHelpErrorMsg", QKeySequence::HelpContents, nullptr},
    {"ButtonSaveLanguageTexts", QKeySequence::UnknownKey, "Alt+T"},
    {"ButtonPreviewAnswer", QKeySequence::UnknownKey, "Alt+P"},
    {"ButtonNewSchedule", QKeySequence::UnknownKey, "Alt+W"},
    {"ButtonDeleteSchedule", QKeySequence::UnknownKey, "Alt+X"},
    {"ButtonSaveSchedule", QKeySequence::UnknownKey, "Alt+V"},
    {"ButtonSendTestEMail", QKeySequence::UnknownKey, "Alt+M"},
    {"ButtonRunNow", QKeySequence::UnknownKey, "Alt+R"},
    {"ButtonLogPath", QKeySequence::UnknownKey, "Alt+L"},
    {"ButtonUploadConfig", QKeySequence::UnknownKey, "Alt+U"},
    {"Button1", QKeySequence::UnknownKey, "Alt+1"},
    {"Button2", QKeySequence::UnknownKey, "Alt+2"},
    {"Button3", QKeySequence::UnknownKey, "Alt+3"},
    {"ButtonHasInstanceReachedNextAction", QKeySequence::UnknownKey, "Alt+H"},
    {"ButtonIncEMailSignIn", QKeySequence::UnknownKey, "Alt+G"},
    {"ButtonSMTPSignIn", QKeySequence::UnknownKey, "Alt+G"},
};

// The lamps and the captions beside them.
constexpr std::pair<const char*, const char*> kLampCaptions[] = {
    {"JvLEDPOP", "LabelLEDPOP"},
    {"JvLEDWAS", "LabelLEDWAS"},
    {"JvLEDAnswer", "LabelLEDAnswer"},
};

// The rule's fields as the rule file holds them, to tell whether the rule
// changed since it was read or saved.
std::string RuleXml(const TInstance& rule) {
  pugi::xml_document doc;
  rule.SaveAsXMLNode(doc.append_child("Instances"));
  std::ostringstream xml;
  doc.save(xml);
  return xml.str();
}

template <class PageUi>
void SetUpPage(QWidget* page) {
  PageUi ui;
  ui.setupUi(page);
}

}  // namespace

TFormBrevoraConfig::TFormBrevoraConfig(ProcessObjects& process, QWidget* parent)
    : QMainWindow(parent), fProcess(process), fUi(std::make_unique<Ui::ConfigForm>()) {
  fUi->setupUi(this);
  SetUpPage<Ui::IncomingPage>(fUi->TabSheetRequestSource);
  SetUpPage<Ui::ProcessingPage>(fUi->TabSheetRequestProcessing);
  SetUpPage<Ui::ResponsePage>(fUi->TabSheetResponse);
  SetUpPage<Ui::DebugPage>(fUi->TabSheetDebug);
  SetUpPage<Ui::OutgoingPage>(fUi->TabSheetConfiguration);
  SetUpPage<Ui::SchedulePage>(fUi->TabSheetSchedule);
  SetUpPage<Ui::TestPage>(fUi->TabSheetTest);
  SetUpPage<Ui::CheckPage>(fUi->TabSheetCheck);
  SetUpPage<Ui::GeneralPage>(fUi->TabSheetGeneral);
  SetUpPage<Ui::HostingPage>(fUi->TabSheetHosting);

  for (const char* name : kDesignedHidden)
    findChild<QWidget*>(name)->setVisible(false);
  for (const char* name : kLamps)
    findChild<QWidget*>(name)->setStyleSheet(
        "background-color: #5a5a5a; border: 1px solid #333; border-radius: 8px;");

  QTabWidget* pages = fUi->PageControlConfig;
  for (int i = 0; i < pages->count(); ++i)
    fDesignedPages.emplace_back(pages->widget(i), pages->tabText(i));
  // Pages without a tab are taken out of the tab bar, not only hidden.
  SetPagePresent(fUi->TabSheetParams, false);
  SetPagePresent(fUi->TabSheetCheck, false);
  SetPagePresent(fUi->TabSheetDebug, false);
  // Designed to start on "Test Configuration": its help topic is the one
  // offered before the first "Edit".
  pages->setCurrentWidget(fUi->TabSheetTest);

  ApplyFixedStates();
  ApplyNumberRanges(this);
  ConnectHandlers();
  AddSignInPanels();
  ConnectActionHandlers();
  SetUpKeyboardAndNames();
  fStartupNotices = UnparsableRuleFileNotices(fProcess.Startup(), fProcess.InstanceMgrs());
  for (std::string& line : MissingRuleFileNotices(fProcess.InstanceMgrs(), fProcess.Instances()))
    fStartupNotices.push_back(std::move(line));
}

void TFormBrevoraConfig::AddSignInPanels() {
  // The sign-in sees the rule as saved, as the check does.
  auto rule = [this]() -> TInstance* { return SaveInstance() ? fRule : nullptr; };
  auto opener = [this](const std::string& address) {
    return fShellOpener ? fShellOpener(address) : OpenInShell(address);
  };
  auto problem = [this](const QString& text) { ShowErrorMessage(text); };
  fSignInPanels = {new OAuthSignInPanel(fUi->TabSheetRequestSource, MailDirection::Incoming, rule,
                                        opener, problem),
                   new OAuthSignInPanel(fUi->TabSheetConfiguration, MailDirection::Outgoing, rule,
                                        opener, problem)};
  const char* choices[] = {"ComboBoxIncEMailAuthentication", "ComboBoxSMTPAuthentication"};
  for (size_t i = 0; i < fSignInPanels.size(); ++i)
    connect(findChild<QComboBox*>(choices[i]), &QComboBox::activated, this,
            [this, panel = fSignInPanels[i]] {
              ActivateControls();
              panel->NoteUnsavedChange();
            });
}

void TFormBrevoraConfig::SetUpKeyboardAndNames() {
  for (const ButtonKey& entry : kButtonKeys) {
    auto* button = findChild<QAbstractButton*>(entry.button);
    button->setShortcut(entry.key ? QKeySequence(entry.key) : QKeySequence(entry.standard));
  }
  for (QDateTimeEdit* picker : findChildren<QDateTimeEdit*>())
    LetDigitsReplaceFullSections(picker);
  // The help icon shows only "?".
  fUi->ImageHelpErrorMsg->setAccessibleName("Help");

  // The pages are set up after the window's strips, so their fields came
  // last in the focus chain: the strip below the pages moves behind them,
  // and Tab goes from the tab bar through the page to that strip, as the
  // eye reads the window.
  QWidget* last = previousInFocusChain();
  for (QWidget* button : {static_cast<QWidget*>(fUi->ImageHelpErrorMsg),
                          static_cast<QWidget*>(fUi->ButtonCheckInstance),
                          static_cast<QWidget*>(fUi->ButtonSaveInstance),
                          static_cast<QWidget*>(fUi->ButtonCancelInstance)}) {
    QWidget::setTabOrder(last, button);
    last = button;
  }
}

void TFormBrevoraConfig::SetPagePresent(QWidget* page, bool present) {
  QTabWidget* pages = fUi->PageControlConfig;
  const int index = pages->indexOf(page);
  if (present == (index >= 0))
    return;
  // The tab bar's accessibility interface keeps the tabs it has handed out
  // by position; a fresh one after the change names no tab that is gone.
  const auto forgetTabs = qScopeGuard([pages] {
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(pages->tabBar());
    if (tabs)
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(tabs));
  });
  if (!present) {
    pages->removeTab(index);
    return;
  }
  // Its place: after every designed page before it that is present.
  int position = 0;
  QString title;
  for (const auto& [designed, caption] : fDesignedPages) {
    if (designed == page) {
      title = caption;
      break;
    }
    if (pages->indexOf(designed) >= 0)
      ++position;
  }
  pages->insertTab(position, page, title);
}

void TFormBrevoraConfig::PagesCurrentChanged(int index) {
  // The check page has no tab: it is in the tab bar (hidden) only while
  // "Save and Check Workflow" keeps it in front.
  QTabWidget* pages = fUi->PageControlConfig;
  if (pages->widget(index) != fUi->TabSheetCheck)
    SetPagePresent(fUi->TabSheetCheck, false);
}

void TFormBrevoraConfig::ShowNotices(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines)
    text << QString::fromStdString(line);
  fUi->LabelNotice->setText(text.join('\n'));
  fUi->LabelNotice->setAccessibleName(text.join(' '));
  fUi->LabelNotice->setVisible(!text.isEmpty());
}

QString TFormBrevoraConfig::NoticeText() const {
  return fUi->LabelNotice->isHidden() ? QString() : fUi->LabelNotice->text();
}

void TFormBrevoraConfig::SetUnsavedEditsQuestion(UnsavedEditsQuestion question) {
  fUnsavedEditsQuestion = std::move(question);
}

void TFormBrevoraConfig::RememberShownForm() {
  fShownForm = fForm;
  ReadFormFromWidgets(this, fShownForm);
}

void TFormBrevoraConfig::RememberSavedRule() {
  fSavedRuleXml = fRule ? RuleXml(*fRule) : std::string();
}

bool TFormBrevoraConfig::HasUnsavedEdits() {
  if (!fEditing || !fRule)
    return false;
  RuleForm shown = fForm;
  ReadFormFromWidgets(this, shown);
  // Texts moved into the rule by a language switch or "Save Text" are not
  // saved either.
  return !(shown == fShownForm) || RuleXml(*fRule) != fSavedRuleXml;
}

TFormBrevoraConfig::~TFormBrevoraConfig() = default;

void TFormBrevoraConfig::SetShellOpener(ShellOpener opener) {
  fShellOpener = std::move(opener);
}

void TFormBrevoraConfig::SetFolderChooser(FolderChooser chooser) {
  fFolderChooser = std::move(chooser);
}

void TFormBrevoraConfig::SetErrorMessageHandler(ErrorMessageHandler handler) {
  fErrorHandler = std::move(handler);
}

void TFormBrevoraConfig::ShowErrorMessage(const QString& text) {
  if (fErrorHandler) {
    fErrorHandler(text);
    return;
  }
  QMessageBox::critical(this, windowTitle(), text);
}

void TFormBrevoraConfig::ApplyFixedStates() {
  // The content of "Test Configuration" starts invisible; bringing the page
  // to the front shows it again.
  fUi->TabSheetTest->setVisible(false);

  QTabWidget* pages = fUi->PageControlConfig;
  pages->setTabVisible(pages->indexOf(fUi->TabSheetHosting), true);
  fUi->TabSheetHosting->setEnabled(true);
  for (const char* name : kHostedHidden)
    findChild<QWidget*>(name)->setVisible(false);
  for (const char* name : kHostedShown)
    findChild<QWidget*>(name)->setVisible(true);
}

void TFormBrevoraConfig::ConnectHandlers() {
  connect(fUi->ButtonEditInstance, &QPushButton::clicked, this,
          &TFormBrevoraConfig::ButtonEditInstanceClick);
  connect(fUi->ButtonSaveInstance, &QPushButton::clicked, this,
          &TFormBrevoraConfig::ButtonSaveInstanceClick);
  connect(fUi->ButtonCancelInstance, &QPushButton::clicked, this,
          &TFormBrevoraConfig::ButtonCancelInstanceClick);
  connect(fUi->ButtonCheckInstance, &QPushButton::clicked, this,
          &TFormBrevoraConfig::ButtonCheckInstanceClick);
  // "clicked", not "toggled": loading the box must not switch logging.
  connect(findChild<QAbstractButton*>("CheckBoxTurnLoggingOn"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::CheckBoxTurnLoggingOnClick);
  connect(findChild<QListWidget*>("ListBoxHelpForProduct"), &QListWidget::currentRowChanged, this,
          &TFormBrevoraConfig::ListBoxHelpForProductClick);
  // Lists react to the operator's pick only, never to being filled.
  connect(findChild<QComboBox*>("ComboBoxLanguages"), &QComboBox::activated, this,
          &TFormBrevoraConfig::ComboBoxLanguagesActivated);
  connect(findChild<QComboBox*>("ComboBoxSchedules"), &QComboBox::activated, this,
          &TFormBrevoraConfig::ComboBoxSchedulesActivated);
  connect(findChild<QAbstractButton*>("ButtonSaveLanguageTexts"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonSaveLanguageTextsClick);
  connect(findChild<QAbstractButton*>("ButtonSaveSchedule"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonSaveScheduleClick);
  connect(findChild<QAbstractButton*>("ButtonPreviewAnswer"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonPreviewAnswerClick);
  connect(fUi->ImageHelpErrorMsg, &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ImageHelpErrorMsgClick);
  connect(fUi->PageControlConfig, &QTabWidget::currentChanged, this,
          &TFormBrevoraConfig::PagesCurrentChanged);
  connect(findChild<QAbstractButton*>("ButtonLogPath"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonLogPathClick);
  connect(findChild<QAbstractButton*>("Button2"), &QAbstractButton::clicked, this,
          [this] { ButtonTimeIntoClick("EditPrev"); });
  connect(findChild<QAbstractButton*>("Button3"), &QAbstractButton::clicked, this,
          [this] { ButtonTimeIntoClick("EditNow"); });
  connect(findChild<QAbstractButton*>("ButtonHasInstanceReachedNextAction"),
          &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonHasInstanceReachedNextActionClick);
  connect(findChild<QAbstractButton*>("Button1"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonNextDueClick);
  // Enabling rules are the same whoever changed a box, so toggled is right.
  for (const char* name : kEnablingInputs)
    connect(findChild<QAbstractButton*>(name), &QAbstractButton::toggled, this,
            &TFormBrevoraConfig::ActivateControls);
}

void TFormBrevoraConfig::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!fShown) {
    fShown = true;
    FormShow();
  }
}

void TFormBrevoraConfig::FormShow() {
  QComboBox* selector = fUi->ComboBoxInstances;
  {
    const QSignalBlocker blocker(selector);
    selector->clear();
    TInstances& rules = fProcess.Instances();
    // Each item carries its rule: two rules may look alike by name.
    for (int i = 0; i < rules.Count(); ++i) {
      TInstance& rule = rules.GetItem(i);
      selector->addItem(QString::fromStdString(rule.GetInstanceComboName()),
                        QVariant::fromValue(reinterpret_cast<quintptr>(&rule)));
    }
    selector->setCurrentIndex(rules.Count() > 0 ? 0 : -1);
  }
  // The four security lists get their fixed items, nothing selected.
  for (const std::string& name : ChoiceControlNames()) {
    auto* list = findChild<QComboBox*>(QString::fromStdString(name));
    const QSignalBlocker blocker(list);
    list->clear();
    for (const std::string& item : ChoiceItems(name))
      list->addItem(QString::fromStdString(ChoiceCaption(item)), QString::fromStdString(item));
  }
  ActivateEdits(false);
  // A rule file that does not parse left its rules out (maybe the default
  // rule stands in their place): said before the operator edits anything.
  ShowNotices(fStartupNotices);
}

void TFormBrevoraConfig::ActivateEdits(bool bActivate) {
  fEditing = bActivate;
  fUi->LabelBrowsingHint->setVisible(!bActivate);
  fUi->PageControlConfig->setVisible(bActivate);
  fUi->PageControlConfig->setEnabled(bActivate);
  fUi->ButtonSaveInstance->setEnabled(bActivate);
  fUi->ButtonCheckInstance->setEnabled(bActivate);
  fUi->ButtonCancelInstance->setEnabled(bActivate);
  fUi->ComboBoxInstances->setEnabled(!bActivate);
  fUi->ButtonEditInstance->setEnabled(!bActivate);
  fUi->ButtonNewInstance->setEnabled(!bActivate);
  fUi->ButtonDelInstance->setEnabled(!bActivate);

  const bool debug = fProcess.Ini().iDebugMode.GetAsInteger() == kDebugModeShowsDebugPage;
  SetPagePresent(fUi->TabSheetDebug, debug);
}

void TFormBrevoraConfig::ActivateControls() {
  ReadFormFromWidgets(this, fForm);
  ApplyEnabling(Enabling(fForm), this);
}

TInstance* TFormBrevoraConfig::ActivateRuleOfSelectorItem(int index) {
  auto* rule =
      reinterpret_cast<TInstance*>(fUi->ComboBoxInstances->itemData(index).value<quintptr>());
  // Made active by identity: a rule that is no longer in the list is refused.
  return fProcess.Instances().SetActiveInstance(rule) ? rule : nullptr;
}

RuleFormContext TFormBrevoraConfig::FormContext() const {
  RuleFormContext context;
  context.now = NowDateTime();
  context.dailyOnly = true;
  context.managerFile = fProcess.InstanceMgrs().sFilepath;
  return context;
}

void TFormBrevoraConfig::LoadWindowSettings() {
  auto* logging = findChild<QAbstractButton*>("CheckBoxTurnLoggingOn");
  {
    const QSignalBlocker blocker(logging);
    logging->setChecked(fProcess.Log().GetLoggingEnabled());
  }
  auto* help = findChild<QListWidget*>("ListBoxHelpForProduct");
  const QSignalBlocker blocker(help);
  help->setCurrentRow(fProcess.Ini().HelpForProduct.GetAsString() == "sv" ? 1 : 0);
}

void TFormBrevoraConfig::ButtonEditInstanceClick() {
  if (IsBusy())
    return;
  QComboBox* selector = fUi->ComboBoxInstances;
  const std::string name = TrimControlAndBlank(selector->currentText().toStdString());
  if (name.empty())
    return;
  TInstance* rule = ActivateRuleOfSelectorItem(selector->currentIndex());
  if (!rule) {
    ShowErrorMessage(QString::fromStdString("The workflow rule \"" + name +
                                            "\" is no longer in the list of rules."));
    return;
  }
  ActivateEdits(true);
  fRule = rule;
  fSnapshot.emplace(*rule);
  fForm = LoadRuleForm(*rule, FormContext());
  WriteFormToWidgets(fForm, this);
  LoadWindowSettings();
  ApplyEnabling(Enabling(fForm), this);
  for (OAuthSignInPanel* panel : fSignInPanels)
    panel->ShowState(*rule);
  fUi->PageControlConfig->setCurrentWidget(fUi->TabSheetRequestSource);
  RememberShownForm();
  RememberSavedRule();
  std::vector<std::string> notices = fStartupNotices;
  for (const std::string& line : UnknownSecurityWordNotices(*rule)) {
    applog::Warn(line);
    notices.push_back(line);
  }
  ShowNotices(notices);
}

bool TFormBrevoraConfig::SaveInstance() {
  if (!fRule)
    return false;
  ReadFormFromWidgets(this, fForm);
  StoreRuleForm(fForm, *fRule);
  return SaveRuleFiles();
}

void TFormBrevoraConfig::ButtonSaveInstanceClick() {
  if (IsBusy())
    return;
  ActivateEdits(false);
  // A failed save keeps the editor open, so nothing typed is lost.
  if (!SaveInstance())
    ActivateEdits(true);
}

void TFormBrevoraConfig::ButtonCheckInstanceClick() {
  if (IsBusy())
    return;
  // Findings about a rule that is not saved would mislead, and so would the
  // findings of an earlier check; the box has said why.
  findChild<QPlainTextEdit*>("MemoCheck")->clear();
  if (!SaveInstance())
    return;
  QStringList lines;
  for (const std::string& line : CheckInstanceLines(*fRule))
    lines << QString::fromStdString(line);
  findChild<QPlainTextEdit*>("MemoCheck")->setPlainText(lines.join('\n'));
  // The page has no tab: it is reached only from here, and stays in front
  // until another tab is chosen.
  QTabWidget* pages = fUi->PageControlConfig;
  SetPagePresent(fUi->TabSheetCheck, true);
  pages->setTabVisible(pages->indexOf(fUi->TabSheetCheck), false);
  pages->setCurrentWidget(fUi->TabSheetCheck);
}

void TFormBrevoraConfig::CheckBoxTurnLoggingOnClick(bool checked) {
  TLog& log = fProcess.Log();
  log.SetLoggingEnabled(checked);
  // Logging switched on at level 0 would still write nothing.
  if (log.GetLogLevel() == 0)
    log.SetLogLevel(kLogLevelWhenSwitchedOn);
}

void TFormBrevoraConfig::ListBoxHelpForProductClick(int row) {
  const auto* list = findChild<QListWidget*>("ListBoxHelpForProduct");
  const QListWidgetItem* item = row >= 0 ? list->item(row) : nullptr;
  const bool solvane = item && item->text() == "Solvane";
  fProcess.Ini().HelpForProduct.SetAsString(solvane ? "sv" : "ar");
}

void TFormBrevoraConfig::ButtonCancelInstanceClick() {
  if (IsBusy())
    return;
  ActivateEdits(false);
  // Texts moved into the rule by a language switch or "Save Text" go too.
  if (fRule && fSnapshot)
    fSnapshot->RestoreInto(*fRule);
}

void TFormBrevoraConfig::ComboBoxLanguagesActivated(int index) {
  if (!fRule)
    return;
  ReadFormFromWidgets(this, fForm);
  StoreLanguageTexts(fForm, *fRule);
  auto* list = findChild<QComboBox*>("ComboBoxLanguages");
  LoadLanguageTexts(*fRule, list->itemData(index).toInt(), fForm);
  WriteLanguageTextsToWidgets(fForm, this);
  // The texts left behind are in the rule now, which HasUnsavedEdits sees.
  RememberShownForm();
}

void TFormBrevoraConfig::RestoreShownLanguage(int32_t language) {
  if (!fRule)
    return;
  LoadLanguageTexts(*fRule, language, fForm);
  WriteLanguageTextsToWidgets(fForm, this);
}

void TFormBrevoraConfig::ButtonSaveLanguageTextsClick() {
  if (!fRule)
    return;
  ReadFormFromWidgets(this, fForm);
  StoreLanguageTexts(fForm, *fRule);
}

void TFormBrevoraConfig::ButtonPreviewAnswerClick() {
  if (!fRule)
    return;
  // The texts as the controls show them, saved or not.
  RuleForm shown = fForm;
  ReadFormFromWidgets(this, shown);
  TResponseLanguage texts;
  texts.Language = fRule->GetActiveLanguage() ? fRule->GetActiveLanguage()->Language : 0;
  auto text = [&shown](const char* control) { return shown.texts[control]; };
  auto body = [&shown](const char* control) {
    return RuleTextFromWidgetText(shown.texts[control]);
  };
  texts.EMailSubjectSuccess = text("EditEMailSubjectSuccess");
  texts.EMailSuccess = body("MemoAnswerEMailSuccess");
  texts.EMailSubjectDeniedOrLocked = text("EditEMailSubjectDenyOrLocked");
  texts.EMailDeniedOrLocked = body("MemoAnswerEMailDenyOrLocked");
  texts.EMailSubjectNotInList = text("EditEMailSubjectNotInList");
  texts.EMailNotInList = body("MemoAnswerEMailNotInList");
  texts.EMailSubjectGeneralError = text("EditEMailSubjectGeneralError");
  texts.EMailGeneralError = body("MemoAnswerEMailGeneralError");
  // The sub-pages stand in the order of the kinds.
  constexpr AnswerKind kKindOfSubPage[] = {AnswerKind::Success, AnswerKind::Denied,
                                           AnswerKind::NotInList, AnswerKind::Error};
  const int subPage = findChild<QTabWidget*>("PageControlResponse")->currentIndex();
  const AnswerKind kind = kKindOfSubPage[subPage >= 0 && subPage < 4 ? subPage : 0];
  const AnswerPreview preview = PreviewAnswer(texts, kind, SampleRequest{});
  std::string message =
      "Subject: " + preview.subject + "\n\n" + ReplaceAll(preview.body, "\r\n", "\n");
  const std::vector<std::string> findings = CheckAnswerTexts(texts, kind);
  if (!findings.empty()) {
    message += "\n\nTo look at:";
    for (const std::string& finding : findings)
      message += "\n- " + finding;
  }
  ShowInformationMessage(QString::fromStdString(message));
}

void TFormBrevoraConfig::ComboBoxSchedulesActivated(int index) {
  if (!fRule)
    return;
  ReadFormFromWidgets(this, fForm);
  StoreSchedule(fForm, *fRule);
  auto* list = findChild<QComboBox*>("ComboBoxSchedules");
  LoadSchedule(*fRule, list->itemText(index).toStdString(), FormContext(), fForm);
  WriteScheduleToWidgets(fForm, this);
  ApplyEnabling(Enabling(fForm), this);
  RememberShownForm();
}

void TFormBrevoraConfig::ButtonSaveScheduleClick() {
  if (!fRule)
    return;
  ReadFormFromWidgets(this, fForm);
  StoreSchedule(fForm, *fRule);
}

// ---------------------------------------------------------------- help, log folder, diagnostics

std::string TFormBrevoraConfig::LinkToHelp() {
  const QWidget* page = fUi->PageControlConfig->currentWidget();
  const std::string_view topic = page ? HelpTopicOfPage(page->objectName().toStdString()) : "";
  const TQSInfo& info = fProcess.Info();
  return TrimControlAndBlank(
      HelpAddress(fProcess.Ini().HelpForProduct.GetAsString(), info.fMajor, info.fMinor, topic));
}

void TFormBrevoraConfig::ImageHelpErrorMsgClick() {
  // Whether a browser came up is the desktop's business: nothing to report.
  const std::string address = LinkToHelp();
  if (fShellOpener)
    fShellOpener(address);
  else
    OpenInShell(address);
}

void TFormBrevoraConfig::ButtonLogPathClick() {
  TLog& log = fProcess.Log();
  const QString title = kLogFolderTitle;
  const QString start = QString::fromStdString(log.GetLogPath());
  const bool newStyle = fProcess.Ini().SelectFolderNewDialogStyle.GetAsBoolean();
  const std::optional<QString> folder = fFolderChooser
                                            ? fFolderChooser(title, start, newStyle)
                                            : ChooseFolderInDialog(this, title, start, newStyle);
  if (!folder)
    return;
  // The line goes into the old file: it tells where the log went on.
  log.Info("Restarting Logging in another folder...");
  log.CloseLogFile();
  log.SetLogPath(folder->toStdString());
  repaint();
}

void TFormBrevoraConfig::ButtonTimeIntoClick(const char* editName) {
  findChild<QLineEdit*>(editName)->setText(QString::fromStdString(DateTimeToText(NowDateTime())));
}

void TFormBrevoraConfig::ButtonHasInstanceReachedNextActionClick() {
  const std::string name = TrimControlAndBlank(fUi->ComboBoxInstances->currentText().toStdString());
  TInstance* rule = fProcess.Instances().FindInstanceByComboname(name);
  if (!rule)
    return;
  TDateTime prev = 0;
  TDateTime now = 0;
  if (!TryTextToDateTime(findChild<QLineEdit*>("EditPrev")->text().toStdString(), prev) ||
      !TryTextToDateTime(findChild<QLineEdit*>("EditNow")->text().toStdString(), now))
    return;
  TDateTime next = 0;
  const bool due = rule->HasInstanceReachedNextAction(prev, now, next);
  ShowNextAction(DateTimeToText(next), due);
}

void TFormBrevoraConfig::ButtonNextDueClick() {
  TNextDueInstance& nextDue = fProcess.NextDueInstance();
  fProcess.Instances().GetNextActionTime(nextDue);
  const std::string text = nextDue.NextInstance ? nextDue.NextInstance->GetInstanceComboName() +
                                                      ": " + DateTimeToText(nextDue.NextTime)
                                                : kNoRuleText;
  ShowNextAction(text, nextDue.DueNow);
}

void TFormBrevoraConfig::ShowNextAction(const std::string& text, bool due) {
  auto* next = findChild<QLineEdit*>("EditNext");
  next->setText(QString::fromStdString(text));
  QPalette palette = next->palette();
  palette.setColor(QPalette::Base, due ? kDueColour : kNotDueColour);
  next->setPalette(palette);
}

}  // namespace brevora

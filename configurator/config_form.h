#pragma once
// TFormBrevoraConfig: the configurator's main window. The operator picks a
// workflow rule in the selector, presses "Edit", changes the rule on the
// pages and saves it (or cancels). The window holds no configuration of its
// own: it loads the rule into a RuleForm, binds the form to its widgets by
// object name, and stores the form back into the rule.
//
// The process-wide objects must be created before the window and outlive it.

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configurator/busy_state.h"
#include "configurator/qt_event_pump.h"
#include "configurator/qt_run_output.h"
#include "configurator/status_lamp.h"
#include "editing/rule_form.h"
#include "workflow/test_activation_mail.h"

class QCloseEvent;
class QShowEvent;

namespace Ui {
class ConfigForm;
}

namespace brevora {

class OAuthSignInPanel;
class ProcessObjects;
struct TInstancesSaveOutcome;

class TFormBrevoraConfig : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFormBrevoraConfig(ProcessObjects& process, QWidget* parent = nullptr);
  ~TFormBrevoraConfig() override;

  // The error box; tests replace it so that no modal box blocks them.
  using ErrorMessageHandler = std::function<void(const QString&)>;
  void SetErrorMessageHandler(ErrorMessageHandler handler);

  // Opens a web address in the operator's browser; tests replace it so that
  // no browser starts. The default opens it in the desktop's shell.
  using ShellOpener = std::function<bool(const std::string&)>;
  void SetShellOpener(ShellOpener opener);
  // Asks for a folder: title, start folder, and whether the dialog may
  // create folders. Nothing when the operator cancels. Tests replace it.
  using FolderChooser = std::function<std::optional<QString>(const QString&, const QString&, bool)>;
  void SetFolderChooser(FolderChooser chooser);
  // Asked when the window closes while the edited rule has changes that are
  // not saved; tests replace it. The default is a box with the three buttons.
  enum class UnsavedEditsChoice { Save, Discard, Cancel };
  using UnsavedEditsQuestion = std::function<UnsavedEditsChoice(const QString&)>;
  void SetUnsavedEditsQuestion(UnsavedEditsQuestion question);
  // Asked when a save finds a rule file changed by another program since it
  // was loaded (nothing was written over it): true reads the file again and
  // shows what it holds, discarding the edits of its rules that are not
  // saved; false keeps the edits. Tests replace it; the default is a box
  // with "Reload" and "Cancel".
  using ReloadQuestion = std::function<bool(const QString&)>;
  void SetReloadQuestion(ReloadQuestion question);
  // The online help's address for the page in front (the last page in
  // front while browsing), as the help icon opens it.
  std::string LinkToHelp();

  // true while a rule is being edited.
  bool IsEditing() const { return fEditing; }
  // true while the controls or the edited rule differ from what was loaded
  // at "Edit" or saved last.
  bool HasUnsavedEdits();
  // What the notice bar above the pages says (problems found in the rule
  // files at start-up and in the rule at "Edit"); empty when it is hidden.
  QString NoticeText() const;
  // The rule that "Edit" loaded; nullptr before the first "Edit".
  TInstance* EditedRule() const { return fRule; }

  // The operations of the window, by their names in the rule editor.
  void FormShow();
  void ActivateEdits(bool bActivate);
  void ActivateControls();
  // Stores the controls into the edited rule and saves the rule files; on a
  // failure the error box names the file and the cause, and false returns.
  bool SaveInstance();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ApplyFixedStates();
  void ConnectHandlers();
  void AddSignInPanels();
  // Accessibility and keyboard: shortcuts of the buttons, the tab order,
  // the lamps' captions.
  void SetUpKeyboardAndNames();
  // Puts the page into the tab bar at its designed place, or takes it out;
  // a page that is out cannot be reached by any means, assistive
  // technology included.
  void SetPagePresent(QWidget* page, bool present);
  void PagesCurrentChanged(int index);
  void ShowNotices(const std::vector<std::string>& lines);
  // What the controls show, read back; the baseline of HasUnsavedEdits.
  void RememberShownForm();
  void RememberSavedRule();
  // After a run: the response language that was on show is active again and
  // its texts are shown, whatever language the run's requests selected.
  void RestoreShownLanguage(int32_t language);
  void ButtonEditInstanceClick();
  void ButtonSaveInstanceClick();
  void ButtonCancelInstanceClick();
  void ButtonCheckInstanceClick();
  void CheckBoxTurnLoggingOnClick(bool checked);
  void ListBoxHelpForProductClick(int row);
  void ComboBoxLanguagesActivated(int index);
  void ButtonSaveLanguageTextsClick();
  // The answer on show as the requester would get it, with the checker's
  // findings, in the information box.
  void ButtonPreviewAnswerClick();
  void ComboBoxSchedulesActivated(int index);
  void ButtonSaveScheduleClick();
  void LoadWindowSettings();
  // The help icon, the log folder and the diagnostic page.
  void ImageHelpErrorMsgClick();
  void ButtonLogPathClick();
  void ButtonTimeIntoClick(const char* editName);
  void ButtonHasInstanceReachedNextActionClick();
  void ButtonNextDueClick();
  void ShowNextAction(const std::string& text, bool due);
  // The rule the item stands for, made active; nullptr when it is gone.
  TInstance* ActivateRuleOfSelectorItem(int index);
  RuleFormContext FormContext() const;
  // Saves the rule files once. The edited rule counts as saved as soon as
  // its own file holds it, whatever the other files did; a file that could
  // not be written is named in the error box, and one changed on disk is
  // offered to be read again. True when every file holds its rules.
  bool SaveRuleFiles();
  // What is saved is what "Cancel" and the question on closing return to.
  void MarkEditedRuleSaved();
  // Reads the files a save found changed on disk again, when the operator
  // chooses to; true when the edited rule's file was among those read.
  bool OfferReload(const TInstancesSaveOutcome& outcome);
  bool AskToReload(const QString& question);
  // The edited rule as its file holds it now, in the controls.
  void ShowReloadedRule();
  void ShowErrorMessage(const QString& text);

  ProcessObjects& fProcess;
  std::unique_ptr<Ui::ConfigForm> fUi;
  std::vector<OAuthSignInPanel*> fSignInPanels;  // owned by their pages
  ErrorMessageHandler fErrorHandler;
  ShellOpener fShellOpener;
  FolderChooser fFolderChooser;
  UnsavedEditsQuestion fUnsavedEditsQuestion;
  ReloadQuestion fReloadQuestion;
  bool fShown = false;
  bool fEditing = false;
  // The pages in their designed order with their tab captions, for putting
  // one back where it belongs.
  std::vector<std::pair<QWidget*, QString>> fDesignedPages;
  std::vector<std::string> fStartupNotices;
  // The form as the controls showed it after the last load, switch or save,
  // and the rule as the file holds it (its XML) at "Edit" or the last save.
  RuleForm fShownForm;
  std::string fSavedRuleXml;
  TInstance* fRule = nullptr;
  RuleForm fForm;
  // The rule as it was at "Edit" (or at the last save), for "Cancel".
  std::optional<RuleSnapshot> fSnapshot;

  // ---- The actions of the "Test Configuration" and "Hosting" pages: run
  // now, test mail, upload; the busy state every action holds.
 public:
  // The information box; tests replace it so that no modal box blocks them.
  using InformationMessageHandler = std::function<void(const QString&)>;
  void SetInformationMessageHandler(InformationMessageHandler handler);
  // The FTP port of the hosting server (21 unless a test names another).
  void SetUploadPort(int port) { fUploadPort = port; }
  // true while an action runs: input is dropped and closing is refused.
  bool IsBusy() const { return fBusy.IsBusy(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ConnectActionHandlers();
  void ButtonRunNowClick();
  void ButtonSendTestEMailClick();
  void ButtonUploadConfigClick();
  TestActivationMailInput TestMailInputFromControls();
  void ShowInformationMessage(const QString& text);
  UnsavedEditsChoice AskAboutUnsavedEdits(const QString& question);

  BusyState fBusy{this};
  std::unique_ptr<MemoOutputLines> fOutput;
  std::unique_ptr<WidgetStatusLamp> fMailboxLamp;
  std::unique_ptr<WidgetStatusLamp> fServiceLamp;
  std::unique_ptr<WidgetStatusLamp> fAnswerLamp;
  std::unique_ptr<QtEventPump> fPump;
  InformationMessageHandler fInformationHandler;
  int fUploadPort;
};

}  // namespace brevora

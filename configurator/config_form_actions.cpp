// The window's actions beside the rule editor: "Run now...", "Send a test
// E-Mail" and "Upload Configuration to Hosting Server", with the output list,
// the three status lamps and the busy state they share.

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <exception>
#include <string>

#include "config/language.h"
#include "configurator/config_form.h"
#include "configurator/qt_event_pump.h"
#include "configurator/qt_run_output.h"
#include "configurator/status_lamp.h"
#include "configurator/widget_binding.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "process/process_objects.h"
#include "workflow/configuration_upload.h"
#include "workflow/workflow_run.h"

namespace brevora {

namespace {

constexpr std::string_view kRunFinishedText = "Run has finished.";
constexpr std::string_view kRunErrorPrefix = "Error: ";

}  // namespace

void TFormBrevoraConfig::ConnectActionHandlers() {
  fUploadPort = kFtpDefaultPort;
  fOutput = std::make_unique<MemoOutputLines>(findChild<QPlainTextEdit*>("MemoOutput"));
  auto lamp = [this](const char* name, const char* captionLabel) {
    return std::make_unique<WidgetStatusLamp>(findChild<QWidget*>(name),
                                              findChild<QLabel*>(captionLabel)->text());
  };
  fMailboxLamp = lamp("JvLEDPOP", "LabelLEDPOP");
  fServiceLamp = lamp("JvLEDWAS", "LabelLEDWAS");
  fAnswerLamp = lamp("JvLEDAnswer", "LabelLEDAnswer");
  fPump = std::make_unique<QtEventPump>();
  connect(findChild<QAbstractButton*>("ButtonRunNow"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonRunNowClick);
  connect(findChild<QAbstractButton*>("ButtonSendTestEMail"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonSendTestEMailClick);
  connect(findChild<QAbstractButton*>("ButtonUploadConfig"), &QAbstractButton::clicked, this,
          &TFormBrevoraConfig::ButtonUploadConfigClick);
}

void TFormBrevoraConfig::SetInformationMessageHandler(InformationMessageHandler handler) {
  fInformationHandler = std::move(handler);
}

void TFormBrevoraConfig::ShowInformationMessage(const QString& text) {
  if (fInformationHandler) {
    fInformationHandler(text);
    return;
  }
  QMessageBox::information(this, windowTitle(), text);
}

void TFormBrevoraConfig::closeEvent(QCloseEvent* event) {
  // The running action uses the process objects the window's owner releases
  // after the window has closed.
  if (fBusy.IsBusy()) {
    applog::Debug("The window stays open until the running action has finished.");
    event->ignore();
    return;
  }
  if (HasUnsavedEdits()) {
    const QString question =
        QString::fromStdString("The workflow rule \"" + fRule->GetInstanceComboName() +
                               "\" has changes that are not saved. Save them before closing?");
    switch (AskAboutUnsavedEdits(question)) {
      case UnsavedEditsChoice::Save:
        // A failed save has said why in its box; nothing typed is lost.
        if (!SaveInstance()) {
          event->ignore();
          return;
        }
        break;
      case UnsavedEditsChoice::Discard:
        // The rule in memory goes back to what its file holds.
        if (fSnapshot)
          fSnapshot->RestoreInto(*fRule);
        ActivateEdits(false);
        break;
      case UnsavedEditsChoice::Cancel:
        event->ignore();
        return;
    }
  }
  QMainWindow::closeEvent(event);
}

TFormBrevoraConfig::UnsavedEditsChoice TFormBrevoraConfig::AskAboutUnsavedEdits(
    const QString& question) {
  if (fUnsavedEditsQuestion)
    return fUnsavedEditsQuestion(question);
  const QMessageBox::StandardButton answer = QMessageBox::question(
      this, windowTitle(), question, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
      QMessageBox::Save);
  if (answer == QMessageBox::Save)
    return UnsavedEditsChoice::Save;
  if (answer == QMessageBox::Discard)
    return UnsavedEditsChoice::Discard;
  return UnsavedEditsChoice::Cancel;
}

void TFormBrevoraConfig::ButtonRunNowClick() {
  if (fBusy.IsBusy() || !fRule)
    return;
  // A run of settings that are not saved would not be what the operator sees;
  // the error box has said why.
  if (!SaveInstance())
    return;
  // The run makes each request's language the rule's active one; the editor
  // keeps the language it shows, or the next save would put its texts into
  // the language of the last request.
  const int32_t shownLanguage =
      fRule->GetActiveLanguage() ? fRule->GetActiveLanguage()->Language : 0;
  {
    auto busy = fBusy.Enter();
    try {
      // The edited rule itself: another rule may carry the same selector name.
      ProcessInstanceAction(fProcess.Instances(), fProcess.SupervisorStatistics(), *fRule,
                            fOutput.get(), fMailboxLamp.get(), fServiceLamp.get(),
                            fAnswerLamp.get(), fPump.get());
    } catch (const std::exception& error) {
      fOutput->Add(std::string(kRunErrorPrefix) + error.what());
    } catch (...) {
      fOutput->Add(std::string(kRunErrorPrefix) + "unknown error");
    }
    fOutput->Add(kRunFinishedText);
  }
  RestoreShownLanguage(shownLanguage);
}

TestActivationMailInput TFormBrevoraConfig::TestMailInputFromControls() {
  RuleForm form = fForm;
  ReadFormFromWidgets(this, form);
  auto checked = [this](const char* name) {
    return findChild<QAbstractButton*>(name)->isChecked();
  };
  TestActivationMailInput input;
  input.sRecipient = form.texts["EditEMailAddressForActivation"];
  input.sProject = form.texts["EditTestmailProjectname"];
  input.sModuleID = form.texts["EditTestmailModuleID"];
  input.sRequesterAddress = form.texts["EditTestmailEMail"];
  input.sSerial = form.texts["EditTestmailSerial"];
  input.bRandomSerial = form.checks["CheckBoxTestmailRandomSerial"];
  input.bRandomInstcodes = form.checks["CheckBoxTestmailRandomInstcodes"];
  input.bOldAutoblock = checked("CheckBoxUseOldAutoblock");
  input.level = checked("RadioButtonBasic")    ? CustomerInfoLevel::Basic
                : checked("RadioButtonMedium") ? CustomerInfoLevel::Medium
                                               : CustomerInfoLevel::Full;
  input.iLanguage = fProcess.Language().GetLanguage();
  input.sSMTPServer = form.texts["EditSMTPServer"];
  input.iSMTPPort = form.numbers["JvSpinEditSMTPPort"];
  input.sSMTPAccount = form.texts["EditSMTPAccount"];
  input.sSMTPPassword = form.texts["EditSMTPPassword"];
  input.bSMTPUseSSL = form.checks["CheckBoxSMTPUseSSL"];
  input.sSMTPSSLMethod = form.choices["ComboBoxSMTPSSLMethod"].SelectedText();
  input.sSMTPTLS = form.choices["ComboBoxSMTPTLS"].SelectedText();
  return input;
}

void TFormBrevoraConfig::ButtonSendTestEMailClick() {
  auto busy = fBusy.Enter();
  if (!busy)
    return;
  // From the controls as they are now: the rule need not be saved for a test.
  const TestActivationMailInput input = TestMailInputFromControls();
  try {
    SendTestActivationMail(input, fProcess.Ini(), *fOutput);
  } catch (const std::exception& error) {
    fOutput->Add(std::string(kRunErrorPrefix) + error.what());
  }
}

void TFormBrevoraConfig::ButtonUploadConfigClick() {
  if (fBusy.IsBusy() || !fRule)
    return;
  applog::Debug("User wants to upload Configurstion to hosting...");
  // The file on the server must be the one the operator sees: a failed save
  // stops the upload (its error box has said why).
  if (!SaveInstance())
    return;
  ConfigurationUploadResult result;
  {
    auto busy = fBusy.Enter();
    result = UploadRuleFile(*fRule, fUploadPort);
  }
  if (result.uploaded) {
    applog::Debug(kUploadSucceededText);
    ShowInformationMessage(QString::fromStdString(std::string(kUploadSucceededText)));
    return;
  }
  // The box's first line is the fixed text; the cause follows for the
  // operator, who may have no log at hand.
  ShowErrorMessage(
      QString::fromStdString(std::string(kUploadFailedText) + "\n\n" + result.problem));
}

}  // namespace brevora

/*
 * Binds one direction's sign-in button and token label on a page, and runs the sign-in on a worker
 * thread. SignIn checks the rule with PrepareSignIn, then starts a thread that runs RunSignIn with
 * an Observer. The Observer queues the device code and the address to open back to the panel's
 * thread, and reports cancellation from an atomic flag. Stop or the code dialog's Cancel sets that
 * flag. Finished runs on the panel's thread: it joins the worker, closes the dialog, re-enables
 * the button and shows the outcome.
 */
#include "configurator/oauth_sign_in_panel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>

#include "config/instance.h"

namespace brevora {

// Hands what the sign-in reports over to the window's thread.
class OAuthSignInPanel::Observer : public SignInObserver {
 public:
  explicit Observer(OAuthSignInPanel* panel) : fPanel(panel) {}
  void ShowDeviceCode(const std::string& address, const std::string& userCode) override {
    // Called on the worker thread; the texts are copied into the queued call because the
    // references end when this returns.
    QMetaObject::invokeMethod(
        fPanel,
        [panel = fPanel, address = QString::fromStdString(address),
         code = QString::fromStdString(userCode)] { panel->ShowDeviceCode(address, code); },
        Qt::QueuedConnection);
  }
  void OpenAddress(const std::string& address) override {
    QMetaObject::invokeMethod(
        fPanel,
        [panel = fPanel, address] {
          // Without an opener, or when it fails, the label gives the address for opening by hand.
          if (!panel->fOpener || !panel->fOpener(address))
            panel->fState->setText(
                QString::fromStdString("Open this address in a browser: " + address));
        },
        Qt::QueuedConnection);
  }
  // Polled from the worker; Stop and the dialog's Cancel set the flag from the panel's thread.
  bool Cancelled() override { return fPanel->fCancel.load(); }

 private:
  OAuthSignInPanel* fPanel;
};

OAuthSignInPanel::OAuthSignInPanel(QWidget* page, MailDirection direction, RuleSource rule,
                                   ShellOpener opener, ProblemShower problem)
    : QObject(page),
      fDirection(direction),
      fRule(std::move(rule)),
      fOpener(std::move(opener)),
      fProblem(std::move(problem)),
      fObserver(std::make_unique<Observer>(this)) {
  // Incoming gives "ButtonIncEMailSignIn" and "LabelIncEMailTokenState"; outgoing gives
  // "ButtonSMTPSignIn" and "LabelSMTPTokenState".
  const QString prefix = direction == MailDirection::Incoming ? "IncEMail" : "SMTP";
  fButton = page->findChild<QAbstractButton*>("Button" + prefix + "SignIn");
  fState = page->findChild<QLabel*>("Label" + prefix + "TokenState");
  connect(fButton, &QAbstractButton::clicked, this, &OAuthSignInPanel::SignIn);
}

OAuthSignInPanel::~OAuthSignInPanel() {
  // Waits for the worker, whose lambda uses this panel's members.
  Stop();
}

void OAuthSignInPanel::Stop() {
  // Set before the join so that RunSignIn sees Cancelled() and returns.
  fCancel = true;
  if (fWorker.joinable())
    fWorker.join();
}

void OAuthSignInPanel::ShowState(const TInstance& rule) {
  const QString text = QString::fromStdString(SignInStateText(rule, fDirection));
  fState->setText(text);
  fState->setAccessibleDescription(text);
}

void OAuthSignInPanel::NoteUnsavedChange() {
  fState->setText("Changed; \"Sign in...\" saves the rule first.");
  fState->setAccessibleDescription(fState->text());
}

void OAuthSignInPanel::SignIn() {
  // Running stays true from the thread's start until the worker sets fFinished, so a second click
  // in that time does nothing.
  if (Running())
    return;
  TInstance* rule = fRule ? fRule() : nullptr;
  if (!rule)
    return;
  const PreparedSignIn prepared = PrepareSignIn(*rule, fDirection);
  if (!prepared.ok) {
    fProblem(QString::fromStdString("Cannot sign in: " + prepared.problem + "."));
    ShowState(*rule);
    return;
  }
  // A finished worker whose queued Finished has not run yet is still joinable; assigning a new
  // std::thread over it would terminate the program.
  Stop();
  fCancel = false;
  fFinished = false;
  fButton->setEnabled(false);
  fState->setText(prepared.method == SignInMethod::Browser
                      ? "Waiting for the sign-in in the browser..."
                      : "Asking the provider for a code...");
  // The prepared sign-in is copied into the thread; fFinished is set before Finished is queued.
  fWorker = std::thread([this, prepared] {
    const SignInOutcome outcome = RunSignIn(prepared, *fObserver);
    fFinished = true;
    QMetaObject::invokeMethod(
        this, [this, outcome] { Finished(outcome); }, Qt::QueuedConnection);
  });
}

void OAuthSignInPanel::ShowDeviceCode(const QString& address, const QString& code) {
  // The dialog deletes itself on close, and fDialog becomes null then.
  auto* dialog = new QDialog(fButton->window());
  dialog->setObjectName("DialogOAuthDeviceCode");
  dialog->setWindowTitle("Sign in");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  auto* text =
      new QLabel("Open <a href=\"" + address.toHtmlEscaped() + "\">" + address.toHtmlEscaped() +
                     "</a> on any device and enter the code<br><b style=\"font-size: large\">" +
                     code.toHtmlEscaped() + "</b><br>This window waits until the sign-in is done.",
                 dialog);
  text->setObjectName("LabelDeviceCode");
  text->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Links go through fOpener, so a test's opener starts no browser.
  text->setOpenExternalLinks(false);
  connect(text, &QLabel::linkActivated, this, [this](const QString& link) {
    if (fOpener)
      fOpener(link.toStdString());
  });
  text->setAccessibleName("Sign-in code " + code + " at " + address);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Cancel, or closing the dialog, asks the worker to give up.
  connect(dialog, &QDialog::rejected, this, [this] { fCancel = true; });
  layout->addWidget(buttons);
  fDialog = dialog;
  fState->setText("Waiting for the sign-in with the code " + code + "...");
  dialog->show();
}

void OAuthSignInPanel::Finished(const SignInOutcome& outcome) {
  // The worker has set fFinished and is ending, so this join waits only briefly.
  if (fWorker.joinable())
    fWorker.join();
  if (fDialog) {
    // Blocking signals keeps this close from emitting rejected, which would set fCancel.
    const QSignalBlocker blocker(fDialog);
    fDialog->close();
  }
  fButton->setEnabled(true);
  if (outcome.ok) {
    // On success, a non-empty problem is shown after the text as a note.
    fState->setText(QString::fromStdString("Signed in." +
                                           (outcome.problem.empty() ? "" : " " + outcome.problem)));
  } else if (outcome.cancelled) {
    fState->setText("The sign-in was cancelled; nothing was stored.");
  } else {
    fState->setText(QString::fromStdString("The sign-in failed: " + outcome.problem));
    // Only a failure reaches the problem shower; a cancellation only updates the label.
    fProblem(QString::fromStdString("The sign-in failed: " + outcome.problem + "."));
  }
  fState->setAccessibleDescription(fState->text());
}

}  // namespace brevora

#pragma once
// The "Sign in..." button and the token state of one direction's OAuth 2.0
// log-in on the Incoming or Outgoing page. The sign-in runs on a thread of its
// own, so the window stays usable: the device code and its address show in a
// dialog that can cancel it; the browser sign-in opens its address through the
// window's shell seam.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "workflow/oauth_sign_in.h"
#include "workflow/rule_oauth.h"

class QAbstractButton;
class QDialog;
class QLabel;
class QWidget;

namespace brevora {

class TInstance;

class OAuthSignInPanel : public QObject {
  Q_OBJECT

 public:
  // The rule as the sign-in should see it (the window saves it first);
  // nullptr when it could not.
  using RuleSource = std::function<TInstance*()>;
  using ShellOpener = std::function<bool(const std::string&)>;
  using ProblemShower = std::function<void(const QString&)>;

  OAuthSignInPanel(QWidget* page, MailDirection direction, RuleSource rule, ShellOpener opener,
                   ProblemShower problem);
  ~OAuthSignInPanel() override;

  // Shows where the rule's log-in stands.
  void ShowState(const TInstance& rule);
  // The operator changed the log-in: what the label said is of the saved rule.
  void NoteUnsavedChange();
  bool Running() const { return fWorker.joinable() && !fFinished; }
  // Gives up a running sign-in and waits for its thread.
  void Stop();

 private:
  class Observer;
  void SignIn();
  void ShowDeviceCode(const QString& address, const QString& code);
  void Finished(const SignInOutcome& outcome);

  MailDirection fDirection;
  RuleSource fRule;
  ShellOpener fOpener;
  ProblemShower fProblem;
  QAbstractButton* fButton = nullptr;
  QLabel* fState = nullptr;
  QPointer<QDialog> fDialog;
  std::unique_ptr<Observer> fObserver;
  std::thread fWorker;
  std::atomic<bool> fCancel{false};
  std::atomic<bool> fFinished{true};
};

}  // namespace brevora

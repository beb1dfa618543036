#pragma once
// An operator's sign-in for a rule's OAuth 2.0 log-in, shared by the command
// line and the window: the device code (RFC 8628: the operator enters a code at
// an address on any device while this side polls) or the browser (RFC 8252:
// authorization code with PKCE, answered to a listener on 127.0.0.1). What the
// provider hands out goes into the rule's token file; no token is ever shown,
// logged or kept elsewhere.

#include <chrono>
#include <optional>
#include <string>

#include "oauth/oauth_settings.h"
#include "workflow/rule_oauth.h"

namespace brevora {

class TInstance;

// What a sign-in tells the person at hand, and how it learns that they gave
// up. Called on the thread that runs the sign-in.
class SignInObserver {
 public:
  virtual ~SignInObserver() = default;
  // The device code: the address to open and the code to enter there.
  virtual void ShowDeviceCode(const std::string& address, const std::string& userCode) = 0;
  // The browser sign-in: the address to open (the window opens it, the
  // command prints it).
  virtual void OpenAddress(const std::string& address) = 0;
  // True once the person at hand gave up; asked often while waiting.
  virtual bool Cancelled() { return false; }
  // Waits for the duration, or less when cancelled; false when cancelled.
  virtual bool Wait(std::chrono::milliseconds duration);
};

enum class SignInMethod { DeviceCode, Browser };

struct SignInOutcome {
  bool ok = false;
  bool cancelled = false;
  // The rule's settings stop the sign-in before it starts (a password log-in,
  // a grant that needs none, a missing field).
  bool configuration = false;
  // What went wrong, for the operator; never a token. Beside `ok` a warning
  // (the provider gave no refresh token).
  std::string problem;
};

struct SignInLimits {
  // How long the browser sign-in waits for the provider's answer.
  std::chrono::seconds browserAnswer{300};
  // The device code's lifetime when the provider does not say.
  std::chrono::seconds deviceCodeFallback{900};
};

SignInOutcome SignInWithDeviceCode(const OAuthSettings& settings, const std::string& tokenFile,
                                   SignInObserver& observer, const SignInLimits& limits = {});
SignInOutcome SignInWithBrowser(const OAuthSettings& settings, const std::string& tokenFile,
                                SignInObserver& observer, const SignInLimits& limits = {});

// A sign-in for a rule's direction, taken from the rule before it starts (so
// the sign-in may run on another thread while the rule changes).
struct PreparedSignIn {
  bool ok = false;
  std::string problem;  // why it cannot start, naming the field
  OAuthSettings settings;
  std::string tokenFile;
  SignInMethod method = SignInMethod::DeviceCode;
  std::string description;  // "the incoming log-in of the rule \"Main\""
};

// Checks that the direction logs in with OAuth 2.0 by the refresh-token grant
// and that its settings are complete. Without a method, the device code where
// the provider has it, else the browser.
PreparedSignIn PrepareSignIn(const TInstance& rule, MailDirection direction,
                             std::optional<SignInMethod> method = std::nullopt);
// Runs the prepared sign-in into the rule's token file, and logs how it went.
SignInOutcome RunSignIn(const PreparedSignIn& prepared, SignInObserver& observer,
                        const SignInLimits& limits = {});
// Both.
SignInOutcome SignInForRule(const TInstance& rule, MailDirection direction, SignInMethod method,
                            SignInObserver& observer, const SignInLimits& limits = {});

// One line on where the direction's log-in stands: a password log-in, signed
// in until when, a sign-in needed, or what is wrong. Never a token.
std::string SignInStateText(const TInstance& rule, MailDirection direction);

}  // namespace brevora

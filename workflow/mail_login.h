#pragma once
// How a rule logs in to its mailbox (incoming) or its SMTP server (outgoing):
// with the password, or with an OAuth 2.0 access token from the rule's token
// file, renewed once when the server refuses it. A refresh token the
// provider no longer takes ends the run: only signing in again helps, and
// the command says so with exit code 77 (sysexits' EX_NOPERM).

#include <functional>
#include <string>
#include <vector>

#include "workflow/mail_connection.h"
#include "workflow/rule_oauth.h"

namespace brevora {

class TInstance;

struct MailLogin {
  std::string password;
  // Set for an OAuth 2.0 log-in; the password is not used then.
  std::string bearerToken;
  // A new token after the server refused one (empty when there is none).
  std::function<std::string()> renewBearerToken;
  // Why no log-in is possible (the token could not be had); the connection
  // fails with it instead of trying.
  std::string problem;

  // Puts the log-in into the settings of a connection.
  void ApplyTo(MailConnectionSettings& settings) const;
};

// The rule's log-in for the direction. The token endpoint is asked only when
// the token file holds no access token that is still good.
MailLogin RuleMailLogin(const TInstance& rule, MailDirection direction);

// "brevora oauth login RULE --incoming" (or --outgoing).
std::string SignInCommand(const std::string& ruleName, MailDirection direction);
// The operator's message when only signing in again helps.
std::string SignInNeededMessage(const std::string& ruleName, MailDirection direction,
                                const std::string& cause);

// A log-in of this process that needs a new sign-in.
struct SignInNeeded {
  std::string ruleName;
  MailDirection direction = MailDirection::Incoming;
  std::string message;
};
// The rule's such log-ins since the last call, once each; the run and the
// commands end with exit code 77 when there is one.
std::vector<SignInNeeded> TakeSignInsNeeded(const std::string& ruleName);
// True while one is noted for the rule (the run stops reading then).
bool SignInNeededFor(const std::string& ruleName);

// True at most once a day for a rule and direction: whether the supervisor
// is to be told that only a new sign-in helps. The time of the last notice
// is kept beside the token file.
bool SignInNoticeDue(const TInstance& rule, MailDirection direction);

// Exit code of a command whose log-in needs a new sign-in.
inline constexpr int kSignInNeededExitCode = 77;

}  // namespace brevora

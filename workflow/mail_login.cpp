/*
 * Builds a rule's mail log-in and keeps a process-wide list of log-ins that need a new sign-in.
 * RuleMailLogin uses the rule's password secret or, for OAuth, an AccessTokenSource: its current
 * token becomes the bearer token, and its Renewed() backs the renew callback. TokenFailure logs
 * every token failure and notes each rule and direction that needs a sign-in once, under
 * gNotedLock. TakeSignInsNeeded drains a rule's notes; SignInNeededFor only looks at them.
 * SignInNoticeDue limits the notice to once a day with a stamp file.
 */
#include "workflow/mail_login.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "config/instance.h"
#include "config/secret_source.h"
#include "logging/app_log.h"
#include "oauth/access_token_source.h"

namespace brevora {
namespace {

// Guards gNoted; it holds at most one entry per rule and direction until TakeSignInsNeeded removes
// them.
std::mutex gNotedLock;
std::vector<SignInNeeded> gNoted;

// Says why the direction has no token (never the token), and notes a log-in
// that needs a new sign-in.
std::string TokenFailure(const std::string& ruleName, MailDirection direction,
                         const AccessTokenResult& result) {
  // A failure that a new sign-in would not cure is logged but never noted.
  if (!result.signInNeeded) {
    const std::string problem = "No OAuth 2.0 access token for the " +
                                std::string(DirectionWord(direction)) +
                                " log-in: " + result.problem;
    applog::Error(ruleName + ": " + problem);
    return problem;
  }
  const std::string message = SignInNeededMessage(ruleName, direction, result.problem);
  applog::Error(ruleName + ": " + message);
  const std::lock_guard<std::mutex> guard(gNotedLock);
  // The message is logged on every failure but noted only once, so a repeated renewal failure adds
  // no duplicate.
  for (const SignInNeeded& noted : gNoted) {
    if (noted.ruleName == ruleName && noted.direction == direction)
      return message;
  }
  gNoted.push_back({ruleName, direction, message});
  return message;
}

}  // namespace

void MailLogin::ApplyTo(MailConnectionSettings& settings) const {
  settings.password = password;
  settings.bearerToken = bearerToken;
  settings.renewBearerToken = renewBearerToken;
}

MailLogin RuleMailLogin(const TInstance& rule, MailDirection direction) {
  MailLogin login;
  const std::string name = rule.GetInstanceComboName();
  // With a password, login.problem is copied as it is, empty when the secret was found.
  if (!UsesOAuth(rule, direction)) {
    const ResolvedSecret password = RuleSecret(
        rule, direction == MailDirection::Incoming ? "IncEMailPassword" : "SMTPPassword");
    login.password = password.value;
    login.problem = password.problem;
    if (!password.ok)
      applog::Error(name + ": The password can not be had: " + password.problem);
    return login;
  }
  const RuleOAuth oauth = RuleOAuthSettings(rule, direction);
  if (!oauth.ok) {
    login.problem = "The OAuth 2.0 settings of the " + std::string(DirectionWord(direction)) +
                    " log-in can not be used: " + oauth.problem;
    applog::Error(name + ": " + login.problem);
    return login;
  }
  OAuthSettings settings = oauth.settings;
  // The token endpoint is reached with the same extra CA file and the same bounded timeout as the
  // mail connection, so a stalled provider cannot hold the run.
  settings.extraCAFile = ExtraCAFileSetting();
  settings.timeoutSeconds = EffectiveMailTimeout(MailTimeoutSetting());
  // Shared so that the renew callback keeps the source alive after the login is returned and
  // copied into connection settings.
  auto source = std::make_shared<AccessTokenSource>(settings, RuleTokenFile(rule, direction));
  const AccessTokenResult current = source->Current();
  if (!current.ok) {
    login.problem = TokenFailure(name, direction, current);
    return login;
  }
  // A token that is good but could not be saved is still used; the write failure is only a
  // warning.
  if (!current.problem.empty())
    applog::Warn(name + ": The token file could not be written: " + current.problem);
  login.bearerToken = current.token;
  // Returns an empty string when renewal fails, which ends the connection's retry; a sign-in
  // failure is also noted through TokenFailure.
  login.renewBearerToken = [source, name, direction]() -> std::string {
    const AccessTokenResult renewed = source->Renewed();
    if (!renewed.ok) {
      TokenFailure(name, direction, renewed);
      return {};
    }
    if (!renewed.problem.empty())
      applog::Warn(name + ": The token file could not be written: " + renewed.problem);
    return renewed.token;
  };
  return login;
}

namespace {

// The rule's selector name as one word of a shell's command line: as it is
// when it needs no quoting, else in single quotes ("Shop-->Main (3)" holds a
// redirection and blanks).
std::string ShellWord(const std::string& text) {
  // An empty name is not plain and becomes ''. "Shop-->Main (3)" holds '>', blanks and '(', so it
  // is quoted.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789._-+@:/=,") == std::string::npos;
  if (plain)
    return text;
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string SignInCommand(const std::string& ruleName, MailDirection direction) {
  return "brevora oauth login " + ShellWord(ruleName) + " --" +
         std::string(DirectionWord(direction));
}

std::string SignInNeededMessage(const std::string& ruleName, MailDirection direction,
                                const std::string& cause) {
  return "The OAuth 2.0 provider no longer accepts the sign-in of the " +
         std::string(DirectionWord(direction)) + " log-in (" + cause + "); sign in again with \"" +
         SignInCommand(ruleName, direction) + "\"";
}

std::vector<SignInNeeded> TakeSignInsNeeded(const std::string& ruleName) {
  const std::lock_guard<std::mutex> guard(gNotedLock);
  std::vector<SignInNeeded> taken;
  std::vector<SignInNeeded> kept;
  for (SignInNeeded& noted : gNoted)
    (noted.ruleName == ruleName ? taken : kept).push_back(std::move(noted));
  gNoted = std::move(kept);
  return taken;
}

bool SignInNeededFor(const std::string& ruleName) {
  const std::lock_guard<std::mutex> guard(gNotedLock);
  for (const SignInNeeded& noted : gNoted) {
    if (noted.ruleName == ruleName)
      return true;
  }
  return false;
}

bool SignInNoticeDue(const TInstance& rule, MailDirection direction) {
  constexpr long long kDaySeconds = 24 * 60 * 60;
  const std::string stamp = RuleTokenFile(rule, direction) + ".notice";
  const long long now = static_cast<long long>(std::time(nullptr));
  long long last = 0;
  // A missing or unreadable stamp leaves last at 0, so the notice is due.
  std::ifstream(stamp) >> last;
  // With last=1000, now=50000 is 49000 s later, under 86400, so no notice; now=90000 gives one. A
  // stamp in the future (clock set back) makes it due again.
  if (last > 0 && now - last < kDaySeconds && last <= now)
    return false;
  // Written before the notice goes out: a notice over an SMTP log-in that
  // needs the sign-in itself must not ask again.
  std::error_code ignored;
  // Errors are ignored: when the stamp cannot be written, the notice is due on every call.
  std::filesystem::create_directories(std::filesystem::path(stamp).parent_path(), ignored);
  std::ofstream(stamp, std::ios::trunc) << now << "\n";
  return true;
}

}  // namespace brevora

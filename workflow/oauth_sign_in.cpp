#include "workflow/oauth_sign_in.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "config/instance.h"
#include "logging/app_log.h"
#include "oauth/access_token_source.h"
#include "oauth/token_cache.h"
#include "oauth/token_endpoint_client.h"

namespace brevora {
namespace {

using std::chrono::steady_clock;

// How often the waiting loops ask the observer whether the sign-in was cancelled; it bounds how
// late a cancel takes effect.
constexpr std::chrono::milliseconds kCancelCheck{100};
// The only path the listener takes as the redirect; the redirect URI built in SignInWithBrowser
// ends in this same "/".
constexpr const char* kRedirectPath = "/";

// An outcome with ok and cancelled both false that carries only the operator's text.
SignInOutcome Failed(std::string problem) {
  SignInOutcome outcome;
  outcome.problem = std::move(problem);
  return outcome;
}

// A cancelled outcome still carries a problem text, so RunSignIn tells it from a failure by the
// flag alone.
SignInOutcome Cancelled() {
  SignInOutcome outcome = Failed("the sign-in was cancelled; nothing was stored");
  outcome.cancelled = true;
  return outcome;
}

// A provider's text shown to the operator, without control characters (a
// hostile endpoint could otherwise steer the terminal) and of a sane length.
std::string Shown(const std::string& text) {
  // Only the first 2000 characters are looked at. Bytes from 0x80 up stay, so UTF-8 text survives,
  // while bytes below 0x20 and DEL are dropped rather than replaced: "a\x1b[2Jb" becomes "a[2Jb".
  std::string shown;
  for (const char c : text.substr(0, 2000))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
      shown += c;
  return shown;
}

// Writes the tokens through AccessTokenSource; a throw there becomes a failure even though the
// provider accepted the sign-in. A success without a refresh token keeps ok true and puts the
// warning in problem, which RunSignIn appends to its log line.
SignInOutcome Store(const OAuthSettings& settings, const std::string& tokenFile,
                    const TokenAnswer& answer) {
  try {
    AccessTokenSource(settings, tokenFile)
        .StoreSignIn(answer.accessToken, answer.refreshToken, answer.expiresIn);
  } catch (const std::exception& error) {
    return Failed(std::string("the sign-in worked, but its tokens could not be kept: ") +
                  error.what());
  }
  SignInOutcome outcome;
  outcome.ok = true;
  if (answer.refreshToken.empty())
    outcome.problem =
        "the provider gave no refresh token, so the relay can log in only until the access "
        "token expires (does the scope ask for offline_access?)";
  return outcome;
}

// The one answer the provider's redirect brings to the loopback listener.
struct Redirect {
  // Set by the first request to the redirect path; later requests get 404 and cannot overwrite it.
  bool arrived = false;
  std::string code;
  std::string state;
  std::string error;
  std::string errorDescription;
};

// A listener on 127.0.0.1 with a port the system picks, taking the first
// request to the redirect path; stopped when it goes out of scope.
class LoopbackListener {
 public:
  LoopbackListener() {
    // Ten-second read and write timeouts keep one idle connection from holding the listener.
    fServer.set_read_timeout(10, 0);
    fServer.set_write_timeout(10, 0);
    // Every GET path reaches Take, which answers anything but the redirect path with 404.
    fServer.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Take(request, response);
    });
    // The system picks a free port. A result of zero or below means the bind failed: no thread is
    // started, and Port() tells the caller.
    fPort = fServer.bind_to_any_port("127.0.0.1");
    if (fPort <= 0)
      return;
    fThread = std::thread([this] { fServer.listen_after_bind(); });
    // A stop() before the listener runs would be lost, and the thread would
    // wait for a connection for ever.
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (!fServer.is_running() && steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() ends listen_after_bind, so the join does not wait for ever; when no thread was started
  // there is nothing to join.
  ~LoopbackListener() {
    fServer.stop();
    if (fThread.joinable())
      fThread.join();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const { return fPort; }

  // Waits for the redirect until the deadline or the cancelling; the
  // redirect (arrived or not).
  Redirect Await(SignInObserver& observer, steady_clock::time_point deadline, bool& cancelled) {
    // This is the mutex Take holds, so fRedirect is read whole. wait_for releases the mutex while
    // it sleeps, and its 100 ms slices let Cancelled be asked even when no request comes; a
    // spurious wake-up only loops again.
    std::unique_lock lock(fMutex);
    while (!fRedirect.arrived && steady_clock::now() < deadline) {
      if (observer.Cancelled()) {
        cancelled = true;
        break;
      }
      fArrived.wait_for(lock, kCancelCheck);
    }
    // A copy is returned so the caller reads it without the lock; arrived false means the deadline
    // passed or the wait was cancelled.
    return fRedirect;
  }

  // Must be called before the browser is sent to the provider, or an early redirect would be
  // compared with an empty state.
  void ExpectState(std::string state) {
    std::lock_guard lock(fMutex);
    fState = std::move(state);
  }

 private:
  void Take(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(fMutex);
    // Any other path, and any request after the first redirect, is turned away without touching
    // fRedirect.
    if (request.path != kRedirectPath || fRedirect.arrived) {
      response.status = 404;
      response.set_content("Nothing here.\n", "text/plain; charset=utf-8");
      return;
    }
    // The redirect counts as arrived even when its state differs, so a stray answer ends the wait,
    // and SignInWithBrowser then compares the state again and fails. Parameters the request lacks
    // come back as empty strings.
    fRedirect.arrived = true;
    fRedirect.code = request.get_param_value("code");
    fRedirect.state = request.get_param_value("state");
    fRedirect.error = request.get_param_value("error");
    fRedirect.errorDescription = request.get_param_value("error_description");
    if (fRedirect.state != fState) {
      response.status = 400;
      response.set_content(
          "This answer does not belong to the sign-in that Brevora is waiting for; "
          "nothing was stored.\n",
          "text/plain; charset=utf-8");
    } else {
      response.set_content(
          "Brevora has the answer of your sign-in. You may close this page; Brevora "
          "says whether the sign-in worked.\n",
          "text/plain; charset=utf-8");
    }
    // Wakes Await at once instead of at its next 100 ms check.
    fArrived.notify_all();
  }

  httplib::Server fServer;
  std::thread fThread;
  int fPort = -1;
  std::mutex fMutex;
  std::condition_variable fArrived;
  std::string fState;
  Redirect fRedirect;
};

// The prefix of the rule's setting names for that direction, used only to name fields in problem
// texts.
std::string DirectionPrefix(MailDirection direction) {
  return direction == MailDirection::Incoming ? "IncEMail" : "SMTP";
}

}  // namespace

// Sleeps in slices of at most 100 ms so a cancel is seen quickly; for 250 ms the slices are 100,
// 100 and 50. A cancel raised during the last slice is still caught by the final check.
bool SignInObserver::Wait(std::chrono::milliseconds duration) {
  const auto deadline = steady_clock::now() + duration;
  while (steady_clock::now() < deadline) {
    if (Cancelled())
      return false;
    std::this_thread::sleep_for(
        std::min<steady_clock::duration>(kCancelCheck, deadline - steady_clock::now()));
  }
  return !Cancelled();
}

SignInOutcome SignInWithDeviceCode(const OAuthSettings& settings, const std::string& tokenFile,
                                   SignInObserver& observer, const SignInLimits& limits) {
  const DeviceAuthorization device = RequestDeviceAuthorization(settings);
  if (!device.ok)
    return Failed("the provider gave no device code: " + device.problem);
  observer.ShowDeviceCode(Shown(device.verificationUri), Shown(device.userCode));

  // The provider's expires_in when it is positive, else the fallback from the limits (900 s by
  // default).
  const auto lifetime =
      device.expiresIn > 0 ? std::chrono::seconds(device.expiresIn) : limits.deviceCodeFallback;
  const auto deadline = steady_clock::now() + lifetime;
  // At least one second between polls, even when the provider sends 0 or a negative interval.
  std::chrono::seconds interval(std::max(device.interval, 1LL));
  const std::string expired =
      "the code expired before anybody signed in with it; nothing was stored (sign in again)";
  for (;;) {
    // The wait comes before each poll, so the first poll is one interval after the code is shown.
    if (!observer.Wait(interval))
      return Cancelled();
    // The deadline is checked after the wait, so no poll is sent for a code whose lifetime has run
    // out.
    if (steady_clock::now() >= deadline)
      return Failed(expired);
    const TokenAnswer answer = PollDeviceToken(settings, device.deviceCode);
    if (answer.ok)
      return Store(settings, tokenFile, answer);
    // A transport problem ends the sign-in at once rather than polling again.
    if (!answer.transportProblem.empty())
      return Failed("the token endpoint did not answer: " + answer.transportProblem);
    if (answer.error == "authorization_pending")
      continue;
    if (answer.error == "slow_down") {
      // Each slow_down adds five seconds, and the increase stays: from 5 s, two slow_downs give 15
      // s between polls.
      interval += std::chrono::seconds(5);
      continue;
    }
    if (answer.error == "access_denied")
      return Failed("the sign-in was refused at the provider; nothing was stored");
    if (answer.error == "expired_token")
      return Failed(expired);
    // Any other error the provider names ends the sign-in with its text.
    return Failed(answer.Problem());
  }
}

SignInOutcome SignInWithBrowser(const OAuthSettings& settings, const std::string& tokenFile,
                                SignInObserver& observer, const SignInLimits& limits) {
  // The listener lives until this function returns, and its destructor stops the server on every
  // path out.
  LoopbackListener listener;
  if (listener.Port() <= 0)
    return Failed("no port on 127.0.0.1 could be opened for the provider's answer");
  const std::string redirectUri = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  const std::string verifier = NewCodeVerifier();
  // The state is the first 32 characters of a second code verifier, separate from the verifier
  // whose challenge is sent.
  const std::string state = NewCodeVerifier().substr(0, 32);
  listener.ExpectState(state);
  observer.OpenAddress(
      AuthorizationAddress(settings, redirectUri, CodeChallengeS256(verifier), state));

  bool cancelled = false;
  // The deadline runs from now, after the address was handed to the observer.
  const Redirect redirect =
      listener.Await(observer, steady_clock::now() + limits.browserAnswer, cancelled);
  if (cancelled)
    return Cancelled();
  if (!redirect.arrived)
    return Failed("no answer came from the browser within " +
                  std::to_string(limits.browserAnswer.count()) +
                  " seconds; nothing was stored (sign in again)");
  // Take marks a stray answer as arrived too, so this check is what turns a wrong state into a
  // failure.
  if (redirect.state != state)
    return Failed(
        "the answer that came to the browser sign-in belongs to no sign-in of this one "
        "(its state differs); nothing was stored");
  // The provider's error text goes through Shown, and its description is cut to 300 characters
  // first.
  if (!redirect.error.empty())
    return Failed("the provider refused the sign-in: " + Shown(redirect.error) +
                  (redirect.errorDescription.empty()
                       ? std::string()
                       : " (" + Shown(redirect.errorDescription.substr(0, 300)) + ")"));
  if (redirect.code.empty())
    return Failed("the provider's answer carried no code; nothing was stored");
  // The exchange needs the same redirect URI and the verifier behind the challenge that was sent.
  const TokenAnswer answer =
      ExchangeAuthorizationCode(settings, redirect.code, verifier, redirectUri);
  if (!answer.ok)
    return Failed("the code could not be exchanged for tokens: " + answer.Problem());
  return Store(settings, tokenFile, answer);
}

PreparedSignIn PrepareSignIn(const TInstance& rule, MailDirection direction,
                             std::optional<SignInMethod> method) {
  const std::string prefix = DirectionPrefix(direction);
  const std::string word(DirectionWord(direction));
  PreparedSignIn prepared;
  prepared.description = "the " + word + " log-in of the rule \"" + rule.InstanceName + "\"";
  const RuleOAuth oauth = RuleOAuthSettings(rule, direction);
  prepared.settings = oauth.settings;
  prepared.tokenFile = RuleTokenFile(rule, direction);
  const OAuthEndpoints& endpoints = oauth.settings.endpoints;
  // When no method is asked for, the device code is chosen if the provider has a device
  // authorization address, else the browser.
  prepared.method = method.value_or(
      endpoints.deviceAuthorizationUrl.empty() ? SignInMethod::Browser : SignInMethod::DeviceCode);
  // The checks run in order and only the first failing one sets problem; settings, token file and
  // method are filled in either way.
  if (!UsesOAuth(rule, direction))
    prepared.problem = "the " + word + " log-in of this rule uses a password, not OAuth 2.0 (" +
                       prefix + "Authentication is not \"oauth2\")";
  else if (!oauth.ok)
    prepared.problem = oauth.problem;
  else if (oauth.settings.grant != OAuthGrant::RefreshToken)
    prepared.problem = "the " + word + " log-in uses the grant \"" +
                       std::string(GrantWord(oauth.settings.grant)) +
                       "\", which needs no sign-in (" + prefix + "OAuthGrant)";
  else if (prepared.method == SignInMethod::DeviceCode && endpoints.deviceAuthorizationUrl.empty())
    prepared.problem = "the provider has no device code address (" + prefix +
                       "OAuthDeviceUrl is empty); sign in with the browser";
  else if (prepared.method == SignInMethod::Browser && endpoints.authorizationUrl.empty())
    prepared.problem = "the provider has no sign-in address (" + prefix +
                       "OAuthAuthorizeUrl is empty); sign in with the device code";
  prepared.ok = prepared.problem.empty();
  return prepared;
}

SignInOutcome RunSignIn(const PreparedSignIn& prepared, SignInObserver& observer,
                        const SignInLimits& limits) {
  SignInOutcome outcome;
  // A preparation problem is reported as a configuration outcome, and no flow starts.
  if (!prepared.ok) {
    outcome = Failed(prepared.problem);
    outcome.configuration = true;
  } else {
    outcome = prepared.method == SignInMethod::DeviceCode
                  ? SignInWithDeviceCode(prepared.settings, prepared.tokenFile, observer, limits)
                  : SignInWithBrowser(prepared.settings, prepared.tokenFile, observer, limits);
  }
  // The log line is built from the description and the outcome texts alone.
  const std::string what = "The OAuth 2.0 sign-in for " + prepared.description;
  if (outcome.ok)
    applog::Info(what + " worked." + (outcome.problem.empty() ? "" : " " + outcome.problem));
  else if (outcome.cancelled)
    applog::Info(what + " was cancelled.");
  else
    applog::Error(what + " failed: " + outcome.problem);
  return outcome;
}

SignInOutcome SignInForRule(const TInstance& rule, MailDirection direction, SignInMethod method,
                            SignInObserver& observer, const SignInLimits& limits) {
  return RunSignIn(PrepareSignIn(rule, direction, method), observer, limits);
}

// Answers from the rule and the token file alone, without asking the provider.
std::string SignInStateText(const TInstance& rule, MailDirection direction) {
  if (!UsesOAuth(rule, direction))
    return "Password log-in.";
  const RuleOAuth oauth = RuleOAuthSettings(rule, direction);
  if (!oauth.ok)
    return "Not ready: " + oauth.problem + ".";
  std::optional<CachedTokens> tokens;
  try {
    // A token file that cannot be read is reported in the line instead of being thrown.
    tokens = LoadCachedTokens(RuleTokenFile(rule, direction));
  } catch (const std::exception& error) {
    return std::string("The token file cannot be read: ") + error.what();
  }
  const bool refreshGrant = oauth.settings.grant == OAuthGrant::RefreshToken;
  // For the refresh-token grant, a missing refresh token means a sign-in is needed, whatever
  // access token is cached.
  if (refreshGrant && (!tokens || tokens->refreshToken.empty()))
    return "Not signed in: a sign-in is needed.";
  if (!tokens || tokens->accessToken.empty())
    return "No token yet; the relay gets one by the grant " +
           std::string(GrantWord(oauth.settings.grant)) + ".";
  // The expiry is shown in local time to the minute. An expired token under the refresh-token
  // grant is described as renewed at the next log-in; under any other grant it is only called
  // expired.
  std::tm local{};
  localtime_r(&tokens->expiresAt, &local);
  char until[32];
  std::strftime(until, sizeof until, "%Y-%m-%d %H:%M", &local);
  const bool valid = tokens->expiresAt > std::time(nullptr);
  return std::string(refreshGrant ? "Signed in; the access token " : "The access token ") +
         (valid ? "is good until " : "expired at ") + until +
         (valid || !refreshGrant ? "." : " and is renewed at the next log-in.");
}

}  // namespace brevora

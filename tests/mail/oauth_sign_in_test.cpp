// An operator's sign-in against the stand-in token endpoint: the device code
// waited out through "pending" and "slow_down", refused and expired; the
// browser sign-in answered the way a browser follows the provider's redirect,
// with a wrong state refused; and the token file that keeps what came.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/instance.h"
#include "oauth/token_cache.h"
#include "support/oauth_endpoint.h"
#include "support/port_process.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "workflow/oauth_sign_in.h"

namespace brevora {
namespace {

using namespace std::chrono_literals;
using test_support::EndpointReply;
using test_support::PortProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::TestServers;
using test_support::UniqueName;
using test_support::UrlEscape;
using test_support::Visit;

// Plays the person at hand: what the sign-in showed, the waits it asked for,
// and what the test does when the code or the address comes.
class Operator : public SignInObserver {
 public:
  // Keeps the address and the code the sign-in shows, then passes the code to onCode, so a test
  // can approve or deny it at the endpoint while the sign-in goes on polling.
  void ShowDeviceCode(const std::string& address, const std::string& userCode) override {
    shownAddress = address;
    shownCode = userCode;
    if (onCode)
      onCode(userCode);
  }
  // Keeps the address the browser sign-in opens; onAddress plays the browser that visits it and
  // follows the provider's redirect back to the sign-in.
  void OpenAddress(const std::string& address) override {
    openedAddress = address;
    if (onAddress)
      onAddress(address);
  }
  // The sign-in asks this to learn whether it was given up; hooks set cancel, and the outcome then
  // reports cancelled.
  bool Cancelled() override { return cancel; }
  // Each asked wait is recorded before it is shortened, so the test checks the intervals the
  // sign-in chose, not how long it really slept; the real sleep still goes through the base
  // class's Wait.
  bool Wait(std::chrono::milliseconds duration) override {
    // duration_cast to seconds truncates, so an asked wait of 1500 ms would be recorded as 1.
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    // The wait was just pushed, so waits.size() - 1 is its number counted from 0.
    return SignInObserver::Wait(shorten ? shorten(waits.size() - 1, duration) : duration);
  }

  std::function<void(const std::string&)> onCode;
  std::function<void(const std::string&)> onAddress;
  // How long the wait of the given number (from 0) really lasts.
  std::function<std::chrono::milliseconds(size_t, std::chrono::milliseconds)> shorten;
  std::atomic<bool> cancel{false};
  std::string shownAddress;
  std::string shownCode;
  std::string openedAddress;
  // Every wait the sign-in asked for, in whole seconds, in the order asked.
  std::vector<long long> waits;
};

class OAuthSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared test servers' oauth_endpoint listener; AddClient and Answer both talk to it
    // through base_.
    base_ = "http://127.0.0.1:" + std::to_string(servers_.port("oauth_endpoint"));
  }

  // A public client of this test at the endpoint at base.
  OAuthSettings AddClient(const std::string& base) {
    // A public client: it is registered with an empty client secret under a unique client ID and a
    // unique mailbox user, so no two clients of this suite collide at the shared endpoint.
    OAuthSettings settings;
    settings.clientId = UniqueName("signin");
    settings.endpoints.tokenUrl = base + "/token";
    settings.endpoints.deviceAuthorizationUrl = base + "/devicecode";
    settings.endpoints.authorizationUrl = base + "/authorize";
    settings.endpoints.scope = "mail offline_access";
    settings.timeoutSeconds = 10;
    // A status other than 200 fails the test, but the settings are still returned and the sign-in
    // then runs against a client the endpoint does not know.
    const EndpointReply added =
        Visit(base + "/admin/add-client",
              "client_id=" + settings.clientId + "&client_secret=&username=" + UniqueName("box"));
    EXPECT_EQ(200, added.status) << added.body;
    return settings;
  }

  // Plays the person at the provider; what is an admin action such as "approve" or "deny", and the
  // user code is URL-escaped because it goes out as a form value.
  void Answer(const std::string& what, const std::string& userCode) {
    EXPECT_EQ(200, Visit(base_ + "/admin/" + what, "user_code=" + UrlEscape(userCode)).status);
  }

  TestServers servers_ = TestServers::Get();
  std::string base_;
  TempFolder folder_;
  // folder_ is declared before tokenFile_, and members initialise in declaration order, so the
  // folder exists when the path is built from it.
  std::string tokenFile_ = folder_ / "oauth/rule-incoming.json";
};

TEST_F(OAuthSignInTest, DeviceCodeWaitsOutPendingAndSlowDownAndKeepsTheTokens) {
  const OAuthSettings settings = AddClient(base_);
  Operator person;
  // The endpoint asks for a poll a second. The first poll comes in time
  // (pending), the second too soon (slow_down: five seconds more), and the
  // person approves during the third wait, which the test cuts back to the
  // endpoint's own second.
  person.shorten = [&](size_t number, std::chrono::milliseconds asked) {
    // Wait 1 lasts nothing, so the second poll follows the first at once, too soon for the
    // one-second interval, and the endpoint answers slow_down.
    if (number == 1)
      return 0ms;
    // Wait 2 comes after slow_down and is asked at 6 s; approving here and sleeping 1.1 s lets the
    // third poll arrive after the endpoint's interval and fetch the tokens.
    if (number == 2) {
      Answer("approve", person.shownCode);
      return 1100ms;
    }
    // Wait 0 keeps its asked second, so the first poll is in time and gets pending.
    return asked;
  };
  const SignInOutcome outcome = SignInWithDeviceCode(settings, tokenFile_, person);
  ASSERT_TRUE(outcome.ok) << outcome.problem;
  EXPECT_EQ("", outcome.problem);
  // Traced: 1 s asked before the first poll, 1 s before the second, then 1 + 5 = 6 s after
  // slow_down.
  EXPECT_EQ((std::vector<long long>{1, 1, 6}), person.waits);
  EXPECT_EQ(base_ + "/device", person.shownAddress);
  EXPECT_FALSE(person.shownCode.empty());

  const auto kept = LoadCachedTokens(tokenFile_);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->accessToken.empty());
  EXPECT_FALSE(kept->refreshToken.empty());
  EXPECT_GT(kept->signedInAt, 0);
  EXPECT_GT(kept->expiresAt, kept->signedInAt);
  struct stat status {};
  ASSERT_EQ(0, ::stat(tokenFile_.c_str(), &status));
  // Only the permission bits are compared: the file that holds the tokens must be readable and
  // writable by its owner alone.
  EXPECT_EQ(0600u, status.st_mode & 0777);
}

TEST_F(OAuthSignInTest, DeviceCodeThatIsRefusedExpiresOrIsGivenUpStoresNothing) {
  // An endpoint of this test whose device codes live two seconds.
  TempFolder logs;
  const std::string client = UniqueName("short");
  // A second endpoint process of the test's own with a one-second interval and device codes that
  // live two seconds; its client is given on the command line, not added through the admin
  // address.
  PortProcess shortLived({BREVORA_OAUTH_ENDPOINT_FILE, "--device-interval", "1",
                          "--device-lifetime", "2", "--client", client + "::" + UniqueName("box")},
                         logs / "endpoint.log");
  const std::string shortBase = "http://127.0.0.1:" + std::to_string(shortLived.Port());

  struct Case {
    const char* name;
    bool expiring;
    std::function<void(Operator&)> prepare;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"denied", false,
       [&](Operator& person) {
         // Denies as soon as the code is shown, so the next poll is refused.
         person.onCode = [&](const std::string& code) { Answer("deny", code); };
       },
       "refused at the provider"},
      {"expired", true, [](Operator&) {}, "expired before anybody signed in"},
      {"cancelled", false,
       [](Operator& person) {
         // Every wait sets cancel and returns at once, so the sign-in finds itself given up at its
         // next check; person outlives the sign-in call, so the captured reference stays valid.
         person.shorten = [&person](size_t, auto) {
           person.cancel = true;
           return 0ms;
         };
       },
       "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthSettings settings;
    // Only the expiring case uses the short-lived endpoint: nobody approves, so polling goes on
    // until its two-second code expires.
    if (c.expiring) {
      settings.clientId = client;
      settings.endpoints.tokenUrl = shortBase + "/token";
      settings.endpoints.deviceAuthorizationUrl = shortBase + "/devicecode";
      settings.timeoutSeconds = 10;
    } else {
      settings = AddClient(base_);
    }
    Operator person;
    c.prepare(person);
    const auto started = std::chrono::steady_clock::now();
    const SignInOutcome outcome = SignInWithDeviceCode(settings, tokenFile_, person);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(std::string::npos, outcome.problem.find(c.problem)) << outcome.problem;
    // Only giving up counts as cancelled; denial and expiry fail without that flag.
    EXPECT_EQ(std::string(c.name) == "cancelled", outcome.cancelled);
    // tokenFile_ is shared by all cases, so no failed sign-in may create it.
    EXPECT_FALSE(std::filesystem::exists(tokenFile_));
    // Each failure must end well inside the ten-second timeout the settings carry.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

TEST_F(OAuthSignInTest, BrowserSignInTakesOnlyTheAnswerToItsOwnRequest) {
  // How the "browser" answers the address the sign-in opens: follows the
  // provider's redirect (perhaps changed on the way), or brings an error.
  struct Case {
    const char* name;
    std::function<std::string(const std::string& redirect)> change;
    bool ok;
    long browserStatus;
    const char* problem;
  };
  // Replaces only the first occurrence; a text without from comes back unchanged.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::vector<Case> cases = {
      {"followed", [](const std::string& redirect) { return redirect; }, true, 200, ""},
      {"wrong state",
       [&](const std::string& redirect) { return replaced(redirect, "state=", "state=forged"); },
       false, 400, "state differs"},
      {"provider error",
       [&](const std::string& redirect) {
         // Keeps the redirect's address up to '?' and replaces the query with an error followed by
         // everything after "state=", e.g. ".../cb?code=C&state=S" becomes
         // ".../cb?error=access_denied&state=S", so the state check passes and the provider's
         // error must be reported.
         return redirect.substr(0, redirect.find('?')) +
                "?error=access_denied&state=" + redirect.substr(redirect.find("state=") + 6);
       },
       false, 200, "refused the sign-in: access_denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OAuthSettings settings = AddClient(base_);
    Operator person;
    long browserStatus = 0;
    person.onAddress = [&](const std::string& address) {
      // The address must carry a PKCE challenge of method S256.
      EXPECT_NE(std::string::npos, address.find("code_challenge_method=S256")) << address;
      const EndpointReply provider = Visit(address, "", false);
      ASSERT_EQ(302, provider.status) << provider.body;
      // rfind at position 0 tests a prefix: the provider must send the browser back to a local
      // listener.
      ASSERT_EQ(0u, provider.location.rfind("http://127.0.0.1:", 0)) << provider.location;
      // The status the sign-in's listener gives the browser: 400 for a forged state, 200 both
      // after success and after the provider's error.
      browserStatus = Visit(c.change(provider.location), "", false).status;
    };
    const SignInOutcome outcome = SignInWithBrowser(settings, tokenFile_, person);
    EXPECT_EQ(c.ok, outcome.ok) << outcome.problem;
    EXPECT_EQ(c.browserStatus, browserStatus);
    if (c.ok) {
      const auto kept = LoadCachedTokens(tokenFile_);
      ASSERT_TRUE(kept.has_value());
      EXPECT_FALSE(kept->refreshToken.empty()) << "the verifier matched the challenge";
      // Removed so that the failing cases after it can check that no token file exists.
      ForgetCachedTokens(tokenFile_);
    } else {
      EXPECT_NE(std::string::npos, outcome.problem.find(c.problem)) << outcome.problem;
      EXPECT_FALSE(std::filesystem::exists(tokenFile_));
    }
  }

  // Nobody answers: the sign-in ends at its time-out, or when given up.
  Operator nobody;
  // No onAddress hook is set, so nothing visits the address and only the limits can end the call.
  const SignInOutcome late =
      SignInWithBrowser(AddClient(base_), tokenFile_, nobody, SignInLimits{1s, 900s});
  EXPECT_NE(std::string::npos, late.problem.find("no answer came")) << late.problem;
  Operator leaving;
  // Gives up the moment the address is opened, before any answer could come.
  leaving.onAddress = [&](const std::string&) { leaving.cancel = true; };
  EXPECT_TRUE(SignInWithBrowser(AddClient(base_), tokenFile_, leaving).cancelled);
  EXPECT_FALSE(std::filesystem::exists(tokenFile_));
}

TEST_F(OAuthSignInTest, ARuleSignsInOnlyWhereItsLogInNeedsIt) {
  // The rule's data folder is pointed at this test's temporary folder for the test's scope.
  ScopedEnv dataDir("BREVORA_COMMON_DATA_DIR", folder_.str().c_str());
  struct Case {
    const char* name;
    std::function<void(TInstance&)> set;
    SignInMethod method;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"password", [](TInstance& rule) { rule.IncEMailAuthentication = ""; },
       SignInMethod::DeviceCode, "uses a password"},
      {"client credentials",
       [](TInstance& rule) { rule.IncEMailOAuthGrant = "client-credentials"; },
       SignInMethod::DeviceCode, "needs no sign-in (IncEMailOAuthGrant)"},
      {"no device address", [](TInstance& rule) { rule.IncEMailOAuthDeviceUrl = ""; },
       SignInMethod::DeviceCode, "IncEMailOAuthDeviceUrl is empty"},
      {"no client", [](TInstance& rule) { rule.IncEMailOAuthClientId = ""; }, SignInMethod::Browser,
       "IncEMailOAuthClientId is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a complete device-code OAuth rule and spoils exactly one setting; only
    // "no client" asks for the browser method.
    TInstance rule;
    rule.InstanceName = "Main";
    rule.IncEMailAuthentication = "oauth2";
    rule.IncEMailOAuthProvider = "other";
    rule.IncEMailOAuthClientId = "someone";
    rule.IncEMailOAuthTokenUrl = base_ + "/token";
    rule.IncEMailOAuthDeviceUrl = base_ + "/devicecode";
    c.set(rule);
    Operator person;
    const SignInOutcome outcome = SignInForRule(rule, MailDirection::Incoming, c.method, person);
    EXPECT_FALSE(outcome.ok);
    // configuration marks a problem with the rule's settings, as distinct from a failed sign-in.
    EXPECT_TRUE(outcome.configuration);
    EXPECT_NE(std::string::npos, outcome.problem.find(c.problem)) << outcome.problem;
    // The check must happen before the operator is shown a code or an address.
    EXPECT_TRUE(person.shownCode.empty() && person.openedAddress.empty());
  }
}

}  // namespace
}  // namespace brevora

// "brevora oauth login|status|logout" as an operator runs them, against the
// stand-in token endpoint: the device code approved at the endpoint's approval
// address, the browser sign-in answered as a browser follows the redirect, the
// status without any token, the tokens forgotten; and what a rule that cannot
// sign in says.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "oauth/token_cache.h"
#include "support/oauth_endpoint.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/test_servers.h"

namespace brevora {
namespace {

using namespace std::chrono_literals;
using test_support::CliProgram;
using test_support::EndpointReply;
using test_support::ProgramResult;
using test_support::ReadWholeFile;
using test_support::StartedProgram;
using test_support::TestServers;
using test_support::UniqueName;
using test_support::UrlEscape;
using test_support::Visit;

// ProgramSandbox provides the data and home folders, Environment() and Brevora(), which runs the
// command and returns its exit code and output; each test drives the real command against the
// shared token endpoint.
class OAuthCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Each test registers a client with a unique id and an empty secret, tied to a unique mailbox
  // name. This keeps tests that share the endpoint from seeing each other's clients or tokens. It
  // then writes the rule "Relay".
  void SetUp() override {
    base_ = "http://127.0.0.1:" + std::to_string(servers_.port("oauth_endpoint"));
    clientId_ = UniqueName("cli");
    ASSERT_EQ(200, Visit(base_ + "/admin/add-client",
                         "client_id=" + clientId_ + "&client_secret=&username=" + UniqueName("box"))
                       .status);
    // The mailbox logs in with OAuth 2.0, the SMTP server with a password.
    WriteRule({{"IncEMailAuthentication", "oauth2"},
               {"IncEMailOAuthProvider", "other"},
               {"IncEMailOAuthClientId", clientId_},
               {"IncEMailOAuthTokenUrl", base_ + "/token"},
               {"IncEMailOAuthDeviceUrl", base_ + "/devicecode"},
               {"IncEMailOAuthAuthorizeUrl", base_ + "/authorize"},
               {"IncEMailOAuthScope", "mail offline_access"},
               {"SMTPServer", "127.0.0.1"}});
  }

  // Rewrites the whole settings file with a single rule "Relay", so a later call drops every field
  // of an earlier one. Values are inserted without XML escaping, and std::map orders the elements
  // by name.
  void WriteRule(const std::map<std::string, std::string>& fields) {
    std::string elements;
    for (const auto& [name, value] : fields)
      elements += "<" + name + ">" + value + "</" + name + ">";
    const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Brevora.xml", std::ios::binary | std::ios::trunc)
        << "<Brevora><Instances><Instance name=\"Relay\">" << elements
        << "</Instance></Instances></Brevora>";
  }

  // Follows the same <data>/oauth/<rule>-<direction>.json pattern as TokenCacheFile, for the rule
  // "Relay" and the incoming direction.
  std::string TokenFile() const { return data / "Tolvane/Brevora/oauth/Relay-incoming.json"; }

  // The incoming direction's state as "oauth status --json" gives it.
  nlohmann::json IncomingState() const {
    const ProgramResult status = Brevora({"oauth", "status", "--json"});
    EXPECT_EQ(0, status.exitCode) << status.err;
    const nlohmann::json document = nlohmann::json::parse(status.out);
    EXPECT_EQ("Relay", document.at("rules").at(0).at("rule"));
    const nlohmann::json& directions = document.at("rules").at(0).at("directions");
    // Along the way, this checks that the second direction, the outgoing one, still reports the
    // password log-in from the rule's SMTPServer.
    EXPECT_EQ("password", directions.at(1).at("method"));
    return directions.at(0);
  }

  // Waits until the running command has printed a line that starts with the
  // text; the rest of that line.
  static std::string PrintedAfter(StartedProgram& program, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string out = program.CurrentOut();
      const auto at = out.find(text);
      // end stays npos when the text is not there yet, so a single test covers both "not printed"
      // and "line not finished".
      const auto end = at == std::string::npos ? at : out.find('\n', at);
      if (end != std::string::npos)
        return out.substr(at + text.size(), end - at - text.size());
      std::this_thread::sleep_for(50ms);
    }
    // The failure is non-fatal and the result is empty, so the caller goes on and its own checks
    // fail with context.
    ADD_FAILURE() << "never printed \"" << text << "\": " << program.CurrentOut()
                  << program.CurrentErr();
    return "";
  }

  TestServers servers_ = TestServers::Get();
  std::string base_;
  std::string clientId_;
};

TEST_F(OAuthCommandTest, DeviceSignInShowsInStatusWithoutTheTokenUntilLogout) {
  const nlohmann::json before = IncomingState();
  EXPECT_EQ("oauth2", before.at("method"));
  EXPECT_EQ("other", before.at("provider"));
  EXPECT_EQ("refresh-token", before.at("grant"));
  EXPECT_TRUE(before.at("signInNeeded").get<bool>());

  // The login is started rather than run to completion so that the test can read the printed code
  // while the program is still waiting for approval.
  StartedProgram login(CliProgram(), {"oauth", "login", "Relay"}, Environment());
  EXPECT_EQ(base_ + "/device", PrintedAfter(login, "To sign in, open "));
  const std::string code = PrintedAfter(login, "and enter the code ");
  // Approving the code at the endpoint is what lets the waiting program's poll succeed, after
  // which it exits.
  ASSERT_EQ(200, Visit(base_ + "/admin/approve", "user_code=" + UrlEscape(code)).status);
  const ProgramResult signedIn = login.Wait(60s);
  ASSERT_EQ(0, signedIn.exitCode) << signedIn.out << signedIn.err;
  EXPECT_NE(std::string::npos, signedIn.out.find("Signed in")) << signedIn.out;

  const auto tokens = LoadCachedTokens(TokenFile());
  ASSERT_TRUE(tokens.has_value());
  const nlohmann::json after = IncomingState();
  EXPECT_FALSE(after.at("signInNeeded").get<bool>());
  EXPECT_TRUE(after.at("tokenValid").get<bool>());
  EXPECT_FALSE(after.at("tokenExpires").get<std::string>().empty());
  EXPECT_FALSE(after.at("lastSignIn").get<std::string>().empty());
  const ProgramResult shown = Brevora({"oauth", "status", "Relay"});
  EXPECT_EQ(0, shown.exitCode) << shown.err;
  EXPECT_NE(std::string::npos, shown.out.find("access token expires")) << shown.out;

  // No token is in any file the program wrote (the log among them) but the
  // token file, nor in what it printed.
  for (const std::string& token : {tokens->accessToken, tokens->refreshToken}) {
    // A 24-character piece from the middle of the token stands for the whole token; substr
    // shortens it when fewer characters remain.
    const std::string part = token.substr(token.size() / 2, 24);
    EXPECT_EQ(std::string::npos, (signedIn.out + signedIn.err + shown.out).find(part));
    // Walks every file the program could have written under home, skipping only the token file
    // itself.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (!entry.is_regular_file() || entry.path() == TokenFile())
        continue;
      EXPECT_EQ(std::string::npos, ReadWholeFile(entry.path().string()).find(part)) << entry.path();
    }
  }

  const ProgramResult logout = Brevora({"oauth", "logout", "Relay"});
  EXPECT_EQ(0, logout.exitCode) << logout.err;
  EXPECT_NE(std::string::npos, logout.out.find("Forgot the tokens of the incoming log-in"));
  EXPECT_FALSE(std::filesystem::exists(TokenFile()));
  EXPECT_TRUE(IncomingState().at("signInNeeded").get<bool>());
  // A second logout, with nothing left to forget, must still report that there are no tokens.
  EXPECT_NE(std::string::npos, Brevora({"oauth", "logout", "Relay"}).out.find("No tokens"));
}

TEST_F(OAuthCommandTest, BrowserSignInPrintsTheAddressAndTakesTheRedirect) {
  StartedProgram login(CliProgram(), {"oauth", "login", "Relay", "--incoming", "--browser"},
                       Environment());
  PrintedAfter(login, "in a browser on this machine:");
  // The rest of the printed line after the authorize address is its query, which is appended again
  // below.
  const std::string address = PrintedAfter(login, base_ + "/authorize");
  // Redirects are not followed (false), so the 302 and its Location can be checked. Visiting that
  // Location is the step the waiting program answers.
  const EndpointReply provider = Visit(base_ + "/authorize" + address, "", false);
  ASSERT_EQ(302, provider.status) << provider.body;
  EXPECT_EQ(200, Visit(provider.location, "", false).status);
  const ProgramResult signedIn = login.Wait(60s);
  ASSERT_EQ(0, signedIn.exitCode) << signedIn.out << signedIn.err;
  EXPECT_FALSE(LoadCachedTokens(TokenFile())->refreshToken.empty());
}

TEST_F(OAuthCommandTest, WhatCannotSignInSaysWhyWithItsExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"password log-in", {"oauth", "login", "Relay", "--outgoing"}, 78, "uses a password"},
      {"no such rule", {"oauth", "login", "Nobody"}, 66, "no rule \"Nobody\""},
      {"no rule named", {"oauth", "login"}, 64, "RULE"},
      {"both directions", {"oauth", "logout", "Relay", "--incoming", "--outgoing"}, 64, ""},
      {"both methods", {"oauth", "login", "Relay", "--device", "--browser"}, 64, ""},
      {"no action", {"oauth"}, 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << result.out << result.err;
    // For cases with an empty err, find("") is always 0, so those cases check only the exit code.
    EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
  }

  // The operator refuses at the provider: nothing is kept, exit 69.
  StartedProgram login(CliProgram(), {"oauth", "login", "Relay"}, Environment());
  const std::string code = PrintedAfter(login, "and enter the code ");
  ASSERT_EQ(200, Visit(base_ + "/admin/deny", "user_code=" + UrlEscape(code)).status);
  const ProgramResult refused = login.Wait(60s);
  EXPECT_EQ(69, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.err.find("refused at the provider")) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(TokenFile()));

  // Neither direction logs in with OAuth 2.0.
  WriteRule({{"IncEMailServer", "127.0.0.1"}});
  const ProgramResult password = Brevora({"oauth", "login", "Relay"});
  EXPECT_EQ(78, password.exitCode);
  EXPECT_NE(std::string::npos, password.err.find("neither log-in")) << password.err;
}

}  // namespace
}  // namespace brevora

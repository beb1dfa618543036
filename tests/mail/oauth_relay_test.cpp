// The relay on OAuth 2.0: "brevora run" reads the mailbox and sends the answer with access
// tokens from the stand-in token endpoint, renews a token a server refuses, and ends with exit
// code 77 and the command that signs in again when the provider has withdrawn the sign-in.
// No file the run leaves (log, trace, spool) holds a token or a client secret.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "mail/mail_test_support.h"
#include "oauth/access_token_source.h"
#include "oauth/token_cache.h"
#include "support/oauth_endpoint.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sample_request.h"
#include "support/service_emulator.h"
#include "workflow/request_block_writer.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::ProgramResult;
using test_support::ServiceEmulator;
using test_support::TestOAuthEndpoint;
using test_support::UniqueName;

// How one direction of the rule logs in.
struct LogIn {
  std::string listener;  // the server's listener of the test servers
  OAuthSettings oauth;   // no token endpoint: the password
  std::string grant = "client-credentials";
};

class OAuthRelayTest : public MailTest, protected test_support::ProgramSandbox {
 protected:
  OAuthRelayTest() : box(servers), endpoint(servers) {
    AddEnvironment("http_proxy", "");
    AddEnvironment("HTTP_PROXY", "");
    AddEnvironment("BREVORA_MAIL_TRACE", (home.path() / "trace.txt").string());
    // The log too is looked into for secrets.
    EXPECT_EQ(Brevora({"settings", "set", "machine",
                       "Software\\Tolvane\\Brevora\\Log\\LoggingEnabled", "boolean", "true"})
                  .exitCode,
              0);
  }

  OAuthSettings AddClient() {
    const std::string secret = UniqueName("secret-") + std::string(40, 's');
    secrets.push_back(secret);
    return endpoint.AddClient(box.user(), secret);
  }

  static std::string OAuthElements(const std::string& prefix, const LogIn& login) {
    if (login.oauth.endpoints.tokenUrl.empty())  // the password
      return "";
    auto element = [&](const std::string& name, const std::string& value) {
      return "<" + prefix + name + ">" + value + "</" + prefix + name + ">";
    };
    return element("Authentication", "oauth2") + element("OAuthProvider", "other") +
           element("OAuthGrant", login.grant) + element("OAuthClientId", login.oauth.clientId) +
           element("OAuthClientSecret", login.oauth.clientSecret) +
           element("OAuthTokenUrl", login.oauth.endpoints.tokenUrl) +
           element("OAuthScope", login.oauth.endpoints.scope);
  }

  // The rule "Relay": IMAP or POP3 by the listener's name.
  void WriteRuleFile(const LogIn& incoming, const LogIn& outgoing, const std::string& service) {
    const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
    std::filesystem::create_directories(folder);
    const bool imap = incoming.listener.rfind("imap", 0) == 0;
    std::ofstream(folder / "Brevora.xml", std::ios::binary | std::ios::trunc)
        << "<Brevora><Instances><Instance name=\"Relay\"><IncEMailServer>" << servers.host()
        << "</IncEMailServer><IncEMailAccount>" << box.user()
        << "</IncEMailAccount><IncEMailPassword>" << box.password()
        << "</IncEMailPassword><IncEMailPort>" << servers.port(incoming.listener)
        << "</IncEMailPort><IncEMailPOType>" << (imap ? 1 : 0)
        << "</IncEMailPOType><IncEMailUseSSL>false</IncEMailUseSSL>"
           "<IgnoreNonActivationMessages>true</IgnoreNonActivationMessages><WebServiceAddress>"
        << service
        << "</WebServiceAddress><UseProjectFromRequest>true</UseProjectFromRequest>"
           "<UseModuleFromRequest>true</UseModuleFromRequest>"
           "<ResponseSenderAddress>activation@vendor.example</ResponseSenderAddress>"
           "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
           "<SupervisorAddress>"
        << supervisor << "</SupervisorAddress><SMTPServer>" << servers.host()
        << "</SMTPServer><SMTPPort>" << servers.port(outgoing.listener) << "</SMTPPort>"
        << (outgoing.oauth.endpoints.tokenUrl.empty()
                ? ""
                : "<SMTPAccount>" + box.user() + "</SMTPAccount>")
        << "<SMTPUseSSL>false</SMTPUseSSL>"
           "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
           "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
        << OAuthElements("IncEMail", incoming) << OAuthElements("SMTP", outgoing)
        << "</Instance></Instances></Brevora>";
    std::filesystem::permissions(folder / "Brevora.xml", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  }

  std::string TokenFile(const std::string& direction) const {
    return TokenCacheFile((data.path() / "Tolvane/Brevora").string(), "Relay", direction);
  }

  // An operator's sign-in for the direction, kept in the rule's token file.
  std::string SignIn(const OAuthSettings& settings, const std::string& direction) {
    const TokenAnswer answer = endpoint.SignIn(settings);
    AccessTokenSource(settings, TokenFile(direction))
        .StoreSignIn(answer.accessToken, answer.refreshToken, answer.expiresIn);
    return answer.refreshToken;
  }

  // The sample request, from the test's requester, as a mail in the box.
  void PutRequest(const std::string& serial) {
    TActivationParams request = test_support::SampleRequest(serial);
    request.sEMail = requester;
    TestRequestMail mail;
    ASSERT_TRUE(
        ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), mail));
    std::string body;
    for (const std::string& line : mail.slBody)
      body += line + "\r\n";
    box.PutMail("Subject: " + mail.sSubject + "\r\nFrom: " + mail.sSenderAddress +
                "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body);
  }

  // Every file of the sandbox but the rule file and the token files; none may hold a
  // secret's or a token's bytes.
  void ExpectNoSecretInFiles(std::vector<std::string> secretTexts) const {
    for (const char* direction : {"incoming", "outgoing"}) {
      if (const auto tokens = LoadCachedTokens(TokenFile(direction))) {
        secretTexts.push_back(tokens->accessToken);
        if (!tokens->refreshToken.empty())
          secretTexts.push_back(tokens->refreshToken);
      }
    }
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "Brevora.xml" ||
          entry.path().parent_path().filename() == "oauth")
        continue;
      ++files;
      const std::string text = test_support::ReadWholeFile(entry.path());
      for (const std::string& secret : secretTexts)
        EXPECT_EQ(text.find(secret), std::string::npos)
            << entry.path() << " holds a secret's bytes";
    }
    EXPECT_GT(files, 1) << "the run left no log or trace to look into";
  }

  TestMailbox box;
  TestOAuthEndpoint endpoint;
  std::vector<std::string> secrets;
  const std::string requester = UniqueName("requester") + "@customer.example";
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
};

// Request -> run -> answer with a token on each side: the mailbox with the mechanism each
// server offers, the SMTP server with OAUTHBEARER where offered, else XOAUTH2.
TEST_F(OAuthRelayTest, TheWholeChainRunsOnOAuthOnBothSides) {
  ServiceEmulator emulator("K-OK keys=K1;a\n");
  struct Case {
    const char* incoming;
    const char* outgoing;
    const char* smtpMechanism;
  };
  for (const Case& c : {Case{"imap_oauth", "smtp_oauth", "OAUTHBEARER"},
                        Case{"pop3_xoauth2", "smtp_xoauth2", "XOAUTH2"}}) {
    SCOPED_TRACE(c.incoming);
    box.Clear();
    WriteRuleFile({c.incoming, AddClient()}, {c.outgoing, AddClient()}, emulator.Url());
    PutRequest("K-OK");

    const ProgramResult result = Brevora({"run", "Relay"});

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<test_support::StoredMail> answers = servers.StoredMailsTo(requester);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().authMechanism, c.smtpMechanism);
    EXPECT_EQ(box.CountUnseen(), 0) << "the request was not read";
  }
  ExpectNoSecretInFiles(secrets);
}

// The mailbox refuses the token the file still holds as good (the provider ended it early):
// the run gets a new one by the refresh token and reads on.
TEST_F(OAuthRelayTest, ATokenTheServerRefusesIsRenewedOnceOnTheWay) {
  ServiceEmulator emulator("K-OK keys=K1;a\n");
  LogIn incoming{"imap_oauth", AddClient(), "refresh-token"};
  WriteRuleFile(incoming, {"smtp", {}}, emulator.Url());
  SignIn(incoming.oauth, "incoming");
  const std::string before = LoadCachedTokens(TokenFile("incoming"))->accessToken;
  endpoint.ExpireAccessTokens(incoming.oauth.clientId);
  PutRequest("K-OK");

  const ProgramResult result = Brevora({"run", "Relay"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u);
  EXPECT_NE(LoadCachedTokens(TokenFile("incoming"))->accessToken, before);
  ExpectNoSecretInFiles(secrets);
}

// The provider withdrew the sign-in: the run ends with 77 and names the command that signs in
// again; the request stays in the box; the supervisor hears of it once a day, not every run.
TEST_F(OAuthRelayTest, AWithdrawnSignInEndsTheRunWithTheCommandThatSignsInAgain) {
  ServiceEmulator emulator("K-OK keys=K1;a\n");
  LogIn incoming{"imap_oauth", AddClient(), "refresh-token"};
  WriteRuleFile(incoming, {"smtp", {}}, emulator.Url());
  endpoint.Revoke(SignIn(incoming.oauth, "incoming"));
  endpoint.ExpireAccessTokens(incoming.oauth.clientId);
  PutRequest("K-OK");

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ProgramResult result = Brevora({"run", "Relay"});

    EXPECT_EQ(result.exitCode, 77) << result.out << result.err;
    EXPECT_NE(result.err.find("sign in again with \"brevora oauth login Relay --incoming\""),
              std::string::npos)
        << result.err;
    EXPECT_EQ(box.CountUnseen(), 1) << "the request must stay for the run after the sign-in";
    EXPECT_EQ(servers.StoredMailsTo(supervisor).size(), 1u);
  }
  EXPECT_TRUE(servers.StoredMailsTo(requester).empty());
  ExpectNoSecretInFiles(secrets);
}

// The doctor tries the OAuth fields, the token endpoint and the grant before the log-in, and
// names the setting to change; a rule with no registration yet hears exactly that.
TEST_F(OAuthRelayTest, TheDoctorChecksTheTokenAndNamesTheSettingToChange) {
  struct Case {
    const char* name;
    void (*spoil)(OAuthSettings&);
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {"good", [](OAuthSettings&) {}, 0, "mailbox  login    ok"},
      {"no registration", [](OAuthSettings& s) { s.clientId.clear(); }, 78,
       "only the provider's registration is missing"},
      {"wrong secret", [](OAuthSettings& s) { s.clientSecret = "wrong"; }, 69,
       "the provider refused the client ID or its secret"},
      {"endpoint away", [](OAuthSettings& s) { s.endpoints.tokenUrl = "http://127.0.0.1:1/token"; },
       69, "can not be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogIn incoming{"imap_oauth", AddClient()};
    c.spoil(incoming.oauth);
    WriteRuleFile(incoming, {"smtp", {}}, "http://127.0.0.1:1/service");

    const ProgramResult result =
        Brevora({"doctor", "Relay", "--skip", "smtp", "--skip", "service", "--skip", "ftp"});

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
  }
  ExpectNoSecretInFiles(secrets);
}

}  // namespace
}  // namespace brevora

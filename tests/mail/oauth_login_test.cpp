// OAuth 2.0 against the stand-in token endpoint and the Dovecot instances that
// check bearer tokens with it: every grant the relay or an operator's sign-in
// uses, the IMAP, POP3 and SMTP log-ins with OAUTHBEARER and XOAUTH2, and the token
// file that keeps a rule's tokens between runs.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "oauth/access_token_source.h"
#include "oauth/token_cache.h"
#include "oauth/token_endpoint_client.h"
#include "support/oauth_endpoint.h"
#include "support/read_file.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "workflow/mail_connection.h"

namespace brevora {
namespace {

using test_support::ReadWholeFile;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::TestServers;
using test_support::UniqueName;

using Reply = test_support::EndpointReply;
using test_support::UrlEscape;
using test_support::Visit;

// A fresh RSA key pair as PEM texts: the private one for the relay, the
// public one for the endpoint.
std::pair<std::string, std::string> NewRsaKeyPair() {
  // A new 2048-bit key pair per test run; the unique_ptr frees it on every path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  // BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied into the string
  // before the BIO is freed at the end of the lambda.
  auto toText = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  };
  return {toText([&](BIO* bio) {
            // Written without a cipher or password, as a plain PEM private key.
            PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          }),
          toText([&](BIO* bio) { PEM_write_bio_PUBKEY(bio, key.get()); })};
}

class OAuthTest : public ::testing::Test {
 protected:
  // A unique mailbox name per test keeps log lookups and stored mails apart from other tests on
  // the shared servers.
  void SetUp() override {
    base_ = "http://127.0.0.1:" + std::to_string(servers_.port("oauth_endpoint"));
    mailbox_ = UniqueName("oauth");
  }

  // Registers a client of this test whose tokens open the test's mailbox.
  OAuthSettings AddClient(const std::string& secret, const std::string& publicKey = "") {
    OAuthSettings settings;
    settings.clientId = UniqueName("client");
    settings.clientSecret = secret;
    settings.endpoints.tokenUrl = base_ + "/token";
    settings.endpoints.deviceAuthorizationUrl = base_ + "/devicecode";
    settings.endpoints.authorizationUrl = base_ + "/authorize";
    settings.endpoints.scope = "mail";
    settings.timeoutSeconds = 10;
    const Reply added =
        Visit(base_ + "/admin/add-client",
              "client_id=" + settings.clientId + "&client_secret=" + UrlEscape(secret) +
                  "&username=" + mailbox_ + "&public_key=" + UrlEscape(publicKey));
    EXPECT_EQ(200, added.status) << added.body;
    return settings;
  }

  // Signs in through the device grant, approved at once by the "user".
  TokenAnswer DeviceSignIn(const OAuthSettings& settings) {
    // The code is approved before the first poll, and that poll is the first one for this code, so
    // the slow_down answer tested below cannot occur here.
    const DeviceAuthorization device = RequestDeviceAuthorization(settings);
    EXPECT_TRUE(device.ok) << device.problem;
    EXPECT_EQ(200, Visit(base_ + "/admin/approve", "user_code=" + device.userCode).status);
    return PollDeviceToken(settings, device.deviceCode);
  }

  // Logs in with the token and selects the mailbox (IMAP) or asks its size
  // (POP3); Failure() of the connection when it did not work.
  std::string LogIn(const std::string& listener, const std::string& token,
                    const std::string& traceFile = "") {
    MailConnectionSettings settings;
    // The listener name picks the protocol: "imap_oauth" gives IMAP, while "pop3_oauth" or any
    // name not starting with "imap" gives POP3.
    settings.protocol = listener.rfind("imap", 0) == 0 ? MailProtocol::Imap : MailProtocol::Pop3;
    settings.host = "127.0.0.1";
    settings.port = servers_.port(listener);
    settings.user = mailbox_;
    settings.bearerToken = token;
    settings.timeoutSeconds = 10;
    std::unique_ptr<ScopedEnv> trace;
    // The trace variable is set only while the connection runs; the unique_ptr makes it optional
    // and ends it when the method returns.
    if (!traceFile.empty())
      trace = std::make_unique<ScopedEnv>("BREVORA_MAIL_TRACE", traceFile.c_str());
    MailConnection connection(settings);
    const bool ok = settings.protocol == MailProtocol::Imap
                        ? connection.Perform("/", "EXAMINE INBOX", false)
                        : connection.Perform("/", "STAT", false);
    return ok ? "" : connection.Failure();
  }

  // Sends a small mail with the token; Failure() of the connection when it
  // was not accepted.
  std::string Send(const std::string& listener, const std::string& token,
                   const std::string& recipient) {
    MailConnectionSettings settings;
    settings.protocol = MailProtocol::Smtp;
    settings.host = "127.0.0.1";
    settings.port = servers_.port(listener);
    settings.user = mailbox_;
    settings.bearerToken = token;
    settings.timeoutSeconds = 10;
    MailConnection connection(settings);
    const bool ok = connection.SendMail("relay@example.com", {recipient},
                                        "Subject: token\r\nTo: " + recipient + "\r\n\r\nhi\r\n");
    return ok ? "" : connection.Failure();
  }

  // The mechanism Dovecot's log names for the last log-in of the test's mailbox.
  std::string LastLoginMethod(const std::string& instance) const {
    const std::string log = ReadWholeFile(servers_.value("logs") + "/" + instance + ".info.log");
    const std::string marker = "user=<" + mailbox_ + ">, method=";
    // rfind takes the most recent log-in of this mailbox. From "user=<oauth-7>, method=XOAUTH2,
    // rip=..." the result is "XOAUTH2". With no later comma, space or newline, substr takes the
    // rest of the log.
    const auto at = log.rfind(marker);
    if (at == std::string::npos)
      return "";
    const auto start = at + marker.size();
    return log.substr(start, log.find_first_of(", \n", start) - start);
  }

  TestServers servers_ = TestServers::Get();
  std::string base_;
  std::string mailbox_;
};

TEST_F(OAuthTest, EveryGrantGivesATokenAndRefusesWhatItShould) {
  const auto [privateKey, publicKey] = NewRsaKeyPair();
  // This pair is registered nowhere, and its private key signs assertions the endpoint must
  // reject.
  const auto [otherPrivateKey, otherPublicKey] = NewRsaKeyPair();
  (void)otherPublicKey;

  const OAuthSettings confidential = AddClient("s3cret", publicKey);
  EXPECT_TRUE(RequestClientCredentialsToken(confidential).ok);
  OAuthSettings wrongSecret = confidential;
  wrongSecret.clientSecret = "guess";
  const TokenAnswer refused = RequestClientCredentialsToken(wrongSecret);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ("invalid_client", refused.error);
  // A wrong secret is reported both by the OAuth error word and by the HTTP status.
  EXPECT_EQ(401, refused.httpStatus);

  // JWT bearer: the signature is checked with the client's public key.
  OAuthSettings serviceAccount = confidential;
  serviceAccount.privateKeyPem = privateKey;
  serviceAccount.subject = mailbox_;
  const TokenAnswer signedIn = RequestJwtBearerToken(serviceAccount, std::time(nullptr));
  EXPECT_TRUE(signedIn.ok) << signedIn.Problem();
  serviceAccount.privateKeyPem = otherPrivateKey;
  EXPECT_EQ("invalid_grant", RequestJwtBearerToken(serviceAccount, std::time(nullptr)).error);
  serviceAccount.privateKeyPem = "not a key";
  EXPECT_NE(std::string::npos,
            RequestJwtBearerToken(serviceAccount, std::time(nullptr)).Problem().find("PEM"));

  // Authorization code with PKCE: the verifier must match the challenge.
  const OAuthSettings publicClient = AddClient("");
  const std::string redirect = "http://127.0.0.1:9/callback";
  // One pass uses the verifier behind the challenge and the other a fresh one that cannot match
  // it; only the first may yield tokens.
  for (const bool rightVerifier : {true, false}) {
    const std::string verifier = NewCodeVerifier();
    // Redirects are not followed (false), so nothing has to answer at the redirect address; only
    // the Location header is read.
    const Reply visit =
        Visit(AuthorizationAddress(publicClient, redirect, CodeChallengeS256(verifier), "st1"), "",
              false);
    ASSERT_EQ(302, visit.status) << visit.body;
    ASSERT_EQ(0u, visit.location.rfind(redirect + "?code=", 0)) << visit.location;
    EXPECT_NE(std::string::npos, visit.location.find("state=st1"));
    const std::string code =
        visit.location.substr(redirect.size() + 6, visit.location.find('&') - redirect.size() - 6);
    const TokenAnswer exchanged = ExchangeAuthorizationCode(
        publicClient, code, rightVerifier ? verifier : NewCodeVerifier(), redirect);
    EXPECT_EQ(rightVerifier, exchanged.ok) << exchanged.Problem();
    EXPECT_EQ(rightVerifier, !exchanged.refreshToken.empty());
  }

  // A plain-HTTP endpoint off this machine is refused before a secret leaves.
  OAuthSettings offMachine = confidential;
  offMachine.endpoints.tokenUrl = "http://login.example/token";
  const TokenAnswer notSent = RequestClientCredentialsToken(offMachine);
  EXPECT_FALSE(notSent.ok);
  EXPECT_NE(std::string::npos, notSent.transportProblem.find("https://"));
}

TEST_F(OAuthTest, DeviceSignInWaitsForTheUserAndRefreshTokensRotate) {
  const OAuthSettings settings = AddClient("");
  const DeviceAuthorization device = RequestDeviceAuthorization(settings);
  ASSERT_TRUE(device.ok) << device.problem;
  EXPECT_EQ(0u, device.verificationUri.rfind(base_, 0));
  // The first poll comes before approval, and the immediate second one comes too soon.
  EXPECT_EQ("authorization_pending", PollDeviceToken(settings, device.deviceCode).error);
  // Polled again at once: sooner than the interval the endpoint gave.
  EXPECT_EQ("slow_down", PollDeviceToken(settings, device.deviceCode).error);
  ASSERT_EQ(200, Visit(base_ + "/admin/approve", "user_code=" + device.userCode).status);
  // Waiting the full interval the endpoint gave keeps the next poll from drawing slow_down again.
  sleep(static_cast<unsigned>(device.interval));
  const TokenAnswer granted = PollDeviceToken(settings, device.deviceCode);
  ASSERT_TRUE(granted.ok) << granted.Problem();
  ASSERT_FALSE(granted.refreshToken.empty());

  const TokenAnswer refreshed = RequestRefreshedToken(settings, granted.refreshToken);
  ASSERT_TRUE(refreshed.ok) << refreshed.Problem();
  EXPECT_NE(granted.refreshToken, refreshed.refreshToken);
  EXPECT_EQ("invalid_grant", RequestRefreshedToken(settings, granted.refreshToken).error)
      << "a used refresh token must not work twice";

  const DeviceAuthorization denied = RequestDeviceAuthorization(settings);
  ASSERT_EQ(200, Visit(base_ + "/admin/deny", "user_code=" + denied.userCode).status);
  EXPECT_EQ("access_denied", PollDeviceToken(settings, denied.deviceCode).error);
}

TEST_F(OAuthTest, MailboxLogInWithTheMechanismTheServerOffers) {
  const OAuthSettings settings = AddClient("s3cret");
  const TokenAnswer token = RequestClientCredentialsToken(settings);
  ASSERT_TRUE(token.ok) << token.Problem();
  // The size of the signed tokens big providers issue: longer than many
  // servers' default line limits.
  EXPECT_GE(token.accessToken.size(), 2000u);

  struct Case {
    const char* listener;
    const char* instance;
    const char* method;
  };
  // Each listener is paired with the Dovecot instance whose log records the mechanism, and all
  // four use the same access token.
  for (const Case& c : {Case{"imap_oauth", "dovecot-oauth", "OAUTHBEARER"},
                        Case{"pop3_oauth", "dovecot-oauth", "OAUTHBEARER"},
                        Case{"imap_xoauth2", "dovecot-xoauth2", "XOAUTH2"},
                        Case{"pop3_xoauth2", "dovecot-xoauth2", "XOAUTH2"}}) {
    SCOPED_TRACE(c.listener);
    TempFolder folder;
    const std::string trace = folder / "trace.txt";
    EXPECT_EQ("", LogIn(c.listener, token.accessToken, trace));
    EXPECT_EQ(c.method, LastLoginMethod(c.instance));
    const std::string traced = ReadWholeFile(trace);
    EXPECT_NE(std::string::npos, traced.find("AUTH")) << traced;
    // The first 40 characters stand for the token; the trace must show the AUTH exchange but not
    // the token.
    EXPECT_EQ(std::string::npos, traced.find(token.accessToken.substr(0, 40)))
        << "the trace must not carry the token";
  }

  for (const Case& c :
       {Case{"smtp_oauth", "", "OAUTHBEARER"}, Case{"smtp_xoauth2", "", "XOAUTH2"}}) {
    SCOPED_TRACE(c.listener);
    // A unique recipient makes WaitForStoredMailTo find this case's mail and not another test's.
    const std::string recipient = UniqueName("to") + "@example.com";
    EXPECT_EQ("", Send(c.listener, token.accessToken, recipient));
    const auto stored = servers_.WaitForStoredMailTo(recipient);
    EXPECT_EQ(mailbox_, stored.authLogin);
    EXPECT_EQ(c.method, stored.authMechanism);
  }

  EXPECT_NE("", LogIn("imap_oauth", "made-up-token"));
  EXPECT_NE("", Send("smtp_xoauth2", "made-up-token", "nobody@example.com"));
  // Expiring this client's tokens makes the token that worked above unusable, with nothing else
  // changed.
  ASSERT_EQ(200,
            Visit(base_ + "/admin/expire-access-tokens", "client_id=" + settings.clientId).status);
  EXPECT_NE("", LogIn("pop3_oauth", token.accessToken)) << "an expired token must be refused";
}

TEST_F(OAuthTest, TheTokenFileKeepsTokensUntilTheyExpireAndSaysWhenToSignInAgain) {
  const OAuthSettings settings = AddClient("");
  const TokenAnswer signedIn = DeviceSignIn(settings);
  ASSERT_TRUE(signedIn.ok) << signedIn.Problem();

  TempFolder folder;
  const std::string file = TokenCacheFile(folder.str(), "Main rule", "incoming");
  // The clock lambda captures now by reference, so assigning to now moves the time the source
  // sees.
  std::time_t now = std::time(nullptr);
  OAuthSettings relay = settings;
  relay.grant = OAuthGrant::RefreshToken;
  AccessTokenSource source(relay, file, [&] { return now; });
  EXPECT_TRUE(source.Current().signInNeeded) << "nobody has signed in yet";

  source.StoreSignIn(signedIn.accessToken, signedIn.refreshToken, signedIn.expiresIn);
  struct stat status {};
  ASSERT_EQ(0, ::stat(file.c_str(), &status));
  // Only the owner may read or write the token file.
  EXPECT_EQ(0600u, status.st_mode & 0777);

  const AccessTokenResult first = source.Current();
  ASSERT_TRUE(first.ok) << first.problem;
  EXPECT_EQ(signedIn.accessToken, first.token) << "a good cached token is used as it is";
  EXPECT_EQ("", LogIn("imap_oauth", first.token));

  // Within the last minute of its life the token is renewed by the refresh
  // token, and the rotated refresh token is kept.
  now = first.expiresAt - 30;
  const AccessTokenResult renewed = source.Current();
  ASSERT_TRUE(renewed.ok) << renewed.problem;
  EXPECT_NE(first.token, renewed.token);
  // The file now holds the rotated refresh token, and that one is revoked next.
  EXPECT_NE(signedIn.refreshToken, LoadCachedTokens(file)->refreshToken);
  EXPECT_EQ("", LogIn("pop3_oauth", renewed.token));

  // The provider revokes the sign-in: only a new sign-in helps, and the
  // problem says so without any token in it.
  ASSERT_EQ(
      200,
      Visit(base_ + "/revoke", "token=" + UrlEscape(LoadCachedTokens(file)->refreshToken)).status);
  const AccessTokenResult revoked = source.Renewed();
  EXPECT_FALSE(revoked.ok);
  EXPECT_TRUE(revoked.signInNeeded);
  EXPECT_NE(std::string::npos, revoked.problem.find("invalid_grant")) << revoked.problem;
  // The problem text must not contain the start of the access token.
  EXPECT_EQ(std::string::npos, revoked.problem.find(renewed.token.substr(0, 20)));
}

TEST(OAuthTokenFile, IsNeverReadOrWrittenThroughASymbolicLink) {
  TempFolder folder;
  const std::string target = folder / "elsewhere.json";
  // The planted target holds a token that would look valid, so reading through the link must fail
  // rather than return it.
  std::ofstream(target) << R"({"access_token":"planted","expires_at":99999999999})";
  std::filesystem::create_directory(folder / "oauth");
  const std::string file = TokenCacheFile(folder.str(), "Rule", "outgoing");
  std::filesystem::create_symlink(target, file);
  EXPECT_THROW(LoadCachedTokens(file), std::runtime_error);

  // Writing replaces the link by a file of its own; the target stays as it was.
  SaveCachedTokens(file, CachedTokens{"new", 1, "", 0, 0});
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_NE(std::string::npos, ReadWholeFile(target).find("planted"));

  std::ofstream(folder / "damaged.json") << "{not json";
  // A damaged file throws, while a missing file is just an empty optional, meaning nobody has
  // signed in.
  EXPECT_THROW(LoadCachedTokens(folder / "damaged.json"), std::runtime_error);
  EXPECT_FALSE(LoadCachedTokens(folder / "missing.json").has_value());
}

TEST(OAuthTokenFile, RuleNamesThatDifferOnlyInOddCharactersKeepTwoFiles) {
  // A space and an underscore map to different files, so the two rules cannot share tokens. A rule
  // name is also never able to climb out of the folder with "..".
  EXPECT_NE(TokenCacheFile("/d", "a b", "incoming"), TokenCacheFile("/d", "a_b", "incoming"));
  EXPECT_EQ("/d/oauth/Main-incoming.json", TokenCacheFile("/d", "Main", "incoming"));
  EXPECT_EQ(std::string::npos, TokenCacheFile("/d", "../../etc/x", "incoming").find(".."));
}

TEST(OAuthPresets, ProvidersFillTheirEndpoints) {
  // The Microsoft preset puts the tenant into the token URL, and the grant chooses the scope:
  // offline_access for refresh tokens, .default for client credentials.
  const OAuthEndpoints microsoft =
      PresetEndpoints(OAuthProvider::Microsoft, "contoso.example", OAuthGrant::RefreshToken);
  EXPECT_EQ("https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token",
            microsoft.tokenUrl);
  EXPECT_NE(std::string::npos, microsoft.scope.find("offline_access"));
  EXPECT_NE(std::string::npos,
            PresetEndpoints(OAuthProvider::Microsoft, "", OAuthGrant::ClientCredentials)
                .scope.find(".default"));
  EXPECT_EQ("https://mail.google.com/",
            PresetEndpoints(OAuthProvider::Google, "", OAuthGrant::JwtBearer).scope);
  // "Other" leaves the URLs empty, so a rule using it must give its own, as the command test's
  // rule does.
  EXPECT_TRUE(PresetEndpoints(OAuthProvider::Other, "", OAuthGrant::RefreshToken).tokenUrl.empty());
  // Every provider and grant must survive the round trip through its word.
  for (const auto provider :
       {OAuthProvider::Microsoft, OAuthProvider::Google, OAuthProvider::Other})
    EXPECT_EQ(provider, ProviderFromWord(ProviderWord(provider)));
  for (const auto grant :
       {OAuthGrant::ClientCredentials, OAuthGrant::RefreshToken, OAuthGrant::JwtBearer})
    EXPECT_EQ(grant, GrantFromWord(GrantWord(grant)));
}

}  // namespace
}  // namespace brevora

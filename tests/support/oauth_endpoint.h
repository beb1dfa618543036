#pragma once
// The stand-in OAuth 2.0 token endpoint of the test servers, as a test drives it: a client of
// the test's own whose tokens open one mailbox, a sign-in approved at once, and the provider's
// side of expiry and revocation.

#include <string>

#include "oauth/oauth_settings.h"
#include "oauth/token_endpoint_client.h"
#include "support/test_servers.h"

namespace brevora::test_support {

class TestOAuthEndpoint {
 public:
  explicit TestOAuthEndpoint(const TestServers& servers);

  // "http://127.0.0.1:PORT" followed by path.
  std::string Url(const std::string& path) const;

  // Registers a new client (its own ID, the secret given) whose tokens log in as user; the
  // settings a rule of provider "other" would give.
  OAuthSettings AddClient(const std::string& user, const std::string& secret);
  // A device sign-in that the "user" approves at once; fails the test when it does not work.
  TokenAnswer SignIn(const OAuthSettings& settings) const;
  // The client's access tokens stop working (the refresh token still works).
  void ExpireAccessTokens(const std::string& clientId) const;
  // The provider withdraws a refresh or access token.
  void Revoke(const std::string& token) const;

 private:
  // POSTs the form; the HTTP status (0 when there was no answer).
  long Post(const std::string& path, const std::string& form) const;

  std::string fBase;
};

}  // namespace brevora::test_support

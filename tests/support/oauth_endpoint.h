#pragma once
// The stand-in OAuth 2.0 token endpoint of the test servers, as a test drives it: a client of
// the test's own whose tokens open one mailbox, a sign-in approved at once, the provider's
// side of expiry and revocation, and a visit to an address the way a browser would (without
// following its redirect).

#include <string>

#include "oauth/oauth_settings.h"
#include "oauth/token_endpoint_client.h"
#include "support/test_servers.h"

namespace brevora::test_support {

// What one request brought back: the status, the body and a redirect.
struct EndpointReply {
  long status = 0;
  std::string body;
  std::string location;
};

// A POST of the form (or a GET with post false); status 0 when no answer came.
EndpointReply Visit(const std::string& url, const std::string& form = "", bool post = true);

// The text escaped for a form or a query.
std::string UrlEscape(const std::string& text);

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

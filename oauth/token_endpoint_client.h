#pragma once
// The requests of an OAuth 2.0 client to the provider's endpoints (RFC 6749,
// RFC 8628 device authorization, RFC 7636 PKCE, RFC 7523 JWT bearer), each a
// form POST over libcurl whose JSON answer is read into a plain value. No
// request or answer is logged: both carry secrets.

#include <ctime>
#include <string>

#include "oauth/oauth_settings.h"

namespace brevora {

// A token endpoint's answer. `ok` with an access token, or the provider's
// error word ("invalid_grant") and description, or `transportProblem` when no
// answer came (unreachable, TLS, not JSON).
struct TokenAnswer {
  bool ok = false;
  long httpStatus = 0;
  std::string accessToken;
  std::string refreshToken;  // empty when the provider gave none
  long long expiresIn = 0;   // seconds; 0 when the provider did not say
  std::string error;
  std::string errorDescription;
  std::string transportProblem;

  // One line for the operator: what went wrong, without any token.
  std::string Problem() const;
};

TokenAnswer RequestClientCredentialsToken(const OAuthSettings& settings);
TokenAnswer RequestRefreshedToken(const OAuthSettings& settings, const std::string& refreshToken);
// Signs an assertion for the settings' subject, valid for five minutes from
// `now`, and trades it for a token.
TokenAnswer RequestJwtBearerToken(const OAuthSettings& settings, std::time_t now);

struct DeviceAuthorization {
  bool ok = false;
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;  // the address the operator opens
  long long expiresIn = 0;
  long long interval = 5;  // seconds between polls
  std::string problem;
};
DeviceAuthorization RequestDeviceAuthorization(const OAuthSettings& settings);
// One poll: "authorization_pending" and "slow_down" come back as errors that
// the caller waits out (adding five seconds to the interval on slow_down).
TokenAnswer PollDeviceToken(const OAuthSettings& settings, const std::string& deviceCode);

// The browser sign-in (authorization code with PKCE, loopback redirect).
std::string NewCodeVerifier();
std::string CodeChallengeS256(const std::string& verifier);
std::string AuthorizationAddress(const OAuthSettings& settings, const std::string& redirectUri,
                                 const std::string& challenge, const std::string& state);
TokenAnswer ExchangeAuthorizationCode(const OAuthSettings& settings, const std::string& code,
                                      const std::string& verifier, const std::string& redirectUri);

// An RS256 JWT: {"iss": issuer, "sub": subject, "aud": audience, "scope",
// "iat": now, "exp": now + 300}. Throws std::runtime_error for a key that
// is not a PEM private key.
std::string SignedJwtAssertion(const std::string& privateKeyPem, const std::string& issuer,
                               const std::string& subject, const std::string& audience,
                               const std::string& scope, std::time_t now);

std::string Base64UrlEncode(const std::string& bytes);

}  // namespace brevora

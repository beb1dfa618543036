#pragma once
// Where a mail log-in gets its OAuth 2.0 access token: from the rule's token
// file while it is good for at least a minute more, else a new one by the
// rule's grant (client credentials, the refresh token an operator obtained by
// signing in, or a signed assertion), written back to the file. After a
// server refused a token, Renewed() gets a new one once.

#include <ctime>
#include <functional>
#include <string>

#include "oauth/oauth_settings.h"

namespace brevora {

struct AccessTokenResult {
  bool ok = false;
  std::string token;
  std::time_t expiresAt = 0;
  // What went wrong, for the operator (no token in it). Set beside a token
  // too when the token file could not be written (a warning then).
  std::string problem;
  // The provider refused the refresh token or there is none: only signing in
  // again helps ("brevora oauth login").
  bool signInNeeded = false;
};

class AccessTokenSource {
 public:
  using Clock = std::function<std::time_t()>;
  AccessTokenSource(OAuthSettings settings, std::string cacheFile, Clock clock = nullptr);

  AccessTokenResult Current();
  AccessTokenResult Renewed();

  // Stores what a sign-in (device code or browser) gave.
  void StoreSignIn(const std::string& accessToken, const std::string& refreshToken,
                   long long expiresIn);

 private:
  AccessTokenResult Obtain();
  std::time_t Now() const;

  OAuthSettings fSettings;
  std::string fCacheFile;
  Clock fClock;
};

// How long before its expiry a cached token is no longer handed out.
inline constexpr long long kTokenRenewMarginSeconds = 60;
// The lifetime assumed when a provider does not say.
inline constexpr long long kAssumedTokenLifetimeSeconds = 3600;

}  // namespace brevora

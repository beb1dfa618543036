/*
 * Hands out access tokens for one rule, backed by a token cache file. Current serves the cached
 * token while more than the renew margin is left and otherwise falls through to Obtain. Obtain
 * asks the token endpoint by the configured grant and writes the result back. Renewed always goes
 * to the endpoint.
 */
#include "oauth/access_token_source.h"

#include <stdexcept>
#include <utility>

#include "oauth/token_cache.h"
#include "oauth/token_endpoint_client.h"

namespace brevora {
namespace {

AccessTokenResult Failed(std::string problem, bool signInNeeded) {
  AccessTokenResult result;
  result.problem = std::move(problem);
  result.signInNeeded = signInNeeded;
  return result;
}

}  // namespace

AccessTokenSource::AccessTokenSource(OAuthSettings settings, std::string cacheFile, Clock clock)
    : fSettings(std::move(settings)), fCacheFile(std::move(cacheFile)), fClock(std::move(clock)) {}

// Without an injected clock the system time is used for every expiry calculation.
std::time_t AccessTokenSource::Now() const {
  return fClock ? fClock() : std::time(nullptr);
}

AccessTokenResult AccessTokenSource::Current() {
  try {
    const auto cached = LoadCachedTokens(fCacheFile);
    // For example, with expiresAt 1000 and the 60-second margin, the token is served while Now()
    // is at most 939 and renewed from 940 on.
    if (cached && !cached->accessToken.empty() &&
        cached->expiresAt - kTokenRenewMarginSeconds > Now()) {
      AccessTokenResult result;
      result.ok = true;
      result.token = cached->accessToken;
      result.expiresAt = cached->expiresAt;
      return result;
    }
  } catch (const std::exception& error) {
    // An unreadable cache under the refresh-token grant reports that a sign-in is needed, since
    // the refresh token is read from that file.
    return Failed(error.what(), fSettings.grant == OAuthGrant::RefreshToken);
  }
  return Obtain();
}

AccessTokenResult AccessTokenSource::Renewed() {
  return Obtain();
}

AccessTokenResult AccessTokenSource::Obtain() {
  // Starting from the cached record keeps the refresh token and signedInAt when the endpoint
  // returns no new ones.
  CachedTokens tokens;
  try {
    if (const auto cached = LoadCachedTokens(fCacheFile))
      tokens = *cached;
  } catch (const std::exception& error) {
    return Failed(error.what(), fSettings.grant == OAuthGrant::RefreshToken);
  }
  TokenAnswer answer;
  switch (fSettings.grant) {
    case OAuthGrant::ClientCredentials:
      answer = RequestClientCredentialsToken(fSettings);
      break;
    case OAuthGrant::JwtBearer:
      answer = RequestJwtBearerToken(fSettings, Now());
      break;
    case OAuthGrant::RefreshToken:
      if (tokens.refreshToken.empty())
        return Failed("nobody has signed in for this log-in yet", true);
      answer = RequestRefreshedToken(fSettings, tokens.refreshToken);
      break;
  }
  if (!answer.ok) {
    // A refused grant (revoked or expired refresh token, a consent withdrawn)
    // ends only with a new sign-in; a network fault may pass by itself.
    const bool refused = answer.transportProblem.empty() && answer.error == "invalid_grant";
    return Failed(answer.Problem(), refused && fSettings.grant == OAuthGrant::RefreshToken);
  }
  const std::time_t now = Now();
  tokens.accessToken = answer.accessToken;
  tokens.obtainedAt = now;
  // For example, a token obtained at 5000 with no expiresIn gets expiresAt 8600.
  tokens.expiresAt = now + (answer.expiresIn > 0 ? answer.expiresIn : kAssumedTokenLifetimeSeconds);
  if (!answer.refreshToken.empty())  // a rotating provider hands out a new one
    tokens.refreshToken = answer.refreshToken;
  try {
    SaveCachedTokens(fCacheFile, tokens);
  } catch (const std::exception& error) {
    // The token still works for this log-in; the caller warns with the
    // problem, since a rotated refresh token that was not kept is lost.
    AccessTokenResult result = Failed(error.what(), false);
    // ok stays true while problem is set: the warning case that AccessTokenResult describes.
    result.ok = true;
    result.token = tokens.accessToken;
    result.expiresAt = tokens.expiresAt;
    return result;
  }
  AccessTokenResult result;
  result.ok = true;
  result.token = tokens.accessToken;
  result.expiresAt = tokens.expiresAt;
  return result;
}

// Replaces the whole cache record, refresh token included. Unlike Obtain, it lets any exception
// from SaveCachedTokens reach the caller.
void AccessTokenSource::StoreSignIn(const std::string& accessToken, const std::string& refreshToken,
                                    long long expiresIn) {
  CachedTokens tokens;
  const std::time_t now = Now();
  tokens.accessToken = accessToken;
  tokens.refreshToken = refreshToken;
  tokens.obtainedAt = now;
  tokens.signedInAt = now;
  tokens.expiresAt = now + (expiresIn > 0 ? expiresIn : kAssumedTokenLifetimeSeconds);
  SaveCachedTokens(fCacheFile, tokens);
}

}  // namespace brevora

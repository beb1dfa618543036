#pragma once
// The tokens of one rule's log-in, kept in a file of their own below the data
// folder (never in the rule file, so never uploaded): the access token and
// when it expires, the refresh token, and when they were obtained. The file
// is created readable by its owner only, written whole in one step, and
// never opened through a symbolic link.

#include <ctime>
#include <optional>
#include <string>

namespace brevora {

struct CachedTokens {
  std::string accessToken;
  std::time_t expiresAt = 0;  // seconds since the epoch; 0: unknown
  std::string refreshToken;
  std::time_t obtainedAt = 0;  // when the access token came
  std::time_t signedInAt = 0;  // when an operator last signed in (refresh token grant)
};

// The file's contents; nullopt when there is none. Throws std::runtime_error
// naming the file when it exists but cannot be read or is damaged.
std::optional<CachedTokens> LoadCachedTokens(const std::string& file);
// Throws std::runtime_error naming the file when it cannot be written.
void SaveCachedTokens(const std::string& file, const CachedTokens& tokens);
// Removes the file; false when it could not be removed (a missing file is fine).
bool ForgetCachedTokens(const std::string& file);

// "<data folder>/oauth/<rule>-<direction>.json", the rule's name made safe
// for a file name.
std::string TokenCacheFile(const std::string& dataFolder, const std::string& ruleName,
                           const std::string& direction);

}  // namespace brevora

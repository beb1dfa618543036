/*
 * Builds provider presets for OAuth endpoints and scope, and converts providers and grants to and
 * from the words used in rule files and on the command line. Two fixed tables pair each enum value
 * with its word and are searched linearly in both directions. PresetEndpoints dispatches by
 * provider to one builder per preset.
 */
#include "oauth/oauth_settings.h"

#include <array>
#include <utility>

namespace brevora {
namespace {

constexpr std::array<std::pair<OAuthProvider, std::string_view>, 3> kProviderWords{{
    {OAuthProvider::Microsoft, "microsoft"},
    {OAuthProvider::Google, "google"},
    {OAuthProvider::Other, "other"},
}};
constexpr std::array<std::pair<OAuthGrant, std::string_view>, 3> kGrantWords{{
    {OAuthGrant::ClientCredentials, "client-credentials"},
    {OAuthGrant::RefreshToken, "refresh-token"},
    {OAuthGrant::JwtBearer, "jwt-bearer"},
}};

OAuthEndpoints MicrosoftEndpoints(std::string_view tenant, OAuthGrant grant) {
  // "organizations" serves work accounts of any directory where no tenant is set.
  const std::string base = "https://login.microsoftonline.com/" +
                           std::string(tenant.empty() ? "organizations" : tenant) + "/oauth2/v2.0/";
  OAuthEndpoints endpoints;
  endpoints.tokenUrl = base + "token";
  endpoints.deviceAuthorizationUrl = base + "devicecode";
  endpoints.authorizationUrl = base + "authorize";
  // An application's own permission is asked for as ".default" of the
  // resource; a signed-in user grants the three protocols one by one.
  endpoints.scope = grant == OAuthGrant::ClientCredentials
                        ? "https://outlook.office365.com/.default"
                        : "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
                          "https://outlook.office.com/POP.AccessAsUser.All "
                          "https://outlook.office.com/SMTP.Send";
  return endpoints;
}

OAuthEndpoints GoogleEndpoints() {
  OAuthEndpoints endpoints;
  endpoints.tokenUrl = "https://oauth2.googleapis.com/token";
  endpoints.deviceAuthorizationUrl = "https://oauth2.googleapis.com/device/code";
  endpoints.authorizationUrl = "https://accounts.google.com/o/oauth2/v2/auth";
  endpoints.scope = "https://mail.google.com/";
  return endpoints;
}

}  // namespace

OAuthEndpoints PresetEndpoints(OAuthProvider provider, std::string_view tenant, OAuthGrant grant) {
  switch (provider) {
    case OAuthProvider::Microsoft:
      return MicrosoftEndpoints(tenant, grant);
    case OAuthProvider::Google:
      return GoogleEndpoints();
    case OAuthProvider::Other:
      break;
  }
  // Other, and any value outside the enum, falls through to all-empty endpoints for the operator
  // to fill.
  return {};
}

std::string_view ProviderWord(OAuthProvider provider) {
  for (const auto& [value, word] : kProviderWords) {
    if (value == provider)
      return word;
  }
  // A provider missing from the table is spelled "other".
  return "other";
}

std::optional<OAuthProvider> ProviderFromWord(std::string_view word) {
  for (const auto& [value, known] : kProviderWords) {
    if (known == word)
      return value;
  }
  // Matching is exact and case-sensitive, so "Google" gives nullopt.
  return std::nullopt;
}

std::string_view GrantWord(OAuthGrant grant) {
  for (const auto& [value, word] : kGrantWords) {
    if (value == grant)
      return word;
  }
  // A grant missing from the table is spelled as the default grant, "refresh-token".
  return "refresh-token";
}

std::optional<OAuthGrant> GrantFromWord(std::string_view word) {
  for (const auto& [value, known] : kGrantWords) {
    if (known == word)
      return value;
  }
  return std::nullopt;
}

}  // namespace brevora

/*
 * Checks the OAuth 2.0 fields of one direction of a rule, either the mailbox fields or the SMTP
 * fields, chosen by the prefix. FieldsOf binds references to that direction's seven fields. Word
 * reduces a field to trimmed lower case. The three public functions compare those words with fixed
 * vocabularies and return the first problem as text that names the field, or empty text when there
 * is none.
 */
#include "config/rule_oauth_fields.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "config/instance.h"
#include "foundation/text_utils.h"

namespace brevora {
namespace {

// The words the rule file takes (oauth/oauth_settings.h turns them into settings).
constexpr std::array<std::string_view, 3> kProviders = {"microsoft", "google", "other"};
constexpr std::array<std::string_view, 3> kGrants = {"client-credentials", "refresh-token",
                                                     "jwt-bearer"};

// The members are references into the rule, so a Fields must not outlive the TInstance it was
// taken from.
struct Fields {
  const std::string& authentication;
  const std::string& provider;
  const std::string& grant;
  const std::string& clientId;
  const std::string& tokenUrl;
  const std::string& privateKey;
  const std::string& privateKeyFrom;
};

// Only the exact prefix "IncEMail" selects the mailbox fields; any other prefix selects the SMTP
// fields.
Fields FieldsOf(const TInstance& r, bool incoming) {
  if (incoming)
    return {r.IncEMailAuthentication,     r.IncEMailOAuthProvider, r.IncEMailOAuthGrant,
            r.IncEMailOAuthClientId,      r.IncEMailOAuthTokenUrl, r.IncEMailOAuthPrivateKey,
            r.IncEMailOAuthPrivateKeyFrom};
  return {r.SMTPAuthentication,     r.SMTPOAuthProvider, r.SMTPOAuthGrant,
          r.SMTPOAuthClientId,      r.SMTPOAuthTokenUrl, r.SMTPOAuthPrivateKey,
          r.SMTPOAuthPrivateKeyFrom};
}

template <size_t N>
bool IsOneOf(const std::string& word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Blanks and control characters at either end and upper case do not count, so " OAuth2 " becomes
// "oauth2".
std::string Word(const std::string& text) {
  return LowerAscii(TrimControlAndBlank(text));
}

}  // namespace

std::string AuthenticationWordProblem(const TInstance& rule, const std::string& prefix) {
  const Fields fields = FieldsOf(rule, prefix == "IncEMail");
  const std::string authentication = Word(fields.authentication);
  if (authentication.empty() || authentication == "password" || authentication == "oauth2")
    return {};
  // The message quotes the field as written, not the normalised word.
  return prefix + "Authentication \"" + fields.authentication + "\" is neither password nor oauth2";
}

bool AuthenticationIsOAuth(const TInstance& rule, const std::string& prefix) {
  return Word(FieldsOf(rule, prefix == "IncEMail").authentication) == "oauth2";
}

std::string RuleOAuthFieldsProblem(const TInstance& rule, const std::string& prefix) {
  const Fields fields = FieldsOf(rule, prefix == "IncEMail");
  const std::string provider = Word(fields.provider);
  // The checks run in this order and stop at the first problem, so a rule with a bad provider and
  // no client ID reports only the provider.
  if (!provider.empty() && !IsOneOf(provider, kProviders))
    return prefix + "OAuthProvider \"" + fields.provider + "\" is none of microsoft, google, other";
  const std::string grant = Word(fields.grant);
  if (!grant.empty() && !IsOneOf(grant, kGrants))
    return prefix + "OAuthGrant \"" + fields.grant +
           "\" is none of client-credentials, refresh-token, jwt-bearer";
  if (TrimControlAndBlank(fields.clientId).empty())
    return prefix + "OAuthClientId is empty";
  // An empty provider is treated like "other": both need a token URL. Only "microsoft" and
  // "google" may leave it empty.
  if ((provider.empty() || provider == "other") && TrimControlAndBlank(fields.tokenUrl).empty())
    return prefix + "OAuthTokenUrl is empty (needed for the provider \"other\")";
  // Either an inline key or a key source in PrivateKeyFrom is enough for jwt-bearer.
  if (grant == "jwt-bearer" && TrimControlAndBlank(fields.privateKey).empty() &&
      TrimControlAndBlank(fields.privateKeyFrom).empty())
    return prefix + "OAuthPrivateKey is empty (needed for the grant jwt-bearer)";
  return {};
}

}  // namespace brevora

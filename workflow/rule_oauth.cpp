/*
 * Builds a rule's OAuth settings for one direction from either its IncEMail… or its SMTP… fields,
 * picked by FieldsOf. RuleOAuthSettings checks those fields and reads provider and grant, using
 * "other" and "refresh-token" when they are blank. It then resolves the two secrets, starts from
 * the provider's preset endpoints and lets each non-blank field of the rule replace one. The token
 * cache file is named after the rule's combined name and the direction.
 */
#include "workflow/rule_oauth.h"

#include "config/instance.h"
#include "config/rule_oauth_fields.h"
#include "config/secret_source.h"
#include "foundation/folders.h"
#include "foundation/text_utils.h"
#include "oauth/token_cache.h"

namespace brevora {
namespace {

// The direction's fields of the rule, by reference.
struct DirectionFields {
  // The key prefix, for example "SMTP" + "OAuthClientSecret" gives "SMTPOAuthClientSecret", used
  // for secrets and in problem texts.
  std::string_view prefix;
  // These are references into the rule, so a DirectionFields is only valid while the TInstance it
  // came from lives.
  const std::string& authentication;
  const std::string& provider;
  const std::string& grant;
  const std::string& tenant;
  const std::string& clientId;
  const std::string& clientSecret;
  const std::string& tokenUrl;
  const std::string& deviceUrl;
  const std::string& authorizeUrl;
  const std::string& scope;
  const std::string& privateKey;
  const std::string& subject;
};

DirectionFields FieldsOf(const TInstance& r, MailDirection direction) {
  if (direction == MailDirection::Incoming)
    return {"IncEMail",
            r.IncEMailAuthentication,
            r.IncEMailOAuthProvider,
            r.IncEMailOAuthGrant,
            r.IncEMailOAuthTenant,
            r.IncEMailOAuthClientId,
            r.IncEMailOAuthClientSecret,
            r.IncEMailOAuthTokenUrl,
            r.IncEMailOAuthDeviceUrl,
            r.IncEMailOAuthAuthorizeUrl,
            r.IncEMailOAuthScope,
            r.IncEMailOAuthPrivateKey,
            r.IncEMailOAuthSubject};
  return {"SMTP",
          r.SMTPAuthentication,
          r.SMTPOAuthProvider,
          r.SMTPOAuthGrant,
          r.SMTPOAuthTenant,
          r.SMTPOAuthClientId,
          r.SMTPOAuthClientSecret,
          r.SMTPOAuthTokenUrl,
          r.SMTPOAuthDeviceUrl,
          r.SMTPOAuthAuthorizeUrl,
          r.SMTPOAuthScope,
          r.SMTPOAuthPrivateKey,
          r.SMTPOAuthSubject};
}

// A blank or control-only field keeps the preset, and a set one replaces it trimmed.
void Override(std::string& target, const std::string& own) {
  if (!TrimControlAndBlank(own).empty())
    target = TrimControlAndBlank(own);
}

}  // namespace

std::string_view DirectionWord(MailDirection direction) {
  return direction == MailDirection::Incoming ? "incoming" : "outgoing";
}

bool UsesOAuth(const TInstance& rule, MailDirection direction) {
  return AuthenticationIsOAuth(rule, std::string(FieldsOf(rule, direction).prefix));
}

RuleOAuth RuleOAuthSettings(const TInstance& rule, MailDirection direction) {
  const DirectionFields fields = FieldsOf(rule, direction);
  const std::string prefix(fields.prefix);
  RuleOAuth result;
  OAuthSettings& settings = result.settings;

  // A field problem, or a provider or grant word that cannot be read, returns before any setting
  // is filled, with ok left false.
  result.problem = RuleOAuthFieldsProblem(rule, prefix);
  const std::string providerWord = LowerAscii(TrimControlAndBlank(fields.provider));
  const auto provider = ProviderFromWord(providerWord.empty() ? "other" : providerWord);
  const std::string grantWord = LowerAscii(TrimControlAndBlank(fields.grant));
  const auto grant = GrantFromWord(grantWord.empty() ? "refresh-token" : grantWord);
  if (!result.problem.empty() || !provider || !grant)
    return result;
  settings.provider = *provider;
  settings.grant = *grant;
  settings.tenant = TrimControlAndBlank(fields.tenant);
  settings.clientId = TrimControlAndBlank(fields.clientId);
  // The first secret that cannot be resolved ends the build with its problem. The rest of the
  // settings stay unfilled.
  for (auto [field, target] : {std::pair{"OAuthClientSecret", &settings.clientSecret},
                               std::pair{"OAuthPrivateKey", &settings.privateKeyPem}}) {
    const ResolvedSecret secret = RuleSecret(rule, prefix + field);
    if (!secret.ok) {
      result.problem = secret.problem;
      return result;
    }
    *target = secret.value;
  }
  settings.subject = TrimControlAndBlank(fields.subject);
  // The presets depend on provider, tenant and grant, so those are set first. The overrides come
  // after them so that the rule's own values win.
  settings.endpoints = PresetEndpoints(settings.provider, settings.tenant, settings.grant);
  Override(settings.endpoints.tokenUrl, fields.tokenUrl);
  Override(settings.endpoints.deviceAuthorizationUrl, fields.deviceUrl);
  Override(settings.endpoints.authorizationUrl, fields.authorizeUrl);
  Override(settings.endpoints.scope, fields.scope);

  // Only the token URL is checked. The device and authorization URLs and the scope may stay empty.
  if (settings.endpoints.tokenUrl.empty())  // a preset without one
    result.problem = prefix + "OAuthTokenUrl is empty";
  result.ok = result.problem.empty();
  return result;
}

std::string RuleTokenFile(const TInstance& rule, MailDirection direction) {
  // The manager is part of the name: two managers' rules of one name log in
  // to different mailboxes.
  return TokenCacheFile(GetCommonAppDataFolder() + "/Tolvane/Brevora", rule.GetInstanceComboName(),
                        std::string(DirectionWord(direction)));
}

}  // namespace brevora

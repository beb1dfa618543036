#pragma once
// How a rule's mailbox or SMTP log-in gets its OAuth 2.0 access tokens: the
// provider's endpoints and scope, the application's registration, and the
// grant the relay uses without a person at hand. The providers' presets fill
// the endpoints; "other" leaves every one to the operator.

#include <optional>
#include <string>
#include <string_view>

namespace brevora {

enum class OAuthProvider { Microsoft, Google, Other };

// How the relay gets a new access token on its own.
enum class OAuthGrant {
  // The application's own permission to the mailbox (client ID and secret).
  ClientCredentials,
  // A refresh token an operator obtained once by signing in (device code or
  // browser); each refresh may hand out a new one.
  RefreshToken,
  // A service account's signed assertion (RS256) with delegated access.
  JwtBearer,
};

struct OAuthEndpoints {
  std::string tokenUrl;
  std::string deviceAuthorizationUrl;  // RFC 8628; empty where the provider has none
  std::string authorizationUrl;        // for the browser sign-in
  std::string scope;                   // space-separated
};

struct OAuthSettings {
  OAuthProvider provider = OAuthProvider::Other;
  OAuthGrant grant = OAuthGrant::RefreshToken;
  std::string tenant;  // Microsoft's directory (tenant ID or domain); others ignore it
  std::string clientId;
  std::string clientSecret;  // empty for a public client
  OAuthEndpoints endpoints;  // filled from the preset unless the provider is Other
  // The JWT bearer grant: the service account's private key (PEM) and the
  // mailbox it acts for.
  std::string privateKeyPem;
  std::string subject;
  // The connection to the token endpoint: extra trusted CAs (PEM file; empty
  // for the system's store alone) and the time-out for each request.
  std::string extraCAFile;
  int timeoutSeconds = 60;
};

// The endpoints and scope a provider documents for mailbox access by IMAP,
// POP3 and SMTP, for the grant given; Other gives empty endpoints.
OAuthEndpoints PresetEndpoints(OAuthProvider provider, std::string_view tenant, OAuthGrant grant);

// The words the rule file and the command line use: "microsoft", "google",
// "other"; "client-credentials", "refresh-token", "jwt-bearer".
std::string_view ProviderWord(OAuthProvider provider);
std::optional<OAuthProvider> ProviderFromWord(std::string_view word);
std::string_view GrantWord(OAuthGrant grant);
std::optional<OAuthGrant> GrantFromWord(std::string_view word);

}  // namespace brevora

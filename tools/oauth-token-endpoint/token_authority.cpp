#include "token_authority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace brevora::oauthstandin {
namespace {

using nlohmann::json;

constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr const char* kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// A missing field reads as an empty string, so every check below treats absent and empty alike.
std::string Field(const Request& request, const std::string& name) {
  const auto found = request.fields.find(name);
  return found == request.fields.end() ? std::string() : found->second;
}

// Returns the unpadded base64url text of `bytes` random bytes, about 4/3 as long: 24 bytes give 32
// characters and 48 give 64.
std::string RandomText(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  return Base64Url(raw);
}

// Returns the raw 32-byte digest, not hex, because the PKCE check base64url-encodes it directly.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

Answer JsonAnswer(const json& document) {
  Answer answer;
  answer.body = document.dump();
  return answer;
}

// The "Basic" credentials of an Authorization header: id and secret.
std::optional<std::pair<std::string, std::string>> BasicCredentials(const std::string& header) {
  // EVP_DecodeBlock counts padding as zero bytes (an 8-character block ending in one '=' yields 6
  // bytes), so trailing NULs are stripped before the split at the first colon. As a result a
  // secret may contain colons but an ID may not.
  const std::string prefix = "Basic ";
  if (header.rfind(prefix, 0) != 0)
    return std::nullopt;
  const std::string encoded = header.substr(prefix.size());
  std::string decoded(encoded.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0)
    return std::nullopt;
  decoded.resize(static_cast<std::size_t>(length));
  while (!decoded.empty() && decoded.back() == '\0')
    decoded.pop_back();
  const auto colon = decoded.find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

// Checks an RS256 signature over `signedPart` with a PEM public key.
bool VerifyRs256(const std::string& publicKeyPem, const std::string& signedPart,
                 const std::string& signature) {
  // The unique_ptrs free the BIO, key and digest context on every return path. A PEM that holds no
  // public key yields no key, and the check fails.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key)
    return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(signedPart.data()),
                          signedPart.size()) == 1;
}

}  // namespace

Answer ErrorAnswer(int status, const std::string& error, const std::string& description) {
  Answer answer = JsonAnswer(json{{"error", error}, {"error_description", description}});
  answer.status = status;
  return answer;
}

std::string Base64Url(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a terminating NUL,
  // hence the extra byte; the returned length excludes that NUL. For example, 5 bytes need 8
  // characters plus the NUL; the result ends in one '=', which is stripped to leave 7.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  while (!encoded.empty() && encoded.back() == '=')
    encoded.pop_back();
  // Swaps the two standard characters that are not URL-safe.
  for (char& c : encoded) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return encoded;
}

// Rejects text that uses the standard alphabet's '+' or '/' or carries '=' padding, so only the
// unpadded URL-safe form is accepted.
std::optional<std::string> FromBase64Url(const std::string& text) {
  std::string standard = text;
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
  }
  // Restores the padding that Base64Url strips. A length of 2 or 3 modulo 4 needs 2 or 1 '='
  // respectively; a length of 1 modulo 4 cannot come from any byte count and is rejected.
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  if (padding == 3)
    return std::nullopt;
  standard.append(padding, '=');
  std::string decoded(standard.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(standard.data()),
                                     static_cast<int>(standard.size()));
  if (length < 0)
    return std::nullopt;
  // DecodeBlock reports each '=' as a zero byte, so those bytes are cut off again: 6 characters
  // padded to 8 decode to 6 bytes, of which only the first 4 are data.
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

// A call log that cannot be opened for appending makes construction throw, so the server never
// runs without a log it was asked to keep.
TokenAuthority::TokenAuthority(Options options) : fOptions(std::move(options)) {
  if (!fOptions.callLogFile.empty()) {
    fCallLog.open(fOptions.callLogFile, std::ios::binary | std::ios::app);
    if (!fCallLog)
      throw std::runtime_error("Cannot write the call log " + fOptions.callLogFile);
  }
}

Answer TokenAuthority::Handle(const Request& request) {
  // One lock covers each whole call, because httplib may run handlers on several threads and all
  // of them read and change the token maps and fSequence.
  std::lock_guard lock(fLock);
  Answer answer;
  if (request.path == "/token" && request.method == "POST")
    answer = Token(request);
  else if (request.path == "/devicecode" && request.method == "POST")
    answer = DeviceAuthorization(request);
  else if (request.path == "/authorize" && request.method == "GET")
    answer = Authorize(request);
  else if (request.path == "/introspect")
    answer = Introspect(request);
  else if (request.path == "/revoke" && request.method == "POST")
    answer = Revoke(request);
  else if (request.path.rfind("/admin/", 0) == 0 && request.method == "POST")
    answer = Admin(request);
  else
    answer = ErrorAnswer(404, "not_found", "no such endpoint: " + request.path);
  // Every answer gets a call log line, including the 404s.
  WriteCallLog(request, answer);
  return answer;
}

const Client* TokenAuthority::FindClient(const std::string& id) const {
  for (const Client& client : fOptions.clients) {
    if (client.id == id)
      return &client;
  }
  return nullptr;
}

// A Basic Authorization header overrides the client_id and client_secret fields. A public client
// has an empty secret, so for it a missing secret succeeds and any secret that is given fails.
std::optional<Client> TokenAuthority::AuthenticatedClient(const Request& request, Answer& failure) {
  std::string id = Field(request, "client_id");
  std::string secret = Field(request, "client_secret");
  if (const auto basic = BasicCredentials(request.authorization)) {
    id = basic->first;
    secret = basic->second;
  }
  const Client* client = FindClient(id);
  if (client == nullptr || client->secret != secret) {
    failure = ErrorAnswer(401, "invalid_client", "unknown client or wrong secret");
    failure.wwwAuthenticate = "Basic realm=\"token\"";
    return std::nullopt;
  }
  return *client;
}

Answer TokenAuthority::Token(const Request& request) {
  // The JWT bearer grant is dispatched before client authentication, because its client is named
  // by the signed assertion rather than by credentials.
  const std::string grant = Field(request, "grant_type");
  if (grant == kJwtBearerGrant)
    return JwtBearerGrant(request);
  Answer failure;
  const auto client = AuthenticatedClient(request, failure);
  if (!client)
    return failure;
  if (grant == "client_credentials")
    return ClientCredentialsGrant(*client);
  if (grant == "refresh_token")
    return RefreshGrant(*client, Field(request, "refresh_token"));
  if (grant == kDeviceGrant)
    return DeviceCodeGrant(*client, Field(request, "device_code"));
  if (grant == "authorization_code")
    return AuthorizationCodeGrant(*client, request);
  return ErrorAnswer(400, "unsupported_grant_type", "grant_type \"" + grant + "\"");
}

// The random tail is sized so the token comes out at fOptions.tokenSize and is then trimmed,
// because RandomText yields about 4/3 characters per byte. With tokenSize 100, the 35-character
// header and id "7.", fixed is 39 and rest is 61; RandomText gives 82 characters, the token is 120
// long, and it is cut to 100. Even a small tokenSize leaves at least 9 random characters.
std::string TokenAuthority::NewAccessToken() {
  // Shaped like the signed tokens of the big providers: three dotted parts.
  const std::string header = Base64Url(R"({"typ":"JWT","alg":"none"})");
  // fSequence is shared with the device user codes, so the numbers in tokens are unique but not
  // consecutive.
  const std::string id = std::to_string(++fSequence) + ".";
  const std::size_t fixed = header.size() + id.size() + 2;
  const std::size_t rest = fOptions.tokenSize > fixed + 8 ? fOptions.tokenSize - fixed : 8;
  std::string token = header + "." + id + RandomText(rest);
  token.resize(std::max(fOptions.tokenSize, header.size() + id.size() + 10));
  return token;
}

// Each access token keeps the refresh token issued with it, so revoking that refresh token also
// ends it. expires_in is reported in whole seconds.
Answer TokenAuthority::IssueTokens(const Client& client, bool withRefreshToken) {
  AccessToken access;
  access.username = client.username;
  access.clientId = client.id;
  access.expires = Clock::now() + fOptions.accessLifetime;
  json document{
      {"token_type", "Bearer"}, {"expires_in", fOptions.accessLifetime.count()}, {"scope", "mail"}};
  if (withRefreshToken) {
    access.refreshToken = "rt-" + RandomText(48);
    // A refresh token maps only to its client ID, so a later refresh issues tokens for that
    // client's configured user.
    fRefreshTokens[access.refreshToken] = client.id;
    document["refresh_token"] = access.refreshToken;
  }
  const std::string token = NewAccessToken();
  fAccessTokens[token] = access;
  document["access_token"] = token;
  return JsonAnswer(document);
}

Answer TokenAuthority::ClientCredentialsGrant(const Client& client) {
  // A client with an empty secret is public and has nothing to prove, so this grant is refused for
  // it.
  if (client.secret.empty())
    return ErrorAnswer(400, "unauthorized_client", "a public client has no credentials grant");
  return IssueTokens(client, false);
}

// A refresh token is accepted only from the client it was issued to.
Answer TokenAuthority::RefreshGrant(const Client& client, const std::string& refreshToken) {
  const auto found = fRefreshTokens.find(refreshToken);
  if (found == fRefreshTokens.end() || found->second != client.id)
    return ErrorAnswer(400, "invalid_grant", "the refresh token is unknown, used or revoked");
  // Rotation: a refresh token is good for one use.
  fRefreshTokens.erase(found);
  return IssueTokens(client, true);
}

// Only the client ID is checked, with no secret. The user code is "U" followed by 1000 plus the
// shared sequence, e.g. U1003 when fSequence was 2.
Answer TokenAuthority::DeviceAuthorization(const Request& request) {
  const Client* client = FindClient(Field(request, "client_id"));
  if (client == nullptr)
    return ErrorAnswer(401, "invalid_client", "unknown client");
  DeviceCode code;
  code.clientId = client->id;
  code.userCode = "U" + std::to_string(1000 + ++fSequence);
  code.expires = Clock::now() + fOptions.deviceCodeLifetime;
  const std::string deviceCode = "dc-" + RandomText(24);
  fDeviceCodes[deviceCode] = code;
  return JsonAnswer(json{{"device_code", deviceCode},
                         {"user_code", code.userCode},
                         {"verification_uri", fOptions.issuerUrl + "/device"},
                         {"expires_in", fOptions.deviceCodeLifetime.count()},
                         {"interval", fOptions.deviceInterval.count()}});
}

// The order of the checks matters. Expiry and denial end the code for good. The interval check
// comes before the pending check, so a fast poller is told to slow down even while it waits. An
// approved code is erased, so it yields tokens only once. With a 5-second interval, polls at 0, 3
// and 6 seconds get authorization_pending, slow_down and slow_down again, because lastPoll moves
// on every poll.
Answer TokenAuthority::DeviceCodeGrant(const Client& client, const std::string& deviceCode) {
  const auto found = fDeviceCodes.find(deviceCode);
  if (found == fDeviceCodes.end() || found->second.clientId != client.id)
    return ErrorAnswer(400, "invalid_grant", "unknown device code");
  DeviceCode& code = found->second;
  const auto now = Clock::now();
  if (now >= code.expires) {
    fDeviceCodes.erase(found);
    return ErrorAnswer(400, "expired_token", "the device code expired");
  }
  if (code.state == DeviceCode::State::Denied) {
    fDeviceCodes.erase(found);
    return ErrorAnswer(400, "access_denied", "the user refused");
  }
  const bool tooSoon = code.polled && now - code.lastPoll < fOptions.deviceInterval;
  code.polled = true;
  code.lastPoll = now;
  if (tooSoon)
    return ErrorAnswer(400, "slow_down", "polled sooner than the interval");
  if (code.state == DeviceCode::State::Pending)
    return ErrorAnswer(400, "authorization_pending", "waiting for the user");
  fDeviceCodes.erase(found);
  return IssueTokens(client, true);
}

Answer TokenAuthority::Authorize(const Request& request) {
  const Client* client = FindClient(Field(request, "client_id"));
  const std::string redirect = Field(request, "redirect_uri");
  if (client == nullptr || redirect.rfind("http://127.0.0.1:", 0) != 0)
    return ErrorAnswer(400, "invalid_request", "unknown client or a redirect off this machine");
  if (Field(request, "response_type") != "code" ||
      Field(request, "code_challenge_method") != "S256" || Field(request, "code_challenge").empty())
    return ErrorAnswer(400, "invalid_request", "a code with an S256 challenge is required");
  // The user consents at once: the stand-in has nobody to ask.
  const std::string code = "ac-" + RandomText(24);
  // The code keeps its client, redirect URI and challenge for the later exchange in
  // AuthorizationCodeGrant.
  fCodes[code] = {client->id, redirect, Field(request, "code_challenge")};
  Answer answer;
  answer.status = 302;
  answer.contentType = "text/plain";
  // state is echoed even when it is empty, which leaves "state=" at the end of the URL.
  answer.location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                    "code=" + code + "&state=" + Field(request, "state");
  return answer;
}

Answer TokenAuthority::AuthorizationCodeGrant(const Client& client, const Request& request) {
  const auto found = fCodes.find(Field(request, "code"));
  if (found == fCodes.end() || found->second.clientId != client.id)
    return ErrorAnswer(400, "invalid_grant", "unknown or used code");
  // The code is copied and erased before the remaining checks, so any exchange attempt uses it up,
  // whether or not it succeeds.
  const AuthorizationCode code = found->second;
  fCodes.erase(found);
  if (code.redirectUri != Field(request, "redirect_uri"))
    return ErrorAnswer(400, "invalid_grant", "redirect_uri differs from the authorization's");
  // For the S256 method, the stored challenge must equal the unpadded base64url of the SHA-256 of
  // the verifier.
  if (Base64Url(Sha256(Field(request, "code_verifier"))) != code.challenge)
    return ErrorAnswer(400, "invalid_grant", "the code verifier does not match the challenge");
  return IssueTokens(client, true);
}

// No client credentials are checked here. The assertion's iss claim picks the client, whose PEM
// key must verify the signature over the header and payload text exactly as sent.
Answer TokenAuthority::JwtBearerGrant(const Request& request) {
  const std::string assertion = Field(request, "assertion");
  const auto firstDot = assertion.find('.');
  // Without a first dot, firstDot + 1 wraps to 0, but that result goes unused because the check
  // below already fails.
  const auto secondDot = assertion.find('.', firstDot + 1);
  if (firstDot == std::string::npos || secondDot == std::string::npos)
    return ErrorAnswer(400, "invalid_grant", "the assertion is not a JWT");
  const auto header = FromBase64Url(assertion.substr(0, firstDot));
  const auto payload = FromBase64Url(assertion.substr(firstDot + 1, secondDot - firstDot - 1));
  const auto signature = FromBase64Url(assertion.substr(secondDot + 1));
  if (!header || !payload || !signature)
    return ErrorAnswer(400, "invalid_grant", "the assertion is not base64url");
  // Parsing without exceptions turns bad JSON into a value that is not an object, which the next
  // check catches.
  const json headerJson = json::parse(*header, nullptr, false);
  const json claims = json::parse(*payload, nullptr, false);
  if (!headerJson.is_object() || !claims.is_object() || headerJson.value("alg", "") != "RS256")
    return ErrorAnswer(400, "invalid_grant", "the assertion must be an RS256 JWT");
  const Client* client = FindClient(claims.value("iss", ""));
  if (client == nullptr || client->publicKeyPem.empty())
    return ErrorAnswer(400, "invalid_grant", "unknown issuer");
  if (!VerifyRs256(client->publicKeyPem, assertion.substr(0, secondDot), *signature))
    return ErrorAnswer(400, "invalid_grant", "the signature does not verify");
  // The audience must be this server's token URL, built in main from the bound port.
  if (claims.value("aud", "") != fOptions.issuerUrl + "/token")
    return ErrorAnswer(400, "invalid_grant", "the audience is not this token endpoint");
  const auto now = static_cast<long long>(std::time(nullptr));
  // A missing exp claim reads as 0 and so counts as expired.
  if (claims.value("exp", 0LL) <= now)
    return ErrorAnswer(400, "invalid_grant", "the assertion expired");
  Client subject = *client;
  // A string sub claim replaces the configured user, so one client key can get tokens for any
  // mailbox. This grant issues no refresh token.
  if (claims.contains("sub") && claims["sub"].is_string())
    subject.username = claims["sub"].get<std::string>();
  return IssueTokens(subject, false);
}

Answer TokenAuthority::Introspect(const Request& request) {
  std::string token = Field(request, "token");
  const std::string bearer = "Bearer ";
  // A token field takes priority over a Bearer header.
  if (token.empty() && request.authorization.rfind(bearer, 0) == 0)
    token = request.authorization.substr(bearer.size());
  const auto found = fAccessTokens.find(token);
  // Unknown and expired tokens get the same answer, carrying only active false.
  if (found == fAccessTokens.end() || Clock::now() >= found->second.expires)
    return JsonAnswer(json{{"active", false}});
  return JsonAnswer(json{{"active", true},
                         {"username", found->second.username},
                         {"client_id", found->second.clientId}});
}

Answer TokenAuthority::Revoke(const Request& request) {
  const std::string token = Field(request, "token");
  // The token is tried first as a refresh token and then as an access token, so either kind can be
  // passed. The answer is always an empty object, even for an unknown token.
  if (fRefreshTokens.erase(token) > 0) {
    // Revoking a refresh token ends the access tokens it gave, too.
    for (auto it = fAccessTokens.begin(); it != fAccessTokens.end();)
      it = it->second.refreshToken == token ? fAccessTokens.erase(it) : std::next(it);
  }
  fAccessTokens.erase(token);
  return JsonAnswer(json::object());
}

Answer TokenAuthority::Admin(const Request& request) {
  const std::string userCode = Field(request, "user_code");
  if (request.path == "/admin/approve" || request.path == "/admin/deny") {
    // Only the first device code with a matching user code changes; its poller sees the new state
    // on its next DeviceCodeGrant.
    for (auto& [deviceCode, code] : fDeviceCodes) {
      if (code.userCode == userCode) {
        code.state = request.path == "/admin/approve" ? DeviceCode::State::Approved
                                                      : DeviceCode::State::Denied;
        return JsonAnswer(json{{"user_code", userCode}});
      }
    }
    return ErrorAnswer(404, "not_found", "no device code with user code " + userCode);
  }
  if (request.path == "/admin/add-client") {
    Client client;
    client.id = Field(request, "client_id");
    client.secret = Field(request, "client_secret");
    client.username = Field(request, "username");
    client.publicKeyPem = Field(request, "public_key");
    // Added clients are kept only in fOptions.clients and last only for this run.
    if (client.id.empty() || client.username.empty() || FindClient(client.id) != nullptr)
      return ErrorAnswer(400, "invalid_request", "a new client needs an unused ID and a user");
    fOptions.clients.push_back(client);
    return JsonAnswer(json{{"client_id", client.id}});
  }
  // Expires the access tokens of one client (client_id), or of every client;
  // tests that run side by side each expire only their own.
  if (request.path == "/admin/expire-access-tokens") {
    const std::string clientId = Field(request, "client_id");
    size_t expired = 0;
    for (auto& entry : fAccessTokens) {
      if (!clientId.empty() && entry.second.clientId != clientId)
        continue;
      // Setting the expiry to now is enough, because Introspect treats now >= expires as inactive.
      // The tokens stay in the map, and their refresh tokens still work.
      entry.second.expires = Clock::now();
      ++expired;
    }
    return JsonAnswer(json{{"expired", expired}});
  }
  if (request.path == "/admin/revoke-all") {
    // Device codes and authorization codes are left untouched.
    fAccessTokens.clear();
    fRefreshTokens.clear();
    return JsonAnswer(json::object());
  }
  return ErrorAnswer(404, "not_found", "no such admin action");
}

void TokenAuthority::WriteCallLog(const Request& request, const Answer& answer) {
  if (!fCallLog.is_open())
    return;
  // Only the path, status, grant_type, client_id and an error code are logged, never tokens or
  // secrets.
  json line{{"path", request.path}, {"status", answer.status}};
  for (const char* name : {"grant_type", "client_id"}) {
    const std::string value = Field(request, name);
    if (!value.empty())
      line[name] = value;
  }
  const json body = json::parse(answer.body, nullptr, false);
  if (body.is_object() && body.contains("error"))
    line["error"] = body["error"];
  // Invalid UTF-8 in a field is replaced rather than making dump throw. Each line is flushed so a
  // test can read the log while the server is still running.
  fCallLog << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  fCallLog.flush();
}

}  // namespace brevora::oauthstandin

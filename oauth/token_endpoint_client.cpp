/*
 * Sends an OAuth 2.0 client's token requests. Each public request builds form fields, PostForm
 * sends them over libcurl, and ReadTokenAnswer turns the JSON reply into a TokenAnswer. PostForm
 * refuses any address that is neither https nor loopback http, caps the reply at kMaxAnswerBytes,
 * and reports transport failures as text instead of throwing. The browser sign-in runs
 * NewCodeVerifier, then CodeChallengeS256 and AuthorizationAddress for the browser, then
 * ExchangeAuthorizationCode with the same verifier and redirect address. The device flow starts
 * with RequestDeviceAuthorization and then repeats PollDeviceToken with the device code it
 * returned.
 */
#include "oauth/token_endpoint_client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brevora {
namespace {

using nlohmann::json;
using FormFields = std::vector<std::pair<std::string, std::string>>;

// An answer larger than this is no token answer.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// This is libcurl's write callback. Returning anything other than size * count makes libcurl abort
// the transfer with a write error, which PostForm then reports as a problem.
size_t CollectAnswer(char* data, size_t size, size_t count, void* target) {
  auto& answer = *static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (answer.size() + bytes > kMaxAnswerBytes)
    return 0;  // ends the transfer
  answer.append(data, bytes);
  return bytes;
}

// Only values are percent-encoded by curl_easy_escape; names are added as they are. {grant_type:
// "refresh_token", scope: "a b"} gives "grant_type=refresh_token&scope=a%20b".
std::string FormEncode(CURL* curl, const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
    if (!body.empty())
      body += '&';
    body += name + "=" + (escaped ? escaped : "");
    curl_free(escaped);
  }
  return body;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string problem;  // empty when an answer came
};

HttpAnswer PostForm(const OAuthSettings& settings, const std::string& url,
                    const FormFields& fields) {
  HttpAnswer answer;
  if (url.rfind("https://", 0) != 0 && url.rfind("http://127.0.0.1:", 0) != 0 &&
      url.rfind("http://localhost:", 0) != 0) {
    // Secrets go to the provider only under TLS (the loopback stand-in aside).
    answer.problem = "the endpoint \"" + url + "\" is not an https:// address";
    return answer;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.problem = "libcurl could not make a connection";
    return answer;
  }
  // body must outlive curl_easy_perform, because CURLOPT_POSTFIELDS keeps the pointer without
  // copying the data.
  const std::string body = FormEncode(curl.get(), fields);
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  // NOSIGNAL keeps libcurl's timeout handling from using signals, which matters when several
  // threads make requests.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectAnswer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  // A timeout of zero or less in the settings falls back to 60 seconds for the whole transfer.
  curl_easy_setopt(c, CURLOPT_TIMEOUT,
                   static_cast<long>(settings.timeoutSeconds > 0 ? settings.timeoutSeconds : 60));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty extraCAFile keeps libcurl's default certificate store.
  if (!settings.extraCAFile.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.extraCAFile.c_str());
  const CURLcode result = curl_easy_perform(c);
  // The header list is freed only after the transfer, because libcurl reads it during
  // curl_easy_perform.
  curl_slist_free_all(headers);
  // The status is read even after a failure. It stays 0 when no response line arrived, and it may
  // be set when the failure came later, such as a body over kMaxAnswerBytes.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (result != CURLE_OK)
    answer.problem = "the endpoint " + url + " did not answer: " +
                     (error[0] ? std::string(error) : curl_easy_strerror(result));
  return answer;
}

// Missing or non-string members read as "", so a numeric error member counts as no error.
std::string Text(const json& document, const char* name) {
  const auto found = document.find(name);
  return found != document.end() && found->is_string() ? found->get<std::string>() : "";
}

// Integer members are returned as they are. A string goes through stoll, so "3599" gives 3599 and
// "12abc" gives 12. "abc", a floating-point number or a missing member gives fallback.
long long Number(const json& document, const char* name, long long fallback) {
  const auto found = document.find(name);
  if (found == document.end())
    return fallback;
  if (found->is_number_integer())
    return found->get<long long>();
  if (found->is_string()) {  // some providers send "3599"
    try {
      return std::stoll(found->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

// A transport problem wins over any body. Otherwise ok needs HTTP 200, no error member and a
// non-empty access token. A 200 reply of {"token_type":"bearer"} gets error "no_access_token"; a
// 400 with {"error":"invalid_grant"} keeps that error word.
TokenAnswer ReadTokenAnswer(const HttpAnswer& http) {
  TokenAnswer answer;
  answer.httpStatus = http.status;
  if (!http.problem.empty()) {
    answer.transportProblem = http.problem;
    return answer;
  }
  const json document = json::parse(http.body, nullptr, false);
  if (!document.is_object()) {
    answer.transportProblem =
        "the token endpoint answered with HTTP " + std::to_string(http.status) + " and no JSON";
    return answer;
  }
  answer.error = Text(document, "error");
  answer.errorDescription = Text(document, "error_description");
  answer.accessToken = Text(document, "access_token");
  answer.refreshToken = Text(document, "refresh_token");
  answer.expiresIn = Number(document, "expires_in", 0);
  answer.ok = http.status == 200 && answer.error.empty() && !answer.accessToken.empty();
  if (!answer.ok && answer.error.empty())
    answer.error = "no_access_token";
  return answer;
}

// The client's own fields: its ID, and its secret where it has one.
FormFields WithClient(const OAuthSettings& settings, FormFields fields) {
  // The fields come by value, so the caller's braced list is extended in place. The secret is sent
  // only when the settings hold one.
  fields.emplace_back("client_id", settings.clientId);
  if (!settings.clientSecret.empty())
    fields.emplace_back("client_secret", settings.clientSecret);
  return fields;
}

// RAND_bytes returns 1 on success; anything else throws instead of handing out a value that is not
// random.
std::string RandomBase64Url(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("the system gave no random bytes");
  return Base64UrlEncode(raw);
}

}  // namespace

// A transport problem takes precedence over the provider's error word. The description is cut to
// 300 characters so one long provider message cannot swamp the line.
std::string TokenAnswer::Problem() const {
  if (ok)
    return "";
  if (!transportProblem.empty())
    return transportProblem;
  std::string text = "the token endpoint refused: " + error;
  if (!errorDescription.empty())
    text += " (" + errorDescription.substr(0, 300) + ")";
  return text;
}

std::string Base64UrlEncode(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters per three input bytes plus a terminating NUL, hence the
  // extra byte, and returns the length without the NUL. Five input bytes give a buffer of 9 and
  // eight characters ending in one '=', which become seven once the padding is dropped.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  while (!encoded.empty() && encoded.back() == '=')
    encoded.pop_back();
  // Maps the standard alphabet to the URL-safe one. EVP_EncodeBlock adds no line breaks, so
  // nothing else needs removing.
  for (char& c : encoded) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return encoded;
}

TokenAnswer RequestClientCredentialsToken(const OAuthSettings& settings) {
  return ReadTokenAnswer(PostForm(settings, settings.endpoints.tokenUrl,
                                  WithClient(settings, {{"grant_type", "client_credentials"},
                                                        {"scope", settings.endpoints.scope}})));
}

TokenAnswer RequestRefreshedToken(const OAuthSettings& settings, const std::string& refreshToken) {
  return ReadTokenAnswer(PostForm(settings, settings.endpoints.tokenUrl,
                                  WithClient(settings, {{"grant_type", "refresh_token"},
                                                        {"refresh_token", refreshToken},
                                                        {"scope", settings.endpoints.scope}})));
}

TokenAnswer RequestJwtBearerToken(const OAuthSettings& settings, std::time_t now) {
  std::string assertion;
  try {
    // A key that cannot be read or cannot sign comes back as a transport problem with httpStatus
    // 0. Callers handle it like an unreachable endpoint.
    assertion = SignedJwtAssertion(settings.privateKeyPem, settings.clientId, settings.subject,
                                   settings.endpoints.tokenUrl, settings.endpoints.scope, now);
  } catch (const std::exception& error) {
    TokenAnswer answer;
    answer.transportProblem = error.what();
    return answer;
  }
  // No client_id or secret is sent here: the assertion's issuer names the client.
  return ReadTokenAnswer(PostForm(
      settings, settings.endpoints.tokenUrl,
      {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}}));
}

DeviceAuthorization RequestDeviceAuthorization(const OAuthSettings& settings) {
  DeviceAuthorization result;
  if (settings.endpoints.deviceAuthorizationUrl.empty()) {
    result.problem = "the provider has no device authorization endpoint";
    return result;
  }
  // Only client_id and scope are sent; the secret is not added here, unlike the token requests
  // that go through WithClient.
  const HttpAnswer http =
      PostForm(settings, settings.endpoints.deviceAuthorizationUrl,
               {{"client_id", settings.clientId}, {"scope", settings.endpoints.scope}});
  if (!http.problem.empty()) {
    result.problem = http.problem;
    return result;
  }
  const json document = json::parse(http.body, nullptr, false);
  // A 400 with {"error":"invalid_client"} gives "the device authorization endpoint refused (HTTP
  // 400): invalid_client". A body that is not JSON gives no detail after the status.
  if (!document.is_object() || http.status != 200) {
    result.problem = "the device authorization endpoint refused (HTTP " +
                     std::to_string(http.status) + ")" +
                     (document.is_object() ? ": " + Text(document, "error") : "");
    return result;
  }
  result.deviceCode = Text(document, "device_code");
  result.userCode = Text(document, "user_code");
  result.verificationUri = Text(document, "verification_uri");
  if (result.verificationUri.empty())  // an older form some providers still send
    result.verificationUri = Text(document, "verification_url");
  // When the provider leaves these out, the code is taken to live 600 seconds and polls are 5
  // seconds apart.
  result.expiresIn = Number(document, "expires_in", 600);
  result.interval = Number(document, "interval", 5);
  // Only the two codes decide ok; an empty verification address is not checked.
  result.ok = !result.deviceCode.empty() && !result.userCode.empty();
  if (!result.ok)
    result.problem = "the device authorization answer lacks the codes";
  return result;
}

TokenAnswer PollDeviceToken(const OAuthSettings& settings, const std::string& deviceCode) {
  return ReadTokenAnswer(
      PostForm(settings, settings.endpoints.tokenUrl,
               WithClient(settings, {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                     {"device_code", deviceCode}})));
}

std::string NewCodeVerifier() {
  // 48 random bytes encode to exactly 64 URL-safe characters, with no padding because 48 is a
  // multiple of 3. That is within the 43 to 128 characters PKCE allows.
  return RandomBase64Url(48);
}

// The SHA-256 digest of the verifier's characters is 32 bytes, which encode to 43 characters once
// the single '=' is dropped.
std::string CodeChallengeS256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64UrlEncode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string AuthorizationAddress(const OAuthSettings& settings, const std::string& redirectUri,
                                 const std::string& challenge, const std::string& state) {
  // libcurl serves only for escaping here; no request is sent.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string query = FormEncode(curl.get(), {{"response_type", "code"},
                                                    {"client_id", settings.clientId},
                                                    {"redirect_uri", redirectUri},
                                                    {"scope", settings.endpoints.scope},
                                                    {"code_challenge", challenge},
                                                    {"code_challenge_method", "S256"},
                                                    {"state", state}});
  const auto& base = settings.endpoints.authorizationUrl;
  // An authorization address that already carries a query gets the new fields after '&' instead of
  // '?'.
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

// code_verifier must be the verifier whose challenge went into AuthorizationAddress, and
// redirect_uri must equal the one sent there, or the provider refuses the exchange.
TokenAnswer ExchangeAuthorizationCode(const OAuthSettings& settings, const std::string& code,
                                      const std::string& verifier, const std::string& redirectUri) {
  return ReadTokenAnswer(PostForm(settings, settings.endpoints.tokenUrl,
                                  WithClient(settings, {{"grant_type", "authorization_code"},
                                                        {"code", code},
                                                        {"redirect_uri", redirectUri},
                                                        {"code_verifier", verifier}})));
}

std::string SignedJwtAssertion(const std::string& privateKeyPem, const std::string& issuer,
                               const std::string& subject, const std::string& audience,
                               const std::string& scope, std::time_t now) {
  // The PEM text is read from memory through a BIO. Anything that is not a private key leaves key
  // null.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key)
    throw std::runtime_error("the service account key is not a PEM private key");
  // now = 1000 gives iat 1000 and exp 1300. sub and scope are added only when they are non-empty.
  json claims{{"iss", issuer}, {"aud", audience}, {"iat", now}, {"exp", now + 300}};
  if (!subject.empty())
    claims["sub"] = subject;
  if (!scope.empty())
    claims["scope"] = scope;
  // The header and the claims are each base64url-encoded and joined with '.', forming the text
  // that is signed.
  const std::string signedPart =
      Base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64UrlEncode(claims.dump());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // EVP_DigestSign is called twice: first with a null buffer to learn the signature size, then to
  // sign into a buffer of that size. The length can shrink on the second call, hence the resize.
  size_t length = 0;
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signedPart.data()),
                     signedPart.size()) != 1)
    throw std::runtime_error("the service account key cannot sign (RS256 needs an RSA key)");
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signedPart.data()),
                     signedPart.size()) != 1)
    throw std::runtime_error("the service account key cannot sign");
  signature.resize(length);
  // The result is header.claims.signature, all three base64url without padding.
  return signedPart + "." + Base64UrlEncode(signature);
}

}  // namespace brevora

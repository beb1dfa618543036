/*
 * Drives the test OAuth endpoint over HTTP with libcurl. Visit sends one GET or form POST and
 * records the status, body and redirect target. TestOAuthEndpoint builds client settings on the
 * endpoint's base URL and calls its admin and revoke paths. SignIn runs the device flow end to
 * end, approving the user code itself between the device request and the token poll. Failures are
 * reported with EXPECT checks, so the test goes on and the caller gets the reply as it came.
 */
#include "support/oauth_endpoint.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

namespace brevora::test_support {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t Collect(char* data, size_t size, size_t count, void* target) {
  // Returning the full byte count tells curl the data was taken; a smaller number would abort the
  // transfer.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

EndpointReply Visit(const std::string& url, const std::string& form, bool post) {
  EndpointReply reply;
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  if (post)
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  // An empty proxy disables any proxy named in the environment, so loopback requests go straight
  // to the server.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  // When the transfer fails, status stays 0 and location stays empty.
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    // Without CURLOPT_FOLLOWLOCATION curl does not follow a redirect; this reads where the
    // redirect would have gone.
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    reply.location = location ? location : "";
  }
  return reply;
}

std::string UrlEscape(const std::string& text) {
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  char* escaped = curl_easy_escape(curl.get(), text.c_str(), static_cast<int>(text.size()));
  std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

TestOAuthEndpoint::TestOAuthEndpoint(const TestServers& servers)
    : fBase("http://127.0.0.1:" + std::to_string(servers.port("oauth_endpoint"))) {}

std::string TestOAuthEndpoint::Url(const std::string& path) const {
  return fBase + path;
}

long TestOAuthEndpoint::Post(const std::string& path, const std::string& form) const {
  return Visit(Url(path), form).status;
}

OAuthSettings TestOAuthEndpoint::AddClient(const std::string& user, const std::string& secret) {
  OAuthSettings settings;
  settings.clientId = UniqueName("client");
  settings.clientSecret = secret;
  settings.endpoints.tokenUrl = Url("/token");
  settings.endpoints.deviceAuthorizationUrl = Url("/devicecode");
  settings.endpoints.authorizationUrl = Url("/authorize");
  settings.endpoints.scope = "mail";
  settings.timeoutSeconds = 10;
  // Only the secret is escaped for the form; the client ID and user go in as given.
  EXPECT_EQ(200, Post("/admin/add-client", "client_id=" + settings.clientId + "&client_secret=" +
                                               UrlEscape(secret) + "&username=" + user))
      << "the client could not be added";
  return settings;
}

TokenAnswer TestOAuthEndpoint::SignIn(const OAuthSettings& settings) const {
  const DeviceAuthorization device = RequestDeviceAuthorization(settings);
  EXPECT_TRUE(device.ok) << device.problem;
  EXPECT_EQ(200, Post("/admin/approve", "user_code=" + device.userCode));
  const TokenAnswer answer = PollDeviceToken(settings, device.deviceCode);
  EXPECT_TRUE(answer.ok) << answer.Problem();
  return answer;
}

void TestOAuthEndpoint::ExpireAccessTokens(const std::string& clientId) const {
  EXPECT_EQ(200, Post("/admin/expire-access-tokens", "client_id=" + clientId));
}

void TestOAuthEndpoint::Revoke(const std::string& token) const {
  EXPECT_EQ(200, Post("/revoke", "token=" + UrlEscape(token)));
}

}  // namespace brevora::test_support

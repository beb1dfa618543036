#include "support/oauth_endpoint.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

namespace brevora::test_support {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

std::string FormValue(const std::string& text) {
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  char* escaped = curl_easy_escape(curl.get(), text.c_str(), static_cast<int>(text.size()));
  std::string value = escaped ? escaped : "";
  curl_free(escaped);
  return value;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

TestOAuthEndpoint::TestOAuthEndpoint(const TestServers& servers)
    : fBase("http://127.0.0.1:" + std::to_string(servers.port("oauth_endpoint"))) {}

std::string TestOAuthEndpoint::Url(const std::string& path) const {
  return fBase + path;
}

long TestOAuthEndpoint::Post(const std::string& path, const std::string& form) const {
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  const std::string url = Url(path);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  long status = 0;
  if (curl_easy_perform(curl.get()) == CURLE_OK)
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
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
  EXPECT_EQ(200, Post("/admin/add-client", "client_id=" + settings.clientId + "&client_secret=" +
                                               FormValue(secret) + "&username=" + user))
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
  EXPECT_EQ(200, Post("/revoke", "token=" + FormValue(token)));
}

}  // namespace brevora::test_support

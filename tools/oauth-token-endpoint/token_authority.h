#pragma once
// The stand-in OAuth 2.0 authorization server, apart from its HTTP server: it
// takes one received request and gives the answer to send. It issues the
// grants a mail relay uses without a person at hand (client credentials, a
// refresh token that rotates, the JWT bearer assertion) and the two that give
// an operator a refresh token once (device authorization, authorization code
// with PKCE), and answers token introspection for the mail servers of the
// tests. Access tokens are opaque texts of the size big providers issue.

#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brevora::oauthstandin {

struct Client {
  std::string id;
  std::string secret;        // empty: a public client (device and code grants)
  std::string username;      // the mailbox its tokens open
  std::string publicKeyPem;  // non-empty: may sign JWT bearer assertions
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string path;
  std::map<std::string, std::string> fields;  // form body and query, merged
  std::string authorization;                  // the Authorization header
};

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string location;  // a redirect's target
  std::string wwwAuthenticate;
};

class TokenAuthority {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::vector<Client> clients;
    std::chrono::seconds accessLifetime{3600};
    std::chrono::seconds deviceCodeLifetime{600};
    std::chrono::seconds deviceInterval{5};
    std::size_t tokenSize = 2048;  // bytes of an access token
    std::string issuerUrl;         // "http://127.0.0.1:PORT": the verification address
    std::string callLogFile;       // empty: no call log
  };
  // Throws std::runtime_error when the call log cannot be opened.
  explicit TokenAuthority(Options options);

  // Thread-safe.
  Answer Handle(const Request& request);

 private:
  struct AccessToken {
    std::string username;
    std::string clientId;
    Clock::time_point expires;
    std::string refreshToken;  // the refresh token it came with, if any
  };
  struct DeviceCode {
    std::string clientId;
    std::string userCode;
    Clock::time_point expires;
    Clock::time_point lastPoll;
    bool polled = false;
    enum class State { Pending, Approved, Denied } state = State::Pending;
  };
  struct AuthorizationCode {
    std::string clientId;
    std::string redirectUri;
    std::string challenge;
  };

  Answer Token(const Request& request);
  Answer DeviceAuthorization(const Request& request);
  Answer Authorize(const Request& request);
  Answer Introspect(const Request& request);
  Answer Revoke(const Request& request);
  Answer Admin(const Request& request);

  Answer ClientCredentialsGrant(const Client& client);
  Answer RefreshGrant(const Client& client, const std::string& refreshToken);
  Answer DeviceCodeGrant(const Client& client, const std::string& deviceCode);
  Answer AuthorizationCodeGrant(const Client& client, const Request& request);
  Answer JwtBearerGrant(const Request& request);

  // The client named by the request (form fields or Basic header), with its
  // secret checked when it has one; nullopt after filling `failure`.
  std::optional<Client> AuthenticatedClient(const Request& request, Answer& failure);
  const Client* FindClient(const std::string& id) const;
  Answer IssueTokens(const Client& client, bool withRefreshToken);
  std::string NewAccessToken();
  void WriteCallLog(const Request& request, const Answer& answer);

  Options fOptions;
  std::mutex fLock;
  std::ofstream fCallLog;
  std::map<std::string, AccessToken> fAccessTokens;
  std::map<std::string, std::string> fRefreshTokens;  // token → client id
  std::map<std::string, DeviceCode> fDeviceCodes;     // device code → state
  std::map<std::string, AuthorizationCode> fCodes;
  unsigned fSequence = 0;
};

// "error" answers of RFC 6749 section 5.2.
Answer ErrorAnswer(int status, const std::string& error, const std::string& description);

// BASE64URL without padding, as PKCE and JWTs use it.
std::string Base64Url(const std::string& bytes);
std::optional<std::string> FromBase64Url(const std::string& text);

}  // namespace brevora::oauthstandin

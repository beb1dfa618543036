#pragma once
// Steps a test takes at the stand-in OAuth 2.0 token endpoint the way a person
// or a browser would: its admin addresses (add a client, approve or deny a
// device code) and a visit to an address without following its redirect.

#include <string>

namespace brevora::test_support {

// What one request brought back: the status, the body and a redirect.
struct EndpointReply {
  long status = 0;
  std::string body;
  std::string location;
};

// A POST of the form (or a GET with post false); status 0 when no answer came.
EndpointReply Visit(const std::string& url, const std::string& form = "", bool post = true);

// The text escaped for a form or a query.
std::string UrlEscape(const std::string& text);

}  // namespace brevora::test_support

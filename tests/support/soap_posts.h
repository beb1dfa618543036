#pragma once
// The activation service's calls as bare HTTP POSTs, without the client: what
// the benchmarks set the client's cost against.

#include <curl/curl.h>

#include <string>
#include <vector>

#include "request/activation_params.h"

namespace brevora::test_support {

struct SoapPost {
  std::string action;
  std::string envelope;
};

// The three envelopes one request sends (CheckModule, Acknowledge,
// SendCustomerinfo), with tickets good for a minute.
std::vector<SoapPost> RequestEnvelopes(const TActivationParams& request);

// POSTs every envelope to url on handle, with the headers the client sends
// and no proxy; false as soon as one fails.
bool PostEnvelopes(CURL* handle, const std::string& url, const std::vector<SoapPost>& posts);

}  // namespace brevora::test_support

/*
 * Turns one activation request into the three SOAP envelopes the client would send and posts them
 * with libcurl, bypassing the client. RequestEnvelopes builds the CheckModule, Acknowledge and
 * SendCustomerinfo bodies, each with a fresh service ticket. PostEnvelopes sends them in that
 * order on one easy handle.
 */
#include "support/soap_posts.h"

#include "service/activation_request.h"
#include "service/service_binding.h"
#include "service/service_ticket.h"
#include "service/soap_envelope.h"

namespace brevora::test_support {

namespace {
// Accepts and drops the response body. Returning the full byte count tells curl that all of it was
// consumed; without a write function, curl would print the body to standard output.
size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}
}  // namespace

std::vector<SoapPost> RequestEnvelopes(const TActivationParams& params) {
  ARAdvRequest request = TActivationRequest::MakeCheckModuleRequest(params, "", "");
  request.Ticket = MakeServiceTicket();
  ARCustomerinfo info = TActivationRequest::MakeCustomerinfo(params, "");
  info.Ticket = MakeServiceTicket();
  return {
      {SoapAction("CheckModule"), ActivationServiceBinding::CheckModuleEnvelope(request)},
      {SoapAction("Acknowledge"),
       ActivationServiceBinding::AcknowledgeEnvelope(MakeServiceTicket(), 1000, true)},
      {SoapAction("SendCustomerinfo"), ActivationServiceBinding::SendCustomerinfoEnvelope(info)},
  };
}

bool PostEnvelopes(CURL* handle, const std::string& url, const std::vector<SoapPost>& posts) {
  for (const SoapPost& post : posts) {
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    // Each post carries its own SOAPAction, so the header list is rebuilt for every envelope.
    headers = curl_slist_append(headers, ("SOAPAction: \"" + post.action + "\"").c_str());
    // An empty Expect header stops curl from sending "Expect: 100-continue" on larger bodies and
    // waiting for the server's interim reply.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // CURLOPT_POSTFIELDS does not copy the text, so the envelope must outlive curl_easy_perform;
    // it does, because posts is held by the caller.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.envelope.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
    // An empty proxy string turns off any proxy, including one set through the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    const bool posted = curl_easy_perform(handle) == CURLE_OK;
    curl_slist_free_all(headers);
    if (!posted)
      return false;
  }
  return true;
}

}  // namespace brevora::test_support

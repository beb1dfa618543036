// The time one activation request takes through the client (ProcessRequest:
// CheckModule, Acknowledge, SendCustomerinfo, each on its worker thread),
// beside three plain libcurl POSTs of the same envelopes, both against the
// service emulator on loopback. The client should add at most 5 ms per
// request:
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/bench_service
// (the emulator is built beside the command-line program).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "request/activation_params.h"
#include "service/activation_request.h"
#include "service/service_binding.h"
#include "service/service_ticket.h"
#include "support/sandbox.h"
#include "support/service_emulator.h"

namespace brevora {
namespace {

TActivationParams SampleRequest() {
  TActivationParams p;
  p.sEntryKey = "K-BENCH";
  p.sProject = "Project-A";
  p.sName = "Jane Roe";
  p.sEMail = "jane@example.com";
  p.sModuleID = "Module-7";
  p.iLanguage = 20000;
  p.sInstcodes = "IC-1234";
  p.sCompanyName = "Roe & Sons";
  p.sFirstName = "Jane";
  p.sLastName = "Roe";
  p.sCity = "Springfield";
  p.sCountry = "United States";
  p.bNewsletter1 = true;
  p.sReseller = "Reseller-R";
  p.sAppVersion = "2.1";
  return p;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The three envelopes ProcessRequest sends, with tickets good for a minute.
std::vector<std::pair<std::string, std::string>> SameEnvelopes() {
  ARAdvRequest request = TActivationRequest::MakeCheckModuleRequest(SampleRequest(), "", "");
  request.Ticket = MakeServiceTicket();
  ARCustomerinfo info = TActivationRequest::MakeCustomerinfo(SampleRequest(), "");
  info.Ticket = MakeServiceTicket();
  return {
      {SoapAction("CheckModule"), ActivationServiceBinding::CheckModuleEnvelope(request)},
      {SoapAction("Acknowledge"),
       ActivationServiceBinding::AcknowledgeEnvelope(MakeServiceTicket(), 1000, true)},
      {SoapAction("SendCustomerinfo"), ActivationServiceBinding::SendCustomerinfoEnvelope(info)},
  };
}

// Three POSTs on one new handle per request, as the client does.
void RawCurlPosts(benchmark::State& state) {
  test_support::ServiceEmulator emulator;
  const std::string url = emulator.Url();
  const auto envelopes = SameEnvelopes();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    for (const auto& [action, envelope] : envelopes) {
      curl_slist* headers = nullptr;
      headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
      headers = curl_slist_append(headers, ("SOAPAction: \"" + action + "\"").c_str());
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      if (curl_easy_perform(curl) != CURLE_OK)
        state.SkipWithError("POST failed");
      curl_slist_free_all(headers);
    }
    curl_easy_cleanup(curl);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RawCurlPosts)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same three calls through the binding on the calling thread: what the
// client costs without its worker threads.
void BindingCallsWithoutWorkers(benchmark::State& state) {
  test_support::ServiceEmulator emulator;
  const std::string url = emulator.Url();
  const TActivationParams params = SampleRequest();
  for (auto _ : state) {
    ActivationServiceBinding binding({url, false, "", ""});
    ARAdvRequest request = TActivationRequest::MakeCheckModuleRequest(params, "", "");
    request.Ticket = MakeServiceTicket();
    const auto result = binding.CheckModule(request);
    if (!result || result->Returncode != 0) {
      state.SkipWithError("CheckModule failed");
      break;
    }
    ReadTicketTime(result->Ticket.value_or(""));
    binding.Acknowledge(MakeServiceTicket(), result->Ack, true);
    ARCustomerinfo info = TActivationRequest::MakeCustomerinfo(params, "");
    info.Ticket = MakeServiceTicket();
    binding.SendCustomerinfo(info);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BindingCallsWithoutWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessRequestOnWorkers(benchmark::State& state, bool withLog) {
  test_support::RegistrySandbox sandbox;  // the binding reads the extra CA setting
  test_support::TempFolder logs;
  std::unique_ptr<TLog> log;
  if (withLog) {
    log = std::make_unique<TLog>(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log",
                                 "Brevora bench", "");
    log->SetLogPath(logs.str());
    log->SetLoggingEnabled(true);
    InstallAppLog(log.get());
  }
  test_support::ServiceEmulator emulator;
  const std::string url = emulator.Url();
  const TActivationParams params = SampleRequest();
  for (auto _ : state) {
    TActivationRequest request;
    if (request.ProcessRequest("Bench", url, "", "", params) != 0)
      state.SkipWithError("request failed");
  }
  InstallAppLog(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void ProcessRequest(benchmark::State& state) {
  ProcessRequestOnWorkers(state, false);
}
BENCHMARK(ProcessRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessRequestWithLog(benchmark::State& state) {
  ProcessRequestOnWorkers(state, true);
}
BENCHMARK(ProcessRequestWithLog)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace brevora

BENCHMARK_MAIN();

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
#include "support/sample_request.h"
#include "support/sandbox.h"
#include "support/service_emulator.h"
#include "support/soap_posts.h"

namespace brevora {
namespace {

TActivationParams SampleRequest() {
  return test_support::SampleRequest("K-BENCH");
}

// Three POSTs on one new handle per request, as the client does.
void RawCurlPosts(benchmark::State& state) {
  test_support::ServiceEmulator emulator;
  const std::string url = emulator.Url();
  const auto envelopes = test_support::RequestEnvelopes(SampleRequest());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    if (!test_support::PostEnvelopes(curl, url, envelopes))
      state.SkipWithError("POST failed");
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

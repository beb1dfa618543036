// The time one activation request takes through the client (ProcessRequest:
// CheckModule, Acknowledge, SendCustomerinfo, each on its worker thread),
// beside three plain libcurl POSTs of the same envelopes, both against the
// service emulator on loopback: idle, with another caller's slow call in
// progress on the parked workers (busy), and with the log switched on. It
// prints the ratios measured side by side in this run; goals: at most 1.2
// times the raw POSTs idle and busy, 1.5 with the log:
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/bench_service
// (the emulator is built beside the command-line program).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "request/activation_params.h"
#include "run_benchmarks.h"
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

// The best mean time per iteration of each benchmark in this run.
std::map<std::string, double>& BestMicros() {
  static std::map<std::string, double> best;
  return best;
}

// Times the iterations of one benchmark run and keeps the best mean.
class MeanTimer {
 public:
  MeanTimer(const char* name, benchmark::State& state) : fName(name), fState(state) {}
  ~MeanTimer() {
    if (fState.iterations() == 0)
      return;
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - fStart)
            .count() /
        static_cast<double>(fState.iterations());
    auto [at, added] = BestMicros().emplace(fName, micros);
    if (!added)
      at->second = std::min(at->second, micros);
  }
  // From the first iteration on (set-up aside).
  void Start() { fStart = std::chrono::steady_clock::now(); }

 private:
  std::string fName;
  benchmark::State& fState;
  std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
};

// Three POSTs on one new handle per request, as the client does.
void RawCurlPosts(benchmark::State& state) {
  test_support::ServiceEmulator emulator;
  const std::string url = emulator.Url();
  const auto envelopes = test_support::RequestEnvelopes(SampleRequest());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  MeanTimer timer("RawCurlPosts", state);
  timer.Start();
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

// Another rule's call to a slow service, again and again, so that a parked
// worker is always busy while the measured requests run.
class BusyCaller {
 public:
  BusyCaller() : fEmulator("* keys=K1;a delay=200\n") {
    fThread = std::thread([this] {
      const TActivationParams params = SampleRequest();
      while (!fStop) {
        TActivationRequest request;
        request.ProcessRequest("Busy", fEmulator.Url(), "", "", params);
      }
    });
  }
  ~BusyCaller() {
    fStop = true;
    fThread.join();
  }
  BusyCaller(const BusyCaller&) = delete;
  BusyCaller& operator=(const BusyCaller&) = delete;

 private:
  test_support::ServiceEmulator fEmulator;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

void ProcessRequestOnWorkers(benchmark::State& state, const char* name, bool withLog, bool busy) {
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
  std::unique_ptr<BusyCaller> other;
  if (busy) {
    other = std::make_unique<BusyCaller>();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its first call is out
  }
  const std::string url = emulator.Url();
  const TActivationParams params = SampleRequest();
  MeanTimer timer(name, state);
  timer.Start();
  for (auto _ : state) {
    TActivationRequest request;
    if (request.ProcessRequest("Bench", url, "", "", params) != 0)
      state.SkipWithError("request failed");
  }
  InstallAppLog(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void ProcessRequest(benchmark::State& state) {
  ProcessRequestOnWorkers(state, "ProcessRequest", false, false);
}
BENCHMARK(ProcessRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessRequestBusy(benchmark::State& state) {
  ProcessRequestOnWorkers(state, "ProcessRequestBusy", false, true);
}
BENCHMARK(ProcessRequestBusy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessRequestWithLog(benchmark::State& state) {
  ProcessRequestOnWorkers(state, "ProcessRequestWithLog", true, false);
}
BENCHMARK(ProcessRequestWithLog)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace brevora

int main(int argc, char** argv) {
  if (!brevora::bench_support::RunBenchmarks(argc, argv))
    return 1;
  const auto& best = brevora::BestMicros();
  const auto raw = best.find("RawCurlPosts");
  if (raw == best.end())
    return 0;
  struct Goal {
    const char* name;
    double goal;
  };
  for (const Goal& goal : {Goal{"ProcessRequest", 1.2}, Goal{"ProcessRequestBusy", 1.2},
                           Goal{"ProcessRequestWithLog", 1.5}}) {
    const auto found = best.find(goal.name);
    if (found == best.end())
      continue;
    std::printf("%s %.0f us, three raw POSTs %.0f us: %.2f times (goal: at most %.1f)\n", goal.name,
                found->second, raw->second, found->second / raw->second, goal.goal);
  }
  return 0;
}

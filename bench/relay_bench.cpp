// Requests answered per second by a whole workflow run (IMAP read, the spool's
// syncs, three SOAP calls, the response by SMTP), beside the bare steps done
// with libcurl alone (fetch and mark, three POSTs, one SMTP send). It prints
// the ratio of the two rates measured side by side in this run; goal: the run
// at least 0.9 of the bare steps' rate. Needs the test servers:
//   cmake --preset bench && cmake --build --preset bench
//   bash tests/servers/servers.sh start build/bench/test-servers
//   ./build/bench/bench/bench_relay
//   bash tests/servers/servers.sh stop build/bench/test-servers

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/response_language.h"
#include "foundation/date_time.h"
#include "request/activation_params.h"
#include "run_benchmarks.h"
#include "support/sandbox.h"
#include "support/service_emulator.h"
#include "support/soap_posts.h"
#include "support/test_servers.h"
#include "workflow/request_block_writer.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

using test_support::TestMailbox;
using test_support::TestServers;

// Each timed iteration of both benchmarks handles this many requests: it is what Stop adds, what
// the items counters multiply by, and WholeRun reports an error unless exactly this many responses
// were sent.
constexpr int kRequestsPerRun = 10;

// The best requests per second of each side in this run.
double gRunRate = 0;
// Both stay 0 until a RateKeeper is destroyed after at least one timed stretch; main prints the
// ratio only when both are above zero, so running just one of the benchmarks prints no ratio.
double gBareRate = 0;

// Requests per second of one timed stretch, kept when it is the best.
class RateKeeper {
 public:
  // The global is written only in the destructor, so each call of a benchmark function contributes
  // one rate taken over all of its iterations together, and the global keeps the highest of those
  // calls.
  explicit RateKeeper(double& best) : fBest(best) {}
  ~RateKeeper() {
    // The guard avoids a division by zero when no stretch ran. Example: three stretches of 10
    // requests taking 0.05 s each give 30 / 0.15 = 200 requests per second.
    if (fRequests > 0 && fSeconds > 0)
      fBest = std::max(fBest, fRequests / fSeconds);
  }
  // Not copyable, so exactly one object folds each benchmark call's totals into its global.
  RateKeeper(const RateKeeper&) = delete;
  RateKeeper& operator=(const RateKeeper&) = delete;
  void Start() { fStart = std::chrono::steady_clock::now(); }
  // Each Stop measures from the latest Start; totals are summed rather than rates kept per
  // stretch, so slow and fast stretches weigh by their time.
  void Stop(int requests) {
    fSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
    fRequests += requests;
  }

 private:
  double& fBest;
  std::chrono::steady_clock::time_point fStart;
  double fSeconds = 0;
  // Kept as double so the destructor's division is done in floating point.
  double fRequests = 0;
};

// Both benchmarks use this request: RequestMail turns it into the mailbox mail and BareSteps turns
// it into the SOAP envelopes, so both sides carry the same data.
TActivationParams SampleRequest() {
  TActivationParams request;
  request.sEntryKey = "K-BENCH";
  request.sProject = "Project-A";
  request.sModuleID = "Module-7";
  request.sEMail = "jane@customer.example";
  request.iLanguage = kEnglishLanguage;
  return request;
}

// The raw mail has a From header, the composed subject, a plain UTF-8 content type, a blank line,
// then each body line ended by CRLF.
std::string RequestMail() {
  TestRequestMail mail;
  TActivationParams request = SampleRequest();
  ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), mail);
  std::string raw = "From: jane@customer.example\r\nSubject: " + mail.sSubject +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (const std::string& line : mail.slBody)
    raw += line + "\r\n";
  return raw;
}

// libcurl write callback that drops the fetched data; returning the full size times count tells
// libcurl every byte was taken, since a smaller return makes the transfer fail.
size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Read state for the SMTP upload: text is the message and at the offset of the next byte to send.
struct Upload {
  const std::string* text;
  size_t at;
};

// Copies at most the buffer's size from at onward and advances; at the end it returns 0, which
// ends the upload. Example: a 60-byte answer gives 60 bytes on the first call and 0 on the second.
size_t Feed(char* buffer, size_t size, size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  const size_t length = std::min(size * count, upload->text->size() - upload->at);
  std::copy_n(upload->text->data() + upload->at, length, buffer);
  upload->at += length;
  return length;
}

void WholeRun(benchmark::State& state) {
  test_support::RegistrySandbox sandbox;
  test_support::TempFolder data;
  // The registry sandbox, the temporary folder and this variable pointing at it give the workflow
  // run its own place for data during the benchmark.
  test_support::ScopedEnv commonData("BREVORA_COMMON_DATA_DIR", data.str().c_str());
  const TestServers servers = TestServers::Get();
  TestMailbox box(servers);
  test_support::ServiceEmulator emulator("* keys=K1;a\n");
  TInstances rules;
  TInstance& rule = rules.Add();
  rule.InstanceName = "Relay";
  rule.IncEMailPOType = 1;
  rule.IncEMailServer = servers.host();
  rule.IncEMailPort = servers.port("imap");
  rule.IncEMailAccount = box.user();
  rule.IncEMailPassword = box.password();
  rule.IncEMailUseSSL = false;
  rule.WebServiceAddress = emulator.Url();
  rule.SMTPServer = servers.host();
  rule.SMTPPort = servers.port("smtp");
  rule.SMTPUseSSL = false;
  rule.ResponseSenderAddress = "activation@vendor.example";
  rule.ForwardSuccessfullyProcessedMessages = false;
  TResponseLanguage& english = rule.ResponseLanguages.Add();
  english.Language = kEnglishLanguage;
  english.EMailSubjectSuccess = "keys";
  english.EMailSuccess = "$$keys";
  // The statistics entry carries the same name as the rule and as the name passed to
  // ProcessInstanceAction.
  TSupervisorStatistics statistics;
  statistics.Add().sInstanceComboName = "Relay";
  const std::string raw = RequestMail();
  // The keeper sits outside the loop, so its destructor sees every timed iteration of this call.
  RateKeeper rate(gRunRate);
  for (auto _ : state) {
    // Clearing and refilling the mailbox happens with the benchmark's timer paused and before
    // rate.Start, so neither clock counts the set-up.
    state.PauseTiming();
    box.Clear();
    for (int i = 0; i < kRequestsPerRun; ++i)
      box.PutMail(raw);
    state.ResumeTiming();
    rate.Start();
    const WorkflowRunResult result =
        ProcessInstanceAction(rules, statistics, "Relay", nullptr, nullptr, nullptr, nullptr);
    rate.Stop(kRequestsPerRun);
    if (result.responsesSent != kRequestsPerRun)
      state.SkipWithError("not every request was answered");
  }
  // Items are iterations times ten, so the reported items per second are requests per second.
  state.SetItemsProcessed(state.iterations() * kRequestsPerRun);
}
// Real time is measured because the run mostly waits on the servers, which CPU time would not
// show.
BENCHMARK(WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per request: one IMAP connection that searches, fetches and so marks the
// mail, three POSTs on one handle, one SMTP send.
void BareSteps(benchmark::State& state) {
  const TestServers servers = TestServers::Get();
  TestMailbox box(servers);
  test_support::ServiceEmulator emulator("* keys=K1;a\n");
  const std::string url = emulator.Url();
  const auto envelopes = test_support::RequestEnvelopes(SampleRequest());
  const std::string raw = RequestMail();
  const std::string imap =
      "imap://" + servers.host() + ":" + std::to_string(servers.port("imap")) + "/INBOX";
  const std::string smtp =
      "smtp://" + servers.host() + ":" + std::to_string(servers.port("smtp")) + "/bench";
  const std::string answer =
      "From: activation@vendor.example\r\nTo: jane@customer.example\r\n"
      "Subject: keys\r\n\r\nK1\r\n";
  // Initialised once, before the first handle of the loop is created.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  RateKeeper rate(gBareRate);
  for (auto _ : state) {
    state.PauseTiming();
    box.Clear();
    for (int i = 0; i < kRequestsPerRun; ++i)
      box.PutMail(raw);
    state.ResumeTiming();
    rate.Start();
    // Starts at 1 because IMAP message sequence numbers start at 1, so request i fetches mail i.
    for (int i = 1; i <= kRequestsPerRun; ++i) {
      CURL* mail = curl_easy_init();
      curl_easy_setopt(mail, CURLOPT_USERNAME, box.user().c_str());
      curl_easy_setopt(mail, CURLOPT_PASSWORD, box.password().c_str());
      curl_easy_setopt(mail, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(mail, CURLOPT_URL, imap.c_str());
      // The search result is dropped by Discard; the custom request is cleared afterwards so that
      // the next perform is a plain fetch of one mail.
      curl_easy_setopt(mail, CURLOPT_CUSTOMREQUEST, "SEARCH UNSEEN");
      curl_easy_perform(mail);
      curl_easy_setopt(mail, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(mail, CURLOPT_URL, (imap + "/;MAILINDEX=" + std::to_string(i)).c_str());
      if (curl_easy_perform(mail) != CURLE_OK)
        state.SkipWithError("IMAP fetch failed");
      curl_easy_cleanup(mail);

      // A fresh handle per request for the three POSTs, as the overview of this benchmark says the
      // client does.
      CURL* http = curl_easy_init();
      if (!test_support::PostEnvelopes(http, url, envelopes))
        state.SkipWithError("POST failed");
      curl_easy_cleanup(http);

      CURL* send = curl_easy_init();
      Upload upload{&answer, 0};
      curl_slist* to = curl_slist_append(nullptr, "<jane@customer.example>");
      curl_easy_setopt(send, CURLOPT_URL, smtp.c_str());
      curl_easy_setopt(send, CURLOPT_MAIL_FROM, "<activation@vendor.example>");
      curl_easy_setopt(send, CURLOPT_MAIL_RCPT, to);
      // Upload mode makes libcurl send the message body through Feed; upload lives until
      // curl_easy_perform returns.
      curl_easy_setopt(send, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(send, CURLOPT_READFUNCTION, Feed);
      curl_easy_setopt(send, CURLOPT_READDATA, &upload);
      if (curl_easy_perform(send) != CURLE_OK)
        state.SkipWithError("SMTP send failed");
      curl_slist_free_all(to);
      curl_easy_cleanup(send);
    }
    // Stopped once per iteration, after all ten requests.
    rate.Stop(kRequestsPerRun);
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerRun);
}
BENCHMARK(BareSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brevora

int main(int argc, char** argv) {
  if (!brevora::bench_support::RunBenchmarks(argc, argv))
    return 1;
  // The keepers' destructors have run when each benchmark function returned, so both globals are
  // final here. Example: 180 and 200 requests per second print 0.90 times.
  if (brevora::gRunRate > 0 && brevora::gBareRate > 0)
    std::printf(
        "Best run %.1f requests/s, best bare steps %.1f requests/s: %.2f times (goal: at least "
        "0.9)\n",
        brevora::gRunRate, brevora::gBareRate, brevora::gRunRate / brevora::gBareRate);
  return 0;
}

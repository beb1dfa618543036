// Draining a mailbox of 200 mails the way a workflow run does (one connection
// per mail: ReadFromMailServer, then GetMessageText), beside the bare libcurl
// step sequence of the same protocol (no MIME parsing, no logging), over plain
// IMAP, IMAPS and POP3. The goal: at least 0.9 times the bare mails per second.
//
// The bench starts the test servers of tests/servers/ in a temporary folder
// and stops them at the end (or uses those named by BREVORA_TEST_SERVERS):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_BUILD_BENCH=ON
//   cmake --build build/bench --target bench_mail && ./build/bench/bench/bench_mail [rounds]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/qs_ini.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::TestMailbox;
using test_support::TestServers;

// Mails put in the box before each drain; Drain tries at most five calls beyond this, and Main
// fails the run unless exactly this many were fetched.
constexpr int kMails = 200;

// The servers for the life of the object: started here unless a run is named.
class Servers {
 public:
  Servers() {
    // Servers named by BREVORA_TEST_SERVERS are only used: fStarted stays false, so the destructor
    // never stops them.
    if (const char* named = std::getenv("BREVORA_TEST_SERVERS"); named && *named) {
      fFolder = named;
      return;
    }
    fFolder = fOwn.path() / "servers";
    // The script is found from this source file's compile-time path, two folders up, so the binary
    // must run where that source tree still exists.
    fScript = (fs::path(__FILE__).parent_path().parent_path() / "tests" / "servers" / "servers.sh")
                  .string();
    Run("start");
    fStarted = true;
  }
  ~Servers() {
    if (fStarted)
      Run("stop");
  }
  const fs::path& folder() const { return fFolder; }

 private:
  void Run(const char* action) const {
    // Paths are single-quoted for the shell, and all script output goes to servers.out in the
    // object's own temporary folder, which the error message names.
    const std::string command = "bash '" + fScript + "' " + action + " '" + fFolder.string() +
                                "' > '" + (fOwn.path() / "servers.out").string() + "' 2>&1";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error(std::string("servers.sh ") + action + " failed; see " +
                               (fOwn.path() / "servers.out").string());
  }

  test_support::TempFolder fOwn;
  fs::path fFolder;
  std::string fScript;
  bool fStarted = false;
};

struct Protocol {
  const char* name;
  // 1 selects IMAP and 0 POP3, both for TRequestMail and for the choice between BareImap and
  // BarePop3; listener is the key for the server's port.
  int poType;
  const char* listener;
  const char* scheme;
  bool useSSL;
};

// ---------------------------------------------------------------- bare libcurl
struct Bare {
  std::string body;
  std::string replies;
  // Returning size * count tells libcurl every byte was taken; any other value would abort the
  // transfer.
  static size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  }
};

CURL* BareHandle(Bare& bare, const std::string& user, const std::string& password,
                 const std::string& caFile) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Bare::Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bare.body);
  // Server replies to commands arrive through the header callback into replies, apart from message
  // data in body; BarePop3 reads its STAT count from there.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Bare::Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &bare.replies);
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  return curl;
}

// One mail: SELECT + SEARCH UNSEEN, FETCH the first hit, LOGOUT. 1 fetched, 0 none, -1 error.
int BareImap(const std::string& base, const std::string& user, const std::string& password,
             const std::string& caFile) {
  Bare bare;
  CURL* curl = BareHandle(bare, user, password, caFile);
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/INBOX").c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "SEARCH UNSEEN");
  int result = -1;
  if (curl_easy_perform(curl) == CURLE_OK) {
    const size_t at = bare.body.find("* SEARCH ");
    // No "* SEARCH " text in the reply means no unseen mail, giving 0.
    if (at == std::string::npos) {
      result = 0;
    } else {
      // The 9 skips "* SEARCH " and strtol reads the first hit, so "* SEARCH 3 4 7" fetches mail
      // 3.
      const long first = std::strtol(bare.body.c_str() + at + 9, nullptr, 10);
      bare.body.clear();
      // Clearing the custom request makes the next perform a plain fetch of the MAILINDEX URL on
      // the same handle.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(curl, CURLOPT_URL,
                       (base + "/INBOX/;MAILINDEX=" + std::to_string(first)).c_str());
      result = curl_easy_perform(curl) == CURLE_OK && !bare.body.empty() ? 1 : -1;
    }
  }
  curl_easy_cleanup(curl);
  return result;
}

// One mail: STAT, RETR 1, DELE 1, QUIT.
int BarePop3(const std::string& base, const std::string& user, const std::string& password,
             const std::string& caFile) {
  Bare bare;
  CURL* curl = BareHandle(bare, user, password, caFile);
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/").c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "STAT");
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  int result = -1;
  if (curl_easy_perform(curl) == CURLE_OK) {
    // rfind takes the last "+OK ", the STAT reply after the greeting and login replies; "+OK 200
    // 51234" gives 200, the 4 skipping "+OK ".
    const size_t at = bare.replies.rfind("+OK ");
    const long count =
        at == std::string::npos ? 0 : std::strtol(bare.replies.c_str() + at + 4, nullptr, 10);
    if (count == 0) {
      result = 0;
    } else {
      curl_easy_setopt(curl, CURLOPT_URL, (base + "/1").c_str());
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
      if (curl_easy_perform(curl) == CURLE_OK && !bare.body.empty()) {
        // DELE on message 1 removes the mail just fetched, so the next connection finds the
        // following mail as message 1 again.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELE");
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        result = curl_easy_perform(curl) == CURLE_OK ? 1 : -1;
      }
    }
  }
  curl_easy_cleanup(curl);
  return result;
}

// ---------------------------------------------------------------- timing
// Drains the box with one; mails per second.
double Drain(const std::function<int()>& one, int& drained) {
  drained = 0;
  int errors = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMails + 5; ++i) {  // bounded: the box holds kMails
    const int result = one();
    // A result of 0 ends the drain; errors are tolerated up to three and the fourth stops it, so
    // one failing call does not void a round.
    if (result > 0)
      ++drained;
    else if (result == 0 || ++errors > 3)
      break;
  }
  // The rate includes the time of the final empty call and of any errors.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return drained / seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // values is a copy, so sorting leaves the caller's list alone; with an even count the upper
  // middle is taken, and rounds is at least 1, so the list is never empty.
  return values[values.size() / 2];
}

int Main(int rounds) {
  // Declared first so it is destroyed last: the servers outlive the mailbox and sandbox, and are
  // stopped even when a drain throws.
  Servers running;
  test_support::RegistrySandbox sandbox;
  const TestServers servers(running.folder());
  // Sets the TLS CA file setting to the test CA, the same file the bare handles get through
  // CURLOPT_CAINFO.
  TQSIni().sTLSCAFile.SetAsString(servers.caFile());
  TestMailbox box(servers);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const std::vector<Protocol> protocols = {{"IMAP", 1, "imap", "imap", false},
                                           {"IMAPS", 1, "imaps", "imaps", true},
                                           {"POP3", 0, "pop3", "pop3", false}};
  std::printf("%d mails per drain, one connection per mail, median of %d rounds\n", kMails, rounds);
  std::printf("%-6s %14s %14s %7s\n", "", "relay mails/s", "bare mails/s", "ratio");
  bool allMet = true;
  for (const Protocol& p : protocols) {
    const int port = servers.port(p.listener);
    const std::string base =
        std::string(p.scheme) + "://" + servers.host() + ":" + std::to_string(port);
    auto ours = [&] {
      TRequestMail mail;
      const int result = mail.ReadFromMailServer("Bench", p.poType, servers.host(), port,
                                                 box.user(), box.password(), p.useSSL, "", "");
      // A fetched mail with empty text counts as an error, matching the bare side's empty-body
      // check.
      if (result > 0 && mail.GetMessageText().empty())
        return -1;
      return result;
    };
    auto bare = [&] {
      return p.poType ? BareImap(base, box.user(), box.password(), servers.caFile())
                      : BarePop3(base, box.user(), box.password(), servers.caFile());
    };
    std::vector<double> relayRates;
    std::vector<double> bareRates;
    for (int round = 0; round < rounds; ++round) {
      for (int which = 0; which < 2; ++which) {
        // The box is refilled before each side, and the relay side drains first in every round, so
        // both read the same mails.
        box.Clear();
        box.PutMails(kMails, kMails);
        int drained = 0;
        const double rate = which == 0 ? Drain(ours, drained) : Drain(bare, drained);
        if (drained != kMails)
          throw std::runtime_error(std::string(p.name) + (which == 0 ? " relay" : " bare") +
                                   " drained " + std::to_string(drained) + " of " +
                                   std::to_string(kMails));
        (which == 0 ? relayRates : bareRates).push_back(rate);
      }
    }
    const double relay = Median(relayRates);
    const double plain = Median(bareRates);
    const double ratio = relay / plain;
    // Any protocol below 0.9 makes the exit code 1.
    allMet = allMet && ratio >= 0.9;
    std::printf("%-6s %14.1f %14.1f %7.2f%s\n", p.name, relay, plain, ratio,
                ratio >= 0.9 ? "" : "  below 0.9");
  }
  curl_global_cleanup();
  return allMet ? 0 : 1;
}

}  // namespace
}  // namespace brevora

int main(int argc, char** argv) {
  try {
    // The round count defaults to 3 and is at least 1, so a non-number like "x" gives one round;
    // any exception ends with exit code 2.
    return brevora::Main(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_mail: %s\n", error.what());
    return 2;
  }
}

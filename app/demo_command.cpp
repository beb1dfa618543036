/*
 * Runs a self-contained demonstration of the relay against local servers in a temporary folder,
 * then cleans everything up. Demo::Run walks fixed steps in order. It finds the helper programs,
 * refuses to run next to a rule or manager file, checks packages and makes the folder. It then
 * starts the servers through servers.py and the emulator as a child, and writes a rule from the
 * ports the servers report. Finally it runs send-test and run as child brevora processes whose
 * environment points only into the folder. Between those two steps the mail is moved by hand from
 * the SMTP store into the maildir, and the answer is read back from the store. StopSignals turns
 * SIGINT, SIGTERM and SIGHUP into a flag that each step and wait checks. Finish, run once from Run
 * or from the destructor, stops the children and removes the folder.
 */
#include "app/demo_command.h"

#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/child_process.h"
#include "config/startup_search.h"
#include "foundation/folders.h"

namespace brevora {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora demo [--keep] [--oauth]\n"
    "Shows the relay at work on this machine, without any account: starts local mail\n"
    "servers (IMAP/POP3, SMTP, FTP) and the activation service emulator on 127.0.0.1,\n"
    "writes a rule \"Demo\" for them, sends a test activation request, runs the rule and\n"
    "prints the answer mail with the emulator's keys. Then everything is stopped again,\n"
    "also after a failure or Ctrl-C. The demo keeps its own settings and rule file in a\n"
    "temporary folder: your settings and rules are neither read nor changed.\n"
    "  --keep     keep the temporary folder (settings, rule file, server logs, answer)\n"
    "  --oauth    the mailbox and the SMTP server take OAuth 2.0 access tokens from a\n"
    "             local stand-in token endpoint (BREVORA_DEMO_TOKEN_ENDPOINT names the\n"
    "             program), which the rule's client-credentials grant asks\n"
    "Needs the packages dovecot-core, dovecot-imapd, dovecot-pop3d, python3-aiosmtpd,\n"
    "python3-pyftpdlib and openssl (scripts/install-deps installs them).\n"
    "BREVORA_DEMO_SERVERS (the folder of servers.py) and BREVORA_DEMO_EMULATOR (the\n"
    "emulator program) replace the ones found beside the program.\n"
    "Exit codes: 0 the answer arrived; 69 a package is missing or a server did not\n"
    "start; 78 a rule file beside the program would take the demo's place; the exit\n"
    "code of send-test or run when that step failed; 130 stopped by Ctrl-C.\n";

// Debian's interpreter: the one that sees python3-aiosmtpd and python3-pyftpdlib.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kRuleName = "Demo";
// This is both the address the test request is sent to and the rule's sender of answers;
// DeliverRequest waits for a stored mail to it.
constexpr const char* kActivationAddress = "activation@vendor.example";
// The rule's test requester; PrintAnswer waits for the relay's answer mail to this address.
constexpr const char* kRequesterAddress = "requester@customer.example";
// What the test request asks for.
constexpr const char* kDemoProject = "Lumen Designer";
constexpr const char* kDemoModule = "MOD7";
constexpr const char* kDemoSerial = "DEMO-SERIAL-0001";
// The demo's application at the stand-in token endpoint (--oauth).
constexpr const char* kDemoClientId = "brevora-demo";
// Sent with the registration at the endpoint and written into the rule, so both sides agree on the
// client.
constexpr const char* kDemoClientSecret = "demo-client-secret";
// Keys the emulator hands out for every request, so the answer is recognisable.
constexpr const char* kDemoKeys = "DEMO-4711-0815-2026;Demo module";
// The servers stop by themselves after this long, should the demo be killed.
constexpr int kServersLifetimeSeconds = 600;
// Progress numbers the steps 1 to 7, from StartServers to PrintAnswer, and prints them as "[n/7]".
constexpr int kStepCount = 7;

// What "servers.py check" returns when packages are missing.
constexpr int kServersMissingPackages = 3;

// The number of the last stop signal, or 0 while none came; volatile sig_atomic_t makes writing it
// from the handler well-defined.
volatile sig_atomic_t gStopSignal = 0;

// Only records the signal; all stopping happens later in normal code, at StopIfWanted and in the
// child waits.
extern "C" void OnDemoStopSignal(int signal) {
  gStopSignal = signal;
}

bool StopWanted() {
  return gStopSignal != 0;
}

// Passed to RunHelper when a wait must ignore stop signals, so stopping the servers in Finish runs
// to its end.
bool NeverStop() {
  return false;
}

// While the demo runs, SIGINT, SIGTERM and SIGHUP only note that the demo
// should stop: it then ends the step in hand and cleans up.
class StopSignals {
 public:
  // Resets the flag from any earlier run and installs the handler for each signal, keeping each
  // previous action at the same index in fOld.
  StopSignals() {
    gStopSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnDemoStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i)
      sigaction(kSignals[i], &action, &fOld[i]);
    // A reader that went away (| head) must not end the demo before it cleaned up.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &fOldPipe);
  }
  // Puts back the saved actions, so after the demo the signals behave as they did before it.
  ~StopSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i)
      sigaction(kSignals[i], &fOld[i], nullptr);
    sigaction(SIGPIPE, &fOldPipe, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> fOld{};
  struct sigaction fOldPipe {};
};

// A step that failed: the exit code and what the operator reads.
struct DemoFailure : std::runtime_error {
  // exitCode becomes the demo's exit code when Run catches this.
  DemoFailure(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
  int exitCode;
};

// Returns the file's bytes unchanged; a file that cannot be opened yields an empty string.
std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Where the servers and the emulator are: named by the environment, else
// installed beside the program, else in the source tree the program was
// built from.
struct DemoPlaces {
  fs::path program;
  fs::path servers;
  fs::path emulator;
  fs::path tokenEndpoint;
};

// Each place is chosen in order: a non-empty environment variable, then a file that exists in the
// build or install layout, then a fallback. Only the servers folder is made canonical. The
// emulator and token endpoint fallbacks are not checked here; a missing one shows when
// StartEmulator or StartServers uses it.
DemoPlaces FindPlaces() {
  DemoPlaces places;
  // The running program's own path, read from Linux's /proc; RunStep later starts this same
  // program as its child.
  places.program = fs::read_symlink("/proc/self/exe");
  const fs::path folder = places.program.parent_path();
  const fs::path installed = folder / ".." / "share" / "brevora" / "demo" / "servers";
  if (const char* named = std::getenv("BREVORA_DEMO_SERVERS"); named && *named)
    places.servers = named;
  else if (fs::exists(installed / "servers.py"))
    places.servers = fs::weakly_canonical(installed);
  else
    places.servers = BREVORA_DEMO_SOURCE_SERVERS;
  // A build folder holds the emulator as activation-service-emulator and the
  // token endpoint as oauth-token-endpoint; the package brevora-testkit
  // installs them as brevora-activation-emulator and
  // brevora-oauth-token-endpoint.
  const fs::path builtEndpoint = folder / "oauth-token-endpoint";
  if (const char* named = std::getenv("BREVORA_DEMO_TOKEN_ENDPOINT"); named && *named)
    places.tokenEndpoint = named;
  else if (fs::exists(builtEndpoint))
    places.tokenEndpoint = builtEndpoint;
  else
    places.tokenEndpoint = folder / "brevora-oauth-token-endpoint";
  const fs::path built = folder / "activation-service-emulator";
  if (const char* named = std::getenv("BREVORA_DEMO_EMULATOR"); named && *named)
    places.emulator = named;
  else if (fs::exists(built))
    places.emulator = built;
  else
    places.emulator = folder / "brevora-activation-emulator";
  return places;
}

// Used both when python3 itself is absent and when servers.py check lists missing packages.
std::string MissingPackagesMessage(const std::string& packages) {
  return "the local test servers need packages that are not installed: " + packages +
         "\n  install them with \"bash scripts/install-deps\" in the source tree, or with\n"
         "  apt-get install " +
         packages;
}

class Demo {
 public:
  Demo(bool keep, bool oauth, std::ostream& out, std::ostream& err)
      : fKeep(keep), fOAuth(oauth), fOut(out), fErr(err) {}
  ~Demo() { Finish(); }
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // The order is required. The folder must exist before the servers put their run folder in it,
  // the rule needs the ports and the emulator's address, and each later step works on the mail the
  // previous one produced. Failing packages leave no folder behind. A DemoFailure keeps its code;
  // any other exception, such as a missing key in ports.json, becomes EX_SOFTWARE (70). A cleanup
  // failure only changes the code when all steps succeeded.
  int Run() {
    int code = EX_OK;
    try {
      fPlaces = FindPlaces();
      RefuseConfigurationBesideProgram();
      CheckPackages();
      MakeFolder();
      StartServers();
      StartEmulator();
      WriteRule();
      SendRequest();
      DeliverRequest();
      RunRule();
      PrintAnswer();
    } catch (const DemoFailure& failure) {
      fErr << "brevora demo: " << failure.what() << "\n";
      code = failure.exitCode;
    } catch (const std::exception& error) {
      fErr << "brevora demo: " << error.what() << "\n";
      code = EX_SOFTWARE;
    }
    if (!Finish() && code == EX_OK)
      code = EX_SOFTWARE;
    return code;
  }

 private:
  // std::endl flushes, so each line shows before a long child step starts.
  void Progress(int step, const std::string& text) {
    fOut << "brevora demo: [" << step << "/" << kStepCount << "] " << text << std::endl;
  }
  void Note(const std::string& text) { fOut << "brevora demo:       " << text << std::endl; }

  // Ends the demo when a stop signal came meanwhile.
  static void StopIfWanted() {
    // The exit code is 128 plus the signal number, so 130 for SIGINT (2); sigabbrev_np gives the
    // signal's short name, "INT" for SIGINT.
    if (StopWanted()) {
      const int signal = gStopSignal;
      throw DemoFailure(128 + signal, std::string("stopped by SIG") + sigabbrev_np(signal) +
                                          "; stopping what the demo started");
    }
  }

  // A manager or rule file beside the program is what start-up reads first:
  // the steps would work on it instead of the demo's rule file.
  void RefuseConfigurationBesideProgram() {
    // Nothing is removed or renamed: an existing file only ends the demo with EX_CONFIG (78).
    const fs::path folder = fPlaces.program.parent_path();
    for (const char* name : {kManagerFileName, kRuleFileName}) {
      if (fs::exists(folder / name))
        throw DemoFailure(EX_CONFIG,
                          (folder / name).string() +
                              " lies beside the program; start-up would read it instead of the "
                              "demo's own rule file, so the demo does not run (the file is left "
                              "as it is)");
    }
  }

  void CheckPackages() {
    const fs::path script = fPlaces.servers / "servers.py";
    if (!fs::exists(script))
      throw DemoFailure(EX_UNAVAILABLE, "the local test servers are not there: " + script.string() +
                                            " is missing (BREVORA_DEMO_SERVERS names its folder)");
    if (!fs::exists(kPython))
      throw DemoFailure(EX_UNAVAILABLE, MissingPackagesMessage("python3"));
    std::string report;
    // The demo folder does not exist yet, so RunHelper writes this output to a temporary file
    // named after the process ID.
    const ChildResult result = RunHelper({script.string(), "check"}, 30s, report);
    if (result.ending == ChildEnding::Exited && result.exitCode == kServersMissingPackages) {
      // The package list is what follows the first ':' after "missing": for "missing packages:
      // openssl\n" the trimming below leaves "openssl". When either is not found, npos + 1 wraps
      // to 0 and the whole report is used.
      std::string packages = report.substr(report.find(':', report.find("missing")) + 1);
      packages.erase(0, packages.find_first_not_of(' '));
      packages.erase(packages.find_last_not_of(" \n") + 1);
      throw DemoFailure(EX_UNAVAILABLE, MissingPackagesMessage(packages));
    }
    if (result.ending != ChildEnding::Exited || result.exitCode != 0)
      throw DemoFailure(EX_UNAVAILABLE, "checking the packages of the servers failed:\n" + report);
  }

  void MakeFolder() {
    std::string pattern = GetTempFolder() + "/brevora-demo-XXXXXX";
    // mkdtemp replaces the six X characters in place with a unique name and creates the folder, so
    // pattern then holds its path.
    if (!mkdtemp(pattern.data()))
      throw DemoFailure(EX_CANTCREAT, "cannot create a temporary folder in " + GetTempFolder());
    fFolder = pattern;
    fOut << "brevora demo: working in " << fFolder.string() << std::endl;
    // These are the four folders RunStep hands to the child brevora as its settings, data,
    // configuration and state places.
    for (const char* sub : {"settings", "data", "config", "state"})
      fs::create_directories(fFolder / sub);
  }

  void StartServers() {
    StopIfWanted();
    Progress(1, "starting the local mail servers (IMAP/POP3, SMTP, FTP) on 127.0.0.1");
    Note("from " + fPlaces.servers.string());
    std::vector<std::string> words = {(fPlaces.servers / "servers.py").string(), "start",
                                      RunFolder().string(), "--lifetime",
                                      std::to_string(kServersLifetimeSeconds)};
    if (fOAuth) {
      if (!fs::exists(fPlaces.tokenEndpoint))
        throw DemoFailure(EX_UNAVAILABLE,
                          "the stand-in token endpoint " + fPlaces.tokenEndpoint.string() +
                              " is not there (BREVORA_DEMO_TOKEN_ENDPOINT names it)");
      words.insert(words.end(), {"--oauth-endpoint", fPlaces.tokenEndpoint.string()});
    }
    // Set before starting, so Finish also asks servers.py to stop after a start that failed, timed
    // out or was cut short.
    fServersStarted = true;
    std::string report;
    const ChildResult result = RunHelper(words, 90s, report);
    StopIfWanted();
    if (result.ending != ChildEnding::Exited || result.exitCode != 0)
      throw DemoFailure(EX_UNAVAILABLE, "the local mail servers did not start:\n" + report);
    // servers.py start writes ports.json into the run folder. Its keys (ports, host, user,
    // password, maildir, smtp_store, mail IDs) feed every later step, and a bad or missing file
    // throws here.
    fPorts = nlohmann::json::parse(ReadWhole(RunFolder() / "ports.json"));
    Note("IMAP 127.0.0.1:" + Port("imap") + ", POP3 127.0.0.1:" + Port("pop3") +
         ", SMTP 127.0.0.1:" + Port("smtp") + ", FTP 127.0.0.1:" + Port("ftp"));
    if (fOAuth)
      RegisterDemoClient();
  }

  // The application's registration at the stand-in endpoint: its tokens open
  // the demo's mailbox.
  void RegisterDemoClient() {
    // Stored for OAuthElements, so WriteRule has to come after this call.
    fTokenUrl = "http://127.0.0.1:" + Port("oauth_endpoint") + "/token";
    const std::string form = "client_id=" + std::string(kDemoClientId) +
                             "&client_secret=" + kDemoClientSecret +
                             "&username=" + fPorts.at("user").get<std::string>();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string url = "http://127.0.0.1:" + Port("oauth_endpoint") + "/admin/add-client";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
    // An empty proxy string makes libcurl use no proxy for this local request, whatever the
    // environment says.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(curl.get()) == CURLE_OK)
      curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // status stays 0 when the request itself failed, which shows as "HTTP 0".
    if (status != 200)
      throw DemoFailure(EX_UNAVAILABLE,
                        "the stand-in token endpoint did not take the demo's "
                        "application (HTTP " +
                            std::to_string(status) + ")");
    Note("OAuth 2.0 on both sides: IMAP 127.0.0.1:" + Port("imap_oauth") +
         " and SMTP 127.0.0.1:" + Port("smtp_oauth") + " take tokens from " + fTokenUrl);
  }

  // The rule's OAuth 2.0 elements for one direction ("IncEMail", "SMTP").
  std::string OAuthElements(const std::string& prefix) const {
    // Without --oauth the rule gets no OAuth elements. For the prefix "SMTP" the first element is
    // <SMTPAuthentication>oauth2</SMTPAuthentication>.
    if (!fOAuth)
      return "";
    auto element = [&](const std::string& name, const std::string& value) {
      return "<" + prefix + name + ">" + value + "</" + prefix + name + ">";
    };
    return element("Authentication", "oauth2") + element("OAuthProvider", "other") +
           element("OAuthGrant", "client-credentials") + element("OAuthClientId", kDemoClientId) +
           element("OAuthClientSecret", kDemoClientSecret) + element("OAuthTokenUrl", fTokenUrl) +
           element("OAuthScope", "mail");
  }

  void StartEmulator() {
    StopIfWanted();
    Progress(2, "starting the activation service emulator");
    Note(fPlaces.emulator.string());
    // The scenario's one line makes the emulator answer every request with kDemoKeys.
    std::ofstream(fFolder / "emulator-scenario.txt") << "* keys=\"" << kDemoKeys << "\"\n";
    ChildOptions options;
    options.program = fPlaces.emulator.string();
    options.args = {"--scenario", (fFolder / "emulator-scenario.txt").string(), "--call-log",
                    (fFolder / "emulator-calls.log").string()};
    options.outputFile = (fFolder / "emulator.log").string();
    options.readOutput = true;
    options.endWithParent = true;
    try {
      fEmulator = std::make_unique<ChildProcess>(options);
    } catch (const std::runtime_error& error) {
      throw DemoFailure(EX_UNAVAILABLE, std::string("the activation service emulator: ") +
                                            error.what() + " (BREVORA_DEMO_EMULATOR names it)");
    }
    // The emulator's first output line must be its port, all digits, within 10 s. No line, an
    // empty line or anything else ends the demo and shows the emulator's log instead.
    const std::optional<std::string> port = fEmulator->ReadLine(10s);
    if (!port || port->empty() || port->find_first_not_of("0123456789") != std::string::npos)
      throw DemoFailure(EX_UNAVAILABLE, "the activation service emulator did not start:\n" +
                                            ReadWhole(fFolder / "emulator.log"));
    fEmulatorUrl = "http://127.0.0.1:" + *port + "/service";
    Note("answering at " + fEmulatorUrl + " with the keys " + kDemoKeys);
  }

  void WriteRule() {
    StopIfWanted();
    // The rule file lies in the configuration folder of the same data folder that RunStep gives
    // the children as BREVORA_COMMON_DATA_DIR.
    const fs::path folder = ConfigurationFolder((fFolder / "data").string());
    const fs::path file = folder / kRuleFileName;
    Progress(3, std::string("writing the rule \"") + kRuleName + "\" into " + file.string());
    fs::create_directories(folder);
    const std::string host = fPorts.at("host").get<std::string>();
    // With --oauth the rule points at the OAuth ports and adds an SMTP account and the OAuth
    // elements for both directions; the mailbox user and password are written either way.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Brevora><Instances><Instance name=\""
        << kRuleName << "\">"
        << "<IncEMailServer>" << host << "</IncEMailServer>"
        << "<IncEMailPort>" << Port(fOAuth ? "imap_oauth" : "imap") << "</IncEMailPort>"
        << "<IncEMailPOType>1</IncEMailPOType><IncEMailUseSSL>false</IncEMailUseSSL>"
        << "<IncEMailAccount>" << fPorts.at("user").get<std::string>() << "</IncEMailAccount>"
        << "<IncEMailPassword>" << fPorts.at("password").get<std::string>() << "</IncEMailPassword>"
        << "<IgnoreNonActivationMessages>true</IgnoreNonActivationMessages>"
        << "<WebServiceAddress>" << fEmulatorUrl << "</WebServiceAddress>"
        << "<UseProjectFromRequest>true</UseProjectFromRequest>"
        << "<UseModuleFromRequest>true</UseModuleFromRequest>"
        << "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
        << "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
        << "<ResponseSenderAddress>" << kActivationAddress << "</ResponseSenderAddress>"
        << "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
        << "<SupervisorAddress>supervisor@vendor.example</SupervisorAddress>"
        << "<EMailAddressForActivation>" << kActivationAddress << "</EMailAddressForActivation>"
        << "<TestmailEMail>" << kRequesterAddress << "</TestmailEMail>"
        << "<TestmailProjectname>" << kDemoProject << "</TestmailProjectname>"
        << "<TestmailModuleID>" << kDemoModule << "</TestmailModuleID>"
        << "<TestmailSerial>" << kDemoSerial << "</TestmailSerial>"
        << "<TestmailRandomSerial>false</TestmailRandomSerial>"
        << "<TestmailRandomInstcodes>true</TestmailRandomInstcodes>"
        << "<SMTPServer>" << host << "</SMTPServer><SMTPPort>"
        << Port(fOAuth ? "smtp_oauth" : "smtp") << "</SMTPPort>"
        << (fOAuth ? "<SMTPAccount>" + fPorts.at("user").get<std::string>() + "</SMTPAccount>" : "")
        << "<SMTPUseSSL>false</SMTPUseSSL>" << OAuthElements("IncEMail") << OAuthElements("SMTP")
        << "</Instance></Instances></Brevora>\n";
    // It holds the mailbox's password, as any rule file does.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }

  void SendRequest() {
    StopIfWanted();
    Progress(4, std::string("sending a test activation request to ") + kActivationAddress +
                    " (brevora send-test " + kRuleName + ")");
    // A failing send-test ends the demo with send-test's own exit code.
    RunStep({"send-test", kRuleName}, 60s, "send-test");
  }

  // The test request went to the SMTP server; the relay reads it from the
  // mailbox, so it moves there, as a mail server would deliver it.
  void DeliverRequest() {
    StopIfWanted();
    Progress(5, "moving the request into the demo mailbox");
    const std::optional<fs::path> stored = WaitForStoredMailTo(kActivationAddress);
    if (!stored)
      throw DemoFailure(EX_UNAVAILABLE, "the SMTP server did not store the test request");
    const fs::path maildir = fPorts.at("maildir").get<std::string>();
    const std::string name =
        std::to_string(std::time(nullptr)) + ".M1P" + std::to_string(getpid()) + "Q1.brevora-demo";
    // The copy is written under tmp and then renamed into new, so the mail server never sees a
    // half-copied file in new.
    const fs::path draft = maildir / "tmp" / name;
    fs::copy_file(*stored, draft);
    // Only when running as root is the copy handed to the mail user and group from ports.json, so
    // the mail server can read it.
    if (geteuid() == 0 && chown(draft.c_str(), fPorts.at("mail_uid").get<uid_t>(),
                                fPorts.at("mail_gid").get<gid_t>()) != 0)
      throw DemoFailure(EX_UNAVAILABLE, "cannot hand " + draft.string() + " to the mail user");
    fs::rename(draft, maildir / "new" / name);
    // The stored copy and its .json envelope are removed, so the request is not found in the store
    // again.
    fs::remove(*stored);
    fs::remove(fs::path(*stored).replace_extension(".json"));
    Note("in the mailbox of \"" + fPorts.at("user").get<std::string>() +
         "\" (IMAP 127.0.0.1:" + Port("imap") + ")");
  }

  void RunRule() {
    StopIfWanted();
    Progress(6, std::string("running the rule (brevora run ") + kRuleName + ")");
    // As with send-test, a failing run passes its exit code on as the demo's.
    RunStep({"run", kRuleName}, 120s, "run");
  }

  void PrintAnswer() {
    StopIfWanted();
    Progress(7, std::string("the answer mail to ") + kRequesterAddress +
                    ", as the SMTP server received it:");
    const std::optional<fs::path> stored = WaitForStoredMailTo(kRequesterAddress);
    if (!stored)
      throw DemoFailure(EX_UNAVAILABLE, "the SMTP server holds no answer mail to " +
                                            std::string(kRequesterAddress));
    std::string mail = ReadWhole(*stored);
    // answer.eml keeps the raw mail with its CR bytes; only the printed copy has them removed.
    std::ofstream(fFolder / "answer.eml", std::ios::binary) << mail;
    mail.erase(std::remove(mail.begin(), mail.end(), '\r'), mail.end());
    // A line of 72 dashes frames the mail, and a newline is added when the mail lacks a final one.
    const std::string rule(72, '-');
    fOut << rule << "\n" << mail << (mail.ends_with('\n') ? "" : "\n") << rule << std::endl;
  }

  // Stops what runs and removes the folder; true when all went well. Runs
  // once; a stop signal meanwhile does not cut it short.
  bool Finish() {
    // Returns true on a second call, so the call in Run and the one in the destructor never clean
    // up or report twice.
    if (fFinished)
      return true;
    fFinished = true;
    bool clean = true;
    // The emulator is stopped and released first. Then servers.py stop runs with stop signals
    // ignored, so a second Ctrl-C cannot cut the cleanup short.
    if (fEmulator)
      fEmulator->Stop();
    fEmulator.reset();
    if (fServersStarted) {
      std::string report;
      const ChildResult result =
          RunHelper({(fPlaces.servers / "servers.py").string(), "stop", RunFolder().string()}, 60s,
                    report, false);
      if (result.ending != ChildEnding::Exited || result.exitCode != 0) {
        fErr << "brevora demo: stopping the servers failed:\n" << report;
        clean = false;
      }
    }
    // Nothing was created when the demo ended before MakeFolder.
    if (fFolder.empty())
      return clean;
    if (fKeep) {
      fOut << "brevora demo: stopped the servers and the emulator; kept " << fFolder.string()
           << std::endl;
      return clean;
    }
    std::error_code error;
    // The error_code form reports failures instead of throwing, since this also runs from the
    // destructor.
    fs::remove_all(fFolder, error);
    if (error) {
      fErr << "brevora demo: cannot remove " << fFolder.string() << ": " << error.message() << "\n";
      return false;
    }
    fOut << "brevora demo: stopped the servers and the emulator; removed " << fFolder.string()
         << std::endl;
    return clean;
  }

  // Runs a servers.py command with Debian's Python; report gets its output.
  ChildResult RunHelper(const std::vector<std::string>& args, std::chrono::seconds timeout,
                        std::string& report, bool stoppable = true) {
    // Before MakeFolder the output goes to a per-process file in the temporary folder, which is
    // removed after reading. Afterwards it goes to servers.out in the demo folder, cleared before
    // each call, so report holds only this call's output.
    const fs::path output = fFolder.empty()
                                ? fs::path(GetTempFolder()) /
                                      ("brevora-demo-check-" + std::to_string(getpid()) + ".out")
                                : fFolder / "servers.out";
    fs::remove(output);
    ChildOptions options;
    options.program = kPython;
    options.args = args;
    options.outputFile = output.string();
    // Python cleans up after KeyboardInterrupt; a start cut short stops what it started.
    options.stopSignal = SIGINT;
    ChildResult result;
    {
      ChildProcess helper(options);
      // The wait ends early when the predicate reports a stop signal, unless stoppable is false.
      result = helper.Wait(timeout, stoppable ? StopWanted : NeverStop);
    }
    report = ReadWhole(output);
    if (fFolder.empty())
      fs::remove(output);
    // A timeout is noted in the report, so the caller's message says why nothing else came.
    if (result.ending == ChildEnding::TimedOut)
      report += "(no answer within " + std::to_string(timeout.count()) + " s)\n";
    return result;
  }

  // Runs a step as a child "brevora" that sees only the demo's folder; its
  // output is the demo's.
  void RunStep(const std::vector<std::string>& args, std::chrono::seconds timeout,
               const std::string& what) {
    ChildOptions options;
    options.program = fPlaces.program.string();
    options.args = args;
    // Every place a child brevora reads settings, data, configuration or state points into the
    // demo folder, and the read-only registry roots are emptied, so the operator's own settings
    // and rules stay untouched.
    options.environment = {{"BREVORA_REGISTRY_DIR", (fFolder / "settings").string()},
                           {"BREVORA_COMMON_DATA_DIR", (fFolder / "data").string()},
                           {"BREVORA_REGISTRY_READONLY_ROOTS", ""},
                           {"XDG_CONFIG_HOME", (fFolder / "config").string()},
                           {"XDG_STATE_HOME", (fFolder / "state").string()},
                           // Every server is on 127.0.0.1: no proxy in between.
                           {"http_proxy", ""},
                           {"HTTP_PROXY", ""},
                           {"https_proxy", ""},
                           {"HTTPS_PROXY", ""},
                           {"all_proxy", ""},
                           {"ALL_PROXY", ""}};
    ChildResult result;
    {
      ChildProcess step(options);
      result = step.Wait(timeout, StopWanted);
    }
    // A stop signal is reported before the child's own result, so Ctrl-C gives 130 even when the
    // child ended by the same signal.
    StopIfWanted();
    if (result.ending == ChildEnding::TimedOut)
      throw DemoFailure(EX_UNAVAILABLE, "\"brevora " + what + "\" did not end within " +
                                            std::to_string(timeout.count()) + " s");
    if (result.ending == ChildEnding::Signalled)
      throw DemoFailure(
          EX_SOFTWARE, "\"brevora " + what + "\" ended by signal " + std::to_string(result.signal));
    // Any other nonzero exit code becomes the demo's exit code unchanged.
    if (result.exitCode != 0)
      throw DemoFailure(result.exitCode, "\"brevora " + what + "\" failed with exit code " +
                                             std::to_string(result.exitCode));
  }

  // The newest mail the SMTP server stored for the address; it may take a
  // moment after the sender's last word.
  std::optional<fs::path> WaitForStoredMailTo(const std::string& address) {
    const fs::path store = fPorts.at("smtp_store").get<std::string>();
    // Polls every 50 ms for up to 10 s, ending early on a stop signal.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !StopWanted()) {
      std::vector<fs::path> envelopes;
      for (const fs::directory_entry& entry : fs::directory_iterator(store)) {
        if (entry.path().extension() == ".json")
          envelopes.push_back(entry.path());
      }
      // Envelopes are tried in reverse path order, so the name that sorts last is tried first.
      std::sort(envelopes.rbegin(), envelopes.rend());
      for (const fs::path& envelope : envelopes) {
        // Unparsable JSON yields a discarded value, which is not an object, so the envelope is
        // skipped instead of throwing.
        const nlohmann::json facts = nlohmann::json::parse(ReadWhole(envelope), nullptr, false);
        if (!facts.is_object() || !facts.contains("rcpt_tos"))
          continue;
        for (const nlohmann::json& to : facts["rcpt_tos"]) {
          // The mail is the envelope's path with .eml in place of .json; an envelope without that
          // file is passed over.
          const fs::path mail = fs::path(envelope).replace_extension(".eml");
          if (to.is_string() && to.get<std::string>() == address && fs::exists(mail))
            return mail;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  fs::path RunFolder() const { return fFolder / "servers"; }
  // Throws when the key is missing or not an integer, which Run reports as EX_SOFTWARE.
  std::string Port(const char* name) const { return std::to_string(fPorts.at(name).get<int>()); }

  bool fKeep;
  bool fOAuth;
  std::ostream& fOut;
  std::ostream& fErr;
  DemoPlaces fPlaces;
  fs::path fFolder;
  bool fServersStarted = false;
  std::string fTokenUrl;
  nlohmann::json fPorts;
  std::unique_ptr<ChildProcess> fEmulator;
  std::string fEmulatorUrl;
  bool fFinished = false;
};

}  // namespace

int RunDemoCommand(const std::vector<std::string_view>& args, std::ostream& out,
                   std::ostream& err) {
  bool keep = false;
  bool oauth = false;
  // Only --keep and --oauth are accepted; anything else is a usage error (64), printed with the
  // usage text.
  for (const std::string_view arg : args) {
    if (arg == "--keep") {
      keep = true;
    } else if (arg == "--oauth") {
      oauth = true;
    } else {
      err << "brevora demo: unexpected argument \"" << arg << "\"\n" << kUsage;
      return EX_USAGE;
    }
  }
  // Declared before demo, so it is destroyed after it: Finish in Demo's destructor still runs
  // while signals are only noted.
  const StopSignals signals;
  Demo demo(keep, oauth, out, err);
  return demo.Run();
}

std::string_view DemoCommandUsage() {
  return kUsage;
}

}  // namespace brevora

// The activation service client against the service emulator on loopback:
// the three calls of a request, the keys, the acknowledgement rules, the
// failures, the tickets, the proxies and the worker thread.

#include "service/activation_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>

#include "foundation/folders.h"
#include "request/activation_params.h"
#include "service/service_ticket.h"
#include "service/ui_event_pump.h"
#include "service_log_fixture.h"
#include "support/sample_request.h"
#include "support/service_emulator.h"

namespace brevora {
namespace {

using test_support::EmulatorCall;
using test_support::SampleRequest;
using test_support::ScopedEnv;
using test_support::ServiceEmulator;

constexpr const char* kRule = "Standard";

// Path of the emulator program, fixed at build time by the BREVORA_SERVICE_EMULATOR_FILE macro;
// every ServiceEmulator in these tests is started with it.
std::string EmulatorProgram() {
  return BREVORA_SERVICE_EMULATOR_FILE;
}

// Reduces the recorded calls to their operation names in arrival order, so a test can compare the
// whole sequence of calls in one assertion.
std::vector<std::string> Operations(const std::vector<EmulatorCall>& calls) {
  std::vector<std::string> operations;
  for (const EmulatorCall& call : calls)
    operations.push_back(call.operation);
  return operations;
}

// Returns the first recorded call with the given operation, or nullptr when none was made; the
// pointer points into calls, so it is valid only while that vector lives.
const EmulatorCall* FindCall(const std::vector<EmulatorCall>& calls, const std::string& operation) {
  for (const EmulatorCall& call : calls)
    if (call.operation == operation)
      return &call;
  return nullptr;
}

// A pump that counts how often the waiting thread handled its events, and
// can act on every call.
class TestPump : public UiEventPump {
 public:
  // Runs on the thread that waits for the worker, so the count shows how often events were handled
  // during a call, and onEvents lets a test act from inside that wait.
  void ProcessPendingEvents() override {
    ++calls;
    if (onEvents)
      onEvents();
  }
  // Atomic, so the test can read the count with load() however many times the waiting loop has
  // incremented it.
  std::atomic<int> calls{0};
  // Left empty, the pump only counts.
  std::function<void()> onEvents;
};

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // Binding to port 0 on loopback makes the kernel pick a free port, which getsockname reads back;
  // since listen is never called, a connection to that port is refused at once instead of hanging.
  RefusingPort() {
    fSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
  }
  // The port stays taken, and refusing, for as long as the object lives.
  ~RefusingPort() { close(fSocket); }
  int Port() const { return fPort; }

 private:
  // Holds -1 until socket() returns a descriptor.
  int fSocket = -1;
  int fPort = 0;
};

class ActivationRequestTest : public test_support::ServiceLogTest {
 protected:
  // Passes the fixed rule name and, by default, empty overrides; an empty override keeps the
  // request's own project or module, as OverridesReplaceProjectAndModule checks.
  int32_t Process(TActivationRequest& request, const std::string& url,
                  const TActivationParams& params, const std::string& overrideProject = "",
                  const std::string& overrideModule = "") {
    return request.ProcessRequest(kRule, url, overrideProject, overrideModule, params);
  }

  // No proxy setting of the machine reaches the tests by accident.
  ScopedEnv noProxy{"http_proxy", nullptr};
  // Both spellings are covered because the environment may carry either; tests that want a system
  // proxy set http_proxy again in a narrower scope.
  ScopedEnv noProxyUpper{"HTTP_PROXY", nullptr};
};

// ---------------------------------------------------------------- one request

TEST_F(ActivationRequestTest, SuccessMakesTheThreeCallsWithTheExpectedElements) {
  // A scenario line names an entry key, or "*" here, followed by settings; the ack id 4711 set
  // here must come back in the Acknowledge call.
  ServiceEmulator emulator("* ack=4711\n", EmulatorProgram());
  TActivationRequest request;
  const TActivationParams params = SampleRequest();

  // AllLines is streamed only on failure, so the whole log shows what went wrong.
  ASSERT_EQ(Process(request, emulator.Url(), params), 0) << AllLines();

  const std::vector<EmulatorCall> calls = emulator.Calls();
  // The order matters: CheckModule first, then the acknowledgement, then the customer information.
  ASSERT_EQ(Operations(calls),
            (std::vector<std::string>{"CheckModule", "Acknowledge", "SendCustomerinfo"}));
  for (const EmulatorCall& call : calls) {
    SCOPED_TRACE(call.operation);
    // Each call's SOAPAction header must equal what SoapAction gives for its own operation name.
    EXPECT_EQ(call.soapAction, SoapAction(call.operation));
    EXPECT_EQ(call.contentType, "text/xml; charset=utf-8");
    EXPECT_EQ(call.target, "/service");
    // ticketValid is the emulator's verdict on the ticket that call carried.
    EXPECT_EQ(call.ticketValid, true);
  }

  const EmulatorCall& check = calls[0];
  // The full list is compared, so both the presence and the order of the elements are fixed.
  EXPECT_EQ(
      check.ElementNames(),
      (std::vector<std::string>{"ARVersion",  "LicFileID",    "LicFileVersion", "Requesttype",
                                "RunNo",      "Customername", "EMailAdr",       "EntryKey",
                                "InstCodes",  "Modulename",   "OEMName",        "Projectname",
                                "Ticket",     "LicFileDate",  "LicData",        "Special",
                                "LVSName",    "Code",         "DownloadMode",   "ActivationKeytype",
                                "Actionmode", "Reseller",     "AppVersion"}));
  EXPECT_EQ(check.Element("ARVersion"), "Email:" + ProgramVersionText());
  // The program version is pinned, so a change of the version shows up here rather than as a vague
  // mismatch of ARVersion.
  EXPECT_EQ(ProgramVersionText(), "1.0.0.1");
  // An element that is present but empty, as distinct from a missing element (nullopt).
  EXPECT_EQ(check.Element("LicFileID"), "");
  EXPECT_EQ(check.Element("LicFileVersion"), "4000");
  EXPECT_EQ(check.Element("Requesttype"), "41");
  EXPECT_EQ(check.Element("RunNo"), "1");
  EXPECT_EQ(check.Element("Customername"), "Jane Roe");
  EXPECT_EQ(check.Element("EMailAdr"), "jane@example.com");
  EXPECT_EQ(check.Element("EntryKey"), "K-1");
  EXPECT_EQ(check.Element("InstCodes"), "IC-1234");
  EXPECT_EQ(check.Element("Modulename"), "Module-7");
  // OEMName is a fixed prefix followed by the computer name.
  EXPECT_EQ(check.Element("OEMName"), "-+##.#" + GetComputerNameText());
  EXPECT_EQ(check.Element("Projectname"), "Project-A");
  EXPECT_EQ(check.Element("Reseller"), "Reseller-R");
  EXPECT_EQ(check.Element("AppVersion"), "2.1");
  EXPECT_EQ(check.Element("DownloadMode"), "0");
  const std::string date = check.Element("LicFileDate").value_or("");
  // Date-times are compared in days, so the tolerance of 60 seconds is written as 60/86400 days;
  // the raw text is printed on failure.
  EXPECT_NEAR(ReadDateTimeElement("LicFileDate", date), NowDateTime(), 60.0 / 86400) << date;

  const EmulatorCall& acknowledge = calls[1];
  EXPECT_EQ(acknowledge.ElementNames(), (std::vector<std::string>{"ticket", "ackID", "ok"}));
  EXPECT_EQ(acknowledge.Element("ackID"), "4711");
  EXPECT_EQ(acknowledge.Element("ok"), "true");
  // The acknowledgement sends a ticket of its own, made after the CheckModule ticket.
  EXPECT_NE(acknowledge.Element("ticket"), check.Element("Ticket"));

  const EmulatorCall& info = calls[2];
  // Customer information carries a project name but no module name.
  EXPECT_EQ(info.ElementNames(),
            (std::vector<std::string>{
                "Ticket",        "CompanyName", "FirstName",      "LastName",       "Salutation",
                "AcademicTitle", "JobTitle",    "StreetAddress1", "StreetAddress2", "ZIP",
                "City",          "State",       "Country",        "Phone1",         "Phone2",
                "EMail",         "Language",    "WebAddress",     "Newsletter1",    "Newsletter2",
                "Newsletter3",   "Newsletter4", "Customer1",      "Customer2",      "EntryKey",
                "Projectname"}));
  EXPECT_EQ(info.Element("CompanyName"), "Roe & Sons");
  EXPECT_EQ(info.Element("AcademicTitle"), "");
  // A non-ASCII city name must reach the service unchanged.
  EXPECT_EQ(info.Element("City"), "Köln");
  EXPECT_EQ(info.Element("EMail"), "jane@example.com");
  EXPECT_EQ(info.Element("Language"), "20000");
  // Booleans travel as the texts "true" and "false".
  EXPECT_EQ(info.Element("Newsletter1"), "true");
  EXPECT_EQ(info.Element("Newsletter2"), "false");
  EXPECT_EQ(info.Element("EntryKey"), "K-1");
  EXPECT_EQ(info.Element("Projectname"), "Project-A");

  // The keys of the emulator's generated pairs.
  ASSERT_EQ(request.slKeysForResponse.size(), 2u);
  // One key per generated pair, in the emulator's order.
  EXPECT_TRUE(request.slKeysForResponse[0].ends_with("-1"));
  EXPECT_TRUE(request.slKeysForResponse[1].ends_with("-2"));
  // SendCustomerinfo, the last call, reset the call fields and copied nothing.
  EXPECT_EQ(request.call_Returncode, -1);
  EXPECT_EQ(request.call_Ack, -1);
  // A clean run raises no ticket warning.
  EXPECT_FALSE(HasLine("Ticket is invalid")) << AllLines();
}

TEST_F(ActivationRequestTest, LogLinesOfASuccessInOrder) {
  // Same scenario as the test above, so this log belongs to a full success with an
  // acknowledgement.
  ServiceEmulator emulator("* ack=4711\n", EmulatorProgram());
  TActivationRequest request;
  const std::string url = emulator.Url();
  ASSERT_EQ(Process(request, url, SampleRequest()), 0);

  // Each expected text is found after the one before.
  const std::vector<std::string> expected = {
      "] Standard: Processing request to " + url + "...",
      "] Get and prepare SOAP Connection...",
      "] Requesting SOAP interface for URL=" + url + ", UseLocalProxy=false, Proxy=\"\"...",
      "] Standard:Preparing SOAP call...",
      "] Executing call-thread(Requesttype=41)...",
      "]  ActivateModule type=41.",
      "] Now calling WS method  \"CheckModule\"...",
      "]   WS method CheckModule returns 0",
      "] ExecWSThread returns 0",
      "] Standard: Acknowledge this call...",
      "] Executing call-thread(Requesttype=3)...",
      "] Now calling WS method Acknowledge(",
      "]   WS method Acknowledge returns 0",
      "] ExecWSThread returns 0",
      "] Standard:Preparing SOAP call for CI...",
      "] Executing call-thread(Requesttype=6)...",
      "] Now calling WS method SendCustomerinfo(",
      "]   WS method SendCustomerinfo returns 0",
      "] ExecWSThread returns 0",
      "] Standard: SendCustomerinfo successful.",
  };
  // A subsequence match: each expected text must appear in a line after the one that matched the
  // text before it, with any lines allowed in between. If a text appears only earlier, at runs to
  // lines.size() and the assertion fails.
  const std::vector<std::string> lines = Lines();
  size_t at = 0;
  for (const std::string& text : expected) {
    while (at < lines.size() && lines[at].find(text) == std::string::npos)
      ++at;
    ASSERT_LT(at, lines.size()) << "missing in order: " << text << "\n" << AllLines();
    // Moving past the matched line makes each of the repeated "ExecWSThread returns 0" texts match
    // a line of its own.
    ++at;
  }
  // The ordered search above has already found this line, so at(0) cannot throw here.
  const std::string ackLine = LinesWith("Now calling WS method Acknowledge(").at(0);
  // The logged Acknowledge arguments end with the ack id and the ok flag.
  EXPECT_TRUE(ackLine.ends_with(", 4711, true)...")) << ackLine;
}

TEST_F(ActivationRequestTest, WorkerLinesCarryTheThreadPartAndCallerLinesDoNot) {
  // Only the entry key K-FAULT faults, so the first run with the default key succeeds and the
  // second one fails.
  ServiceEmulator emulator("K-FAULT mode=fault\n", EmulatorProgram());
  TActivationRequest request;
  ASSERT_EQ(Process(request, emulator.Url(), SampleRequest()), 0);
  ASSERT_EQ(Process(request, emulator.Url(), SampleRequest("K-FAULT")), 3001);

  const auto workerLines = LinesWith("WS method");
  // The successful run alone logs a calling line and a returns line for each of its three calls,
  // which makes six.
  ASSERT_GE(workerLines.size(), 6u);
  for (const std::string& line : workerLines)
    EXPECT_NE(line.find(" [Debug Thread "), std::string::npos) << line;
  // The failure is logged once, on the worker, with the error level and the thread part.
  const auto errorLines = LinesWith("CallCheckModule failed with error ");
  ASSERT_EQ(errorLines.size(), 1u);
  EXPECT_NE(errorLines[0].find(" [*****Error Thread "), std::string::npos) << errorLines[0];
  // These lines come from the caller, which logs without the thread part.
  for (const std::string& line : LinesWith("Executing call-thread"))
    EXPECT_NE(line.find(" [Debug] "), std::string::npos) << line;
}

TEST_F(ActivationRequestTest, EveryCallRunsOnTheOneParkedWorker) {
  // An empty scenario makes every call succeed with the emulator's defaults.
  ServiceEmulator emulator("", EmulatorProgram());
  TActivationRequest request;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Process(request, emulator.Url(), SampleRequest()), 0);

  // "[Debug Thread <id>]": nine calls, one thread.
  std::set<std::string> threads;
  // The two leading spaces match only the "WS method ... returns" lines, not "Now calling WS
  // method", so three runs of three calls give nine lines.
  for (const std::string& line : LinesWith("  WS method ")) {
    const size_t start = line.find(" Thread ");
    ASSERT_NE(start, std::string::npos) << line;
    // The key is " Thread <id>" up to the closing bracket, so lines differ only when their thread
    // ids differ.
    threads.insert(line.substr(start, line.find(']', start) - start));
  }
  EXPECT_EQ(LinesWith("  WS method ").size(), 9u) << AllLines();
  EXPECT_EQ(threads.size(), 1u) << AllLines();
}

// ---------------------------------------------------------------- keys and projects

TEST_F(ActivationRequestTest, KeysAreTheFirstItemOfEveryPair) {
  struct Case {
    const char* entryKey;
    const char* keysSetting;
    std::vector<std::string> keys;
  };
  // Keys are the items at even positions of the ';'-separated list. For "K1;;;b;K3;" the items are
  // K1, "", "", b, K3 and "", so positions 0, 2 and 4 give K1, "" and K3. An odd count such as
  // "K1;a;K2" still yields its last key.
  const Case cases[] = {
      {"K-PAIRS", "keys=K1;a;K2;b", {"K1", "K2"}},
      {"K-ONE", "keys=K1", {"K1"}},
      {"K-ODD", "keys=K1;a;K2", {"K1", "K2"}},
      {"K-EMPTY", "keys=", {}},
      {"K-INNER-EMPTY", "keys=K1;;;b;K3;", {"K1", "", "K3"}},
  };
  // One scenario line per case lets a single emulator serve every case.
  std::string scenario;
  for (const Case& c : cases)
    scenario += std::string(c.entryKey) + " " + c.keysSetting + "\n";
  ServiceEmulator emulator(scenario, EmulatorProgram());

  // The same request object is reused, so each case also checks that the keys replace the ones
  // before rather than being appended.
  TActivationRequest request;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entryKey);
    EXPECT_EQ(Process(request, emulator.Url(), SampleRequest(c.entryKey)), 0);
    EXPECT_EQ(request.slKeysForResponse, c.keys);
  }
}

TEST_F(ActivationRequestTest, KeysOfKeysTextByItself) {
  EXPECT_EQ(KeysOfKeysText("K1;a;K2;b"), (TextList{"K1", "K2"}));
  // A trailing ';' adds no key.
  EXPECT_EQ(KeysOfKeysText("K1;a;K2;b;"), (TextList{"K1", "K2"}));
  // An empty first item still counts as a key.
  EXPECT_EQ(KeysOfKeysText(";a"), (TextList{""}));
  // An empty text gives no keys at all, not one empty key.
  EXPECT_EQ(KeysOfKeysText(""), TextList{});
}

TEST_F(ActivationRequestTest, KeysOfAnEarlierRequestAreClearedByTheNext) {
  // K-REFUSED makes the service answer with code 3015.
  ServiceEmulator emulator("K-A keys=K1;a\nK-REFUSED code=3015\n", EmulatorProgram());
  TActivationRequest request;
  ASSERT_EQ(Process(request, emulator.Url(), SampleRequest("K-A")), 0);
  ASSERT_EQ(request.slKeysForResponse, TextList{"K1"});
  ASSERT_EQ(Process(request, emulator.Url(), SampleRequest("K-REFUSED")), 3015);
  // The failed request empties the key left by the earlier success.
  EXPECT_TRUE(request.slKeysForResponse.empty());
}

TEST_F(ActivationRequestTest, OverridesReplaceProjectAndModule) {
  struct Case {
    const char* name;
    const char* overrideProject;
    const char* overrideModule;
    const char* project;
    const char* module;
  };
  // The cases cover no override, the project alone, and both together.
  const Case cases[] = {
      {"none", "", "", "Project-A", "Module-7"},
      {"project", "Project-Over", "", "Project-Over", "Module-7"},
      {"both", "Project-Over", "Module-Over", "Project-Over", "Module-Over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh emulator per case, so its recorded calls belong to that case alone.
    ServiceEmulator emulator("", EmulatorProgram());
    TActivationRequest request;
    ASSERT_EQ(
        Process(request, emulator.Url(), SampleRequest(), c.overrideProject, c.overrideModule), 0);
    const auto calls = emulator.Calls();
    const EmulatorCall* check = FindCall(calls, "CheckModule");
    const EmulatorCall* info = FindCall(calls, "SendCustomerinfo");
    ASSERT_TRUE(check && info);
    EXPECT_EQ(check->Element("Projectname"), c.project);
    EXPECT_EQ(check->Element("Modulename"), c.module);
    // Customer information follows the project override too.
    EXPECT_EQ(info->Element("Projectname"), c.project);
  }
}

// ---------------------------------------------------------------- acknowledgement rules

TEST_F(ActivationRequestTest, AcknowledgementFollowsTheReturnCode) {
  struct Case {
    int32_t code;
    std::vector<std::string> operations;
    std::optional<std::string> ok;  // of the Acknowledge call
  };
  // Only 0 and 3040 are acknowledged, with ok true and false respectively; the other codes skip
  // the acknowledgement. Customer information is sent in every case.
  const Case cases[] = {
      {0, {"CheckModule", "Acknowledge", "SendCustomerinfo"}, "true"},
      {3040, {"CheckModule", "Acknowledge", "SendCustomerinfo"}, "false"},
      {3015, {"CheckModule", "SendCustomerinfo"}, std::nullopt},
      {3010, {"CheckModule", "SendCustomerinfo"}, std::nullopt},
      {3018, {"CheckModule", "SendCustomerinfo"}, std::nullopt},
      {7, {"CheckModule", "SendCustomerinfo"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ServiceEmulator emulator("* code=" + std::to_string(c.code) + " ack=4711\n", EmulatorProgram());
    TActivationRequest request;
    // Clearing the log lets HasLine see only the lines of this case.
    ClearLines();
    EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), c.code);
    const auto calls = emulator.Calls();
    EXPECT_EQ(Operations(calls), c.operations);
    // The ok flag and ack id are checked only when an acknowledgement was made.
    if (const EmulatorCall* acknowledge = FindCall(calls, "Acknowledge")) {
      EXPECT_EQ(acknowledge->Element("ok"), c.ok);
      EXPECT_EQ(acknowledge->Element("ackID"), "4711");
    }
    // Only a success announces its acknowledgement.
    EXPECT_EQ(HasLine("Standard: Acknowledge this call..."), c.code == 0);
    // Keys are kept only after a success.
    EXPECT_EQ(request.slKeysForResponse.empty(), c.code != 0);
    EXPECT_TRUE(HasLine("Standard: SendCustomerinfo successful."));
  }
}

TEST_F(ActivationRequestTest, FailedFollowUpCallsLeaveTheResultUnchanged) {
  // Both follow-up calls fail here, the acknowledgement with a fault and the customer information
  // with code 12, yet the request still returns 0 and keeps its keys.
  ServiceEmulator emulator("K-1 ack-mode=fault ci-code=12\n", EmulatorProgram());
  TActivationRequest request;
  EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 0);
  EXPECT_EQ(request.slKeysForResponse.size(), 2u);
  EXPECT_TRUE(HasLine("CallAcknowledge failed with error Emulated fault of Acknowledge"))
      << AllLines();
  EXPECT_TRUE(HasLine("[*****Error] Standard: SendCustomerinfo failed with Error 12"))
      << AllLines();
}

// ---------------------------------------------------------------- failures

TEST_F(ActivationRequestTest, FailedCheckModuleGives3001) {
  struct Case {
    const char* mode;
    const char* message;  // in the error line
  };
  const Case cases[] = {
      {"fault", "CallCheckModule failed with error Emulated fault of CheckModule"},
      {"http500", "CallCheckModule failed with error HTTP/1.1 500 Internal Server Error"},
      {"not-xml", "CallCheckModule failed with error The answer is not XML"},
      // A 50 MB answer is cut off at the limit (1 MB by default), never read whole.
      {"huge",
       "CallCheckModule failed with error The service's answer is larger than the limit of "
       "1048576 bytes (setting SoapMaxAnswerKB)"},
      // "&j;" is no XML entity: the keys are not taken as the text "&j;".
      {"entity",
       "CallCheckModule failed with error The answer is not well-formed XML: it holds the "
       "undefined reference \"&j;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Only entry key K-1 gets the failure mode, and that is the sample request's key.
    ServiceEmulator emulator("K-1 mode=" + std::string(c.mode) + "\n", EmulatorProgram());
    TActivationRequest request;
    ClearLines();
    // Every mode of failure ends with 3001.
    EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 3001);
    EXPECT_TRUE(HasLine(c.message)) << AllLines();
    EXPECT_TRUE(HasLine("ExecWSThread returns 3001"));
    // -1 means nothing from the failed call was copied into the call fields.
    EXPECT_EQ(request.call_Returncode, -1);  // nothing copied
    EXPECT_TRUE(request.slKeysForResponse.empty());
    // The binding was reached, so the customer information still goes out.
    EXPECT_EQ(Operations(emulator.Calls()),
              (std::vector<std::string>{"CheckModule", "SendCustomerinfo"}));
  }
}

TEST_F(ActivationRequestTest, ClosedPortGives3001) {
  // Nothing listens on this port, so the connection fails at once.
  RefusingPort port;
  TActivationRequest request;
  const std::string url = "http://127.0.0.1:" + std::to_string(port.Port()) + "/service";
  EXPECT_EQ(Process(request, url, SampleRequest()), 3001);
  const auto errors = LinesWith("CallCheckModule failed with error ");
  ASSERT_EQ(errors.size(), 1u) << AllLines();
  // The error text names the host and the port it tried.
  EXPECT_NE(errors[0].find("127.0.0.1 port " + std::to_string(port.Port())), std::string::npos)
      << errors[0];
  // The customer information goes to the same closed port and fails with the same code.
  EXPECT_TRUE(HasLine("Standard: SendCustomerinfo failed with Error 3001")) << AllLines();
}

TEST_F(ActivationRequestTest, NoResultGives16384) {
  // With no-result the call answers, but without a result.
  ServiceEmulator emulator("K-1 mode=no-result\n", EmulatorProgram());
  TActivationRequest request;
  EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 16384);
  EXPECT_TRUE(HasLine("]   WS method CheckModule returns 16384")) << AllLines();
  // Without a result no ticket is compared.
  EXPECT_FALSE(HasLine("Ticket is invalid"));
  EXPECT_EQ(Operations(emulator.Calls()),
            (std::vector<std::string>{"CheckModule", "SendCustomerinfo"}));
}

TEST_F(ActivationRequestTest, HangingServiceEndsWith3001WhenItIsStopped) {
  ServiceEmulator emulator("K-1 mode=hang\n", EmulatorProgram());
  TestPump pump;
  const auto started = std::chrono::steady_clock::now();
  // The waiting thread stops the emulator itself after a while, through its
  // event pump.
  pump.onEvents = [&] {
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300))
      emulator.Stop();
  };
  // The first argument gives default proxy settings, and the second the pump the waiting thread
  // uses.
  TActivationRequest request({}, &pump);
  EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 3001);
  // At least five rounds show that events were handled while the call hung, before the stop.
  EXPECT_GE(pump.calls.load(), 5);
  EXPECT_TRUE(HasLine("CallCheckModule failed with error ")) << AllLines();
  EXPECT_TRUE(HasLine("Standard: SendCustomerinfo failed with Error 3001")) << AllLines();
}

TEST_F(ActivationRequestTest, WaitingThreadKeepsHandlingEventsDuringASlowCall) {
  // Every call of the request is delayed by 400 ms.
  ServiceEmulator emulator("K-1 delay=400\n", EmulatorProgram());
  TestPump pump;
  TActivationRequest request({}, &pump);
  ASSERT_EQ(Process(request, emulator.Url(), SampleRequest()), 0);
  // Three calls of 400 ms each, events handled at least every 40 ms: about
  // 30 rounds; a loaded machine may stretch them, never to a handful.
  EXPECT_GE(pump.calls.load(), 10);
}

// ---------------------------------------------------------------- tickets

TEST_F(ActivationRequestTest, ReturnedTicketMoreThanAMinuteOffIsReported) {
  struct Case {
    const char* entryKey;
    const char* setting;
    bool warned;
    // Seconds are compared within 2 s, since the ticket is made some time before it is checked.
    double seconds;  // the difference reported, when warned (0: only "far")
  };
  // Skews of ±59 s stay inside a minute and raise no warning, while ±61 s do. A ticket that cannot
  // be read is warned about too.
  const Case cases[] = {
      {"K-59", "ticket-skew=59", false, 0},      {"K-M59", "ticket-skew=-59", false, 0},
      {"K-61", "ticket-skew=61", true, 61},      {"K-M61", "ticket-skew=-61", true, 61},
      {"K-BAD", "ticket=not-a-ticket", true, 0},
  };
  std::string scenario;
  for (const Case& c : cases)
    scenario += std::string(c.entryKey) + " " + c.setting + "\n";
  ServiceEmulator emulator(scenario, EmulatorProgram());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entryKey);
    TActivationRequest request;
    ClearLines();
    EXPECT_EQ(Process(request, emulator.Url(), SampleRequest(c.entryKey)), 0);
    const auto warnings = LinesWith("] Ticket is invalid: ");
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << AllLines();
    if (!c.warned)
      continue;
    EXPECT_NE(warnings[0].find("[>>>WARN] "), std::string::npos) << warnings[0];
    // The last word of the warning is the difference in days: 61 s is about 0.000706 days, and
    // multiplying by 86400 gives back 61.
    const double days = std::atof(warnings[0].substr(warnings[0].rfind(' ') + 1).c_str());
    if (c.seconds > 0)
      EXPECT_NEAR(days * 86400, c.seconds, 2.0) << warnings[0];
    else
      EXPECT_GT(days, 10000) << warnings[0];  // against the zero date
  }
}

TEST_F(ActivationRequestTest, OurClockOffByMoreThanAMinuteMakesTheServiceRejectTheTicket) {
  ServiceEmulator emulator("", EmulatorProgram());
  // The fake clock is 90 s ahead but keeps pace with real time, since the real elapsed time is
  // added to the skewed start.
  const auto skewed = std::chrono::system_clock::now() + std::chrono::seconds(90);
  const auto realStart = std::chrono::system_clock::now();
  // Every time read by the request comes from this lambda while clock is in scope.
  ScopedClockSource clock([=] { return skewed + (std::chrono::system_clock::now() - realStart); });
  TActivationRequest request;
  // The service refuses a ticket that is 90 s off with 3050.
  EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 3050);
  const auto calls = emulator.Calls();
  ASSERT_FALSE(calls.empty());
  // The very first call already carries the rejected ticket.
  EXPECT_EQ(calls[0].ticketValid, false);
  // Its own ticket is 90 s off our clock the other way.
  EXPECT_TRUE(HasLine("Ticket is invalid: ")) << AllLines();
}

// ---------------------------------------------------------------- proxies

TEST_F(ActivationRequestTest, ExplicitProxyCarriesTheCalls) {
  // The emulator answers requests sent to it as a proxy too, so it stands in
  // for one: the address below is never resolved.
  ServiceEmulator emulator("", EmulatorProgram());
  // UseLocalProxy without UseLocalIEProxy takes the server and port given here.
  ServiceProxySettings proxy;
  proxy.UseLocalProxy = true;
  proxy.LocalProxyServer = "127.0.0.1";
  proxy.LocalProxyPort = emulator.Port();
  TActivationRequest request(proxy);
  // The .invalid host never resolves, so the calls can only succeed through the proxy.
  const std::string url = "http://activation.invalid/service";
  ASSERT_EQ(Process(request, url, SampleRequest()), 0) << AllLines();

  EXPECT_TRUE(HasLine("] Use a proxy..."));
  EXPECT_TRUE(HasLine("]   Use explicit set proxy values..."));
  EXPECT_TRUE(HasLine("Requesting SOAP interface for URL=" + url +
                      ", UseLocalProxy=true, Proxy=\"127.0.0.1:" + std::to_string(emulator.Port()) +
                      "\"..."))
      << AllLines();
  const auto calls = emulator.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const EmulatorCall& call : calls)
    EXPECT_EQ(call.target, url);
}

TEST_F(ActivationRequestTest, ExplicitProxyWithPortZeroIsTheServerAlone) {
  ServiceProxySettings proxy;
  proxy.UseLocalProxy = true;
  proxy.LocalProxyServer = "127.0.0.1";
  // Port 0 leaves the proxy text without a port.
  proxy.LocalProxyPort = 0;
  TActivationRequest request(proxy);
  const std::string url = "http://activation.invalid/service";
  // The result is 3001, since the call fails to reach any service.
  EXPECT_EQ(Process(request, url, SampleRequest()), 3001);
  EXPECT_TRUE(HasLine(", UseLocalProxy=true, Proxy=\"127.0.0.1\"...")) << AllLines();
  // libcurl takes a proxy without port to mean its default proxy port.
  const auto errors = LinesWith("CallCheckModule failed with error ");
  ASSERT_EQ(errors.size(), 1u) << AllLines();
  // The error names port 1080, the port that was tried.
  EXPECT_NE(errors[0].find("127.0.0.1 port 1080"), std::string::npos) << errors[0];
}

TEST_F(ActivationRequestTest, SystemProxyListCarriesTheCalls) {
  ServiceEmulator emulator("", EmulatorProgram());
  const std::string port = std::to_string(emulator.Port());
  const std::string settings[] = {"http=127.0.0.1:" + port + ";https=p2:443", "127.0.0.1:" + port,
                                  "http://127.0.0.1:" + port + "/"};
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    ScopedEnv env("http_proxy", setting.c_str());
    ServiceProxySettings proxy;
    proxy.UseLocalProxy = true;
    // UseLocalIEProxy takes the system setting, so the explicit server and port below must be
    // ignored.
    proxy.UseLocalIEProxy = true;
    proxy.LocalProxyServer = "ignored.invalid";
    proxy.LocalProxyPort = 1;
    TActivationRequest request(proxy);
    ClearLines();
    ASSERT_EQ(Process(request, "http://activation.invalid/service", SampleRequest()), 0)
        << AllLines();
    EXPECT_TRUE(HasLine("]   Get values from IE proxy..."));
    EXPECT_TRUE(HasLine(", UseLocalProxy=true, Proxy=\"127.0.0.1:" + port + "\"...")) << AllLines();
  }
}

TEST_F(ActivationRequestTest, DirectConnectionWhenNoProxyIsWanted) {
  ServiceEmulator emulator("", EmulatorProgram());
  // A system setting of a proxy that does not exist must not be taken: the
  // rule says no proxy, or the system says direct.
  RefusingPort deadProxy;
  const std::string dead = "127.0.0.1:" + std::to_string(deadProxy.Port());
  {
    ScopedEnv env("http_proxy", dead.c_str());
    // With UseLocalProxy off, the dead proxy in http_proxy is not used, so the success proves a
    // direct connection.
    TActivationRequest request;  // UseLocalProxy off
    EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 0) << AllLines();
  }
  {
    ServiceProxySettings proxy;
    proxy.UseLocalProxy = true;
    proxy.UseLocalIEProxy = true;
    // The fixture has cleared both variables, so the system gives no proxy and the log reports
    // UseLocalProxy=false.
    TActivationRequest request(proxy);  // the system gives no proxy
    ClearLines();
    EXPECT_EQ(Process(request, emulator.Url(), SampleRequest()), 0) << AllLines();
    EXPECT_TRUE(HasLine(", UseLocalProxy=false, Proxy=\"\"...")) << AllLines();
  }
}

// ---------------------------------------------------------------- the worker's request types

TEST_F(ActivationRequestTest, WorkerServesTheOtherRequestTypes) {
  ServiceEmulator emulator("", EmulatorProgram());
  TActivationRequest client;
  // A binding made directly, so each ExecWSThread below is a single call without the rest of a
  // request.
  auto binding = client.GetAndPrepareConnection(emulator.Url());
  ASSERT_TRUE(binding);

  // ActivateModule (types 1, 2, 4, 5) fills the call fields from its result.
  ARRequest basic;
  basic.Requesttype = 2;
  basic.EntryKey = "K-BASIC";
  // The arguments are the type, the basic request, the advanced request, a third input left null
  // here, and the binding.
  EXPECT_EQ(client.ExecWSThread(2, &basic, nullptr, nullptr, binding), 0);
  EXPECT_EQ(client.call_Returncode, 0);
  // The state 1 is what the emulator answers by default.
  EXPECT_EQ(client.call_NewWebActivationState, 1);
  EXPECT_FALSE(client.call_Keys.empty());
  EXPECT_TRUE(HasLine("]  ActivateModule type=2."));
  EXPECT_TRUE(HasLine("Now calling WS method  \"ActivateModule\"..."));

  // DeactivateModule (22) names what it sends.
  ARAdvRequest advanced;
  advanced.Requesttype = 22;
  advanced.EntryKey = "K-ADV";
  // Without LicData the log says that no licence data is sent.
  EXPECT_EQ(client.ExecWSThread(22, nullptr, &advanced, nullptr, binding), 0);
  EXPECT_TRUE(HasLine("Now calling WS method  \"DeactivateModule\" (no licence data is sent) ..."));
  advanced.LicData = "DATA";
  advanced.LVSName = "LVS-1";
  // With LicData and an LVS set, the log names the LVS.
  EXPECT_EQ(client.ExecWSThread(22, nullptr, &advanced, nullptr, binding), 0);
  EXPECT_TRUE(
      HasLine("Now calling WS method  \"DeactivateModule\" (licence data is sent under "
              "the LVS \"LVS-1\") ..."))
      << AllLines();

  // Upload and download (11, 12) send the request as given: no ticket, and
  // no call fields.
  EXPECT_EQ(client.ExecWSThread(11, nullptr, &advanced, nullptr, binding), 0);
  EXPECT_TRUE(HasLine("Now calling WS method UploadLic()..."));
  EXPECT_EQ(client.ExecWSThread(12, nullptr, &advanced, nullptr, binding), 0);
  EXPECT_TRUE(HasLine("]   WS method DownloadLic returns 0"));
  // The fields are back at -1, even though ActivateModule had set the return code to 0.
  EXPECT_EQ(client.call_Returncode, -1);

  // CheckModule of type 21 carries no ticket either; the emulator refuses it.
  EXPECT_EQ(client.ExecWSThread(21, nullptr, &advanced, nullptr, binding), 3050);

  const auto calls = emulator.Calls();
  EXPECT_EQ(Operations(calls),
            (std::vector<std::string>{"ActivateModule", "DeactivateModule", "DeactivateModule",
                                      "UploadLic", "DownloadLic", "CheckModule"}));
  EXPECT_EQ(calls[0].ticketValid, true);
  // calls[3] is UploadLic: it carried no ticket at all, so there is no verdict.
  EXPECT_EQ(calls[3].ticketValid, std::nullopt);
  EXPECT_EQ(calls[3].Element("LicData"), "DATA");
}

TEST_F(ActivationRequestTest, WorkerWithoutWhatTheTypeNeeds) {
  ServiceEmulator emulator("", EmulatorProgram());
  TActivationRequest client;
  auto binding = client.GetAndPrepareConnection(emulator.Url());

  // An unknown type makes no call.
  EXPECT_EQ(client.ExecWSThread(99, nullptr, nullptr, nullptr, binding), 16384);
  EXPECT_TRUE(HasLine("] ExecWSThread returns 16384"));
  // No binding: no call either.
  ARAdvRequest advanced;
  // A null binding gives 16384 as well, even with an advanced request present.
  EXPECT_EQ(client.ExecWSThread(41, nullptr, &advanced, nullptr, nullptr), 16384);
  // A missing input is an error of the caller.
  EXPECT_EQ(client.ExecWSThread(41, nullptr, nullptr, nullptr, binding), 3001);
  EXPECT_TRUE(HasLine("Error in ExecWSThread Error: Request type 41 needs an advanced request"))
      << AllLines();
  // None of the three attempts reached the emulator.
  EXPECT_TRUE(emulator.Calls().empty());
}

TEST_F(ActivationRequestTest, BindingServesEveryOperation) {
  ServiceEmulator emulator("", EmulatorProgram());
  // A binding built on its own from the URL, with no request object around it.
  ActivationServiceBinding binding({emulator.Url(), false, "", ""});
  EXPECT_EQ(binding.Version(false), "activation-service-emulator 1.0.0.1");
  EXPECT_EQ(binding.TestConfiguration("P", "M"), "OK: project P, module M");
  // A freshly made ticket is accepted, so Refresh returns 0.
  EXPECT_EQ(binding.Refresh(MakeServiceTicket()), 0);
  const auto algCall = binding.ALGCall("P", "order", "config");
  ASSERT_TRUE(algCall);
  EXPECT_EQ(algCall->Returncode, 0);
  // The key is optional in the result; the emulator must supply a non-empty one.
  EXPECT_FALSE(algCall->Key.value_or("").empty());
  ARAdvRequest request;
  request.Ticket = MakeServiceTicket();
  const auto download = binding.DownloadLic(request);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->licData, "EMULATED-LICENCE-DATA");
  // Each binding method reached its own operation, in the order it was called.
  EXPECT_EQ(Operations(emulator.Calls()),
            (std::vector<std::string>{"Version", "TestConfiguration", "Refresh", "ALGCall",
                                      "DownloadLic"}));
}

}  // namespace
}  // namespace brevora

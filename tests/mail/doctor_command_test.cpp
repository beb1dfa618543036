// "brevora doctor" against the real servers, the activation service emulator and an FTP
// server of the test's own: one line per step, a failed step says what to change and the
// later steps of that server are skipped, nothing is changed and no activation is used up.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mail/mail_test_support.h"
#include "support/hosting_ftp_server.h"
#include "support/run_program.h"
#include "support/service_emulator.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::CliProgram;
using test_support::HostingFtpServer;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::ServiceEmulator;
using test_support::StartedProgram;

// The FTP server below is built with the user "ar" plus this number, while the rule carries only
// "4711" as HostingNumber; the ok login step in the all-ok test rests on that pairing.
const std::string kHostingNumber = "4711";
const std::string kHostingPassword = "hosting-secret";

// One line of the doctor's output.
struct StepLine {
  // The first three fields are single words of a text line, and detail is the rest of that line.
  std::string service;
  std::string step;
  std::string status;
  std::string detail;

  // The defaulted comparison checks all four fields, so the text lines and the JSON lines only
  // compare equal when every service, step, status and detail matches.
  bool operator==(const StepLine&) const = default;
};

// Lets gtest print a whole step line in its failure messages.
std::ostream& operator<<(std::ostream& out, const StepLine& line) {
  return out << line.service << " " << line.step << " " << line.status << " " << line.detail;
}

// Splits each output line into three words and the rest. For example, "mailbox login fail login
// refused: check IncEMailAccount/IncEMailPassword" gives service "mailbox", step "login", status
// "fail", and the rest as detail. std::ws drops the spaces before the detail. Every line becomes
// an entry, so a line with fewer than three words leaves the missing fields, and the detail,
// empty.
std::vector<StepLine> ReadLines(const std::string& out) {
  std::vector<StepLine> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    StepLine step;
    words >> step.service >> step.step >> step.status >> std::ws;
    std::getline(words, step.detail);
    lines.push_back(step);
  }
  return lines;
}

// parse throws on text that is not JSON, and at throws on a missing key. Each field converts to
// std::string and throws if the value is not a string, which is why the test wraps this in
// ASSERT_NO_THROW first.
std::vector<StepLine> ReadJsonLines(const std::string& out) {
  const nlohmann::json document = nlohmann::json::parse(out);
  std::vector<StepLine> lines;
  for (const nlohmann::json& step : document.at("steps"))
    lines.push_back({step.at("service"), step.at("step"), step.at("status"), step.at("detail")});
  return lines;
}

// Keeps the output order, so comparing against a list checks both which steps ran and their
// sequence.
std::vector<std::string> Names(const std::vector<StepLine>& lines, const std::string& service) {
  std::vector<std::string> names;
  for (const StepLine& line : lines) {
    if (line.service == service)
      names.push_back(line.step);
  }
  return names;
}

// The members are built in declaration order: box, ftp, then emulator. box uses servers, which the
// MailTest base has already built by then.
class DoctorCommandTest : public MailTest, protected test_support::ProgramSandbox {
 protected:
  // The FTP server accepts the user "ar4711" with the hosting password.
  DoctorCommandTest() : box(servers), ftp("ar" + kHostingNumber, kHostingPassword) {
    // Both spellings of the proxy variable are set empty for the program runs. This way a proxy in
    // the test machine's environment has no value to hand on; only the rule's own proxy fields
    // (proxy_refuses) name one.
    AddEnvironment("http_proxy", "");
    AddEnvironment("HTTP_PROXY", "");
  }

  // The rule "Relay": IMAP and SMTP over implicit TLS with log-in, the emulator, the FTP
  // server; a value "port:LISTENER" stands for that test server's port.
  std::map<std::string, std::string> Rule() const {
    // std::map keeps its keys sorted, so the rule file lists its elements alphabetically, not in
    // the order written here.
    return {{"IncEMailServer", servers.host()},
            {"IncEMailAccount", box.user()},
            {"IncEMailPassword", box.password()},
            {"IncEMailPort", "port:imaps"},
            {"IncEMailPOType", "1"},
            {"IncEMailUseSSL", "true"},
            {"IncEMailSSLMethod", "SSL v2.3"},
            {"IncEMailTLS", "Implicit TLS"},
            {"WebServiceAddress", emulator.Url()},
            {"SMTPServer", servers.host()},
            {"SMTPPort", "port:smtps"},
            {"SMTPAccount", servers.user()},
            {"SMTPPassword", servers.password()},
            {"SMTPUseSSL", "true"},
            {"SMTPSSLMethod", "SSL v2.3"},
            {"SMTPTLS", "Implicit TLS"},
            {"FTPServer", servers.host()},
            {"HostingNumber", kHostingNumber},
            {"HostingPassword", kHostingPassword},
            {"FTPPassiveMode", "true"}};
  }

  // Takes the fields by value, so the port substitution rewrites a copy. "port:imaps" has its
  // first five characters dropped and becomes the number servers.port("imaps") returns. A plain
  // value such as "70000" is written unchanged.
  void WriteRuleFile(std::map<std::string, std::string> fields) {
    std::string elements;
    for (auto& [name, value] : fields) {
      if (value.starts_with("port:"))
        value = std::to_string(servers.port(value.substr(5)));
      elements += "<" + name + ">" + value + "</" + name + ">";
    }
    const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
    std::filesystem::create_directories(folder);
    // trunc makes each call replace the whole rule file rather than add an instance.
    std::ofstream(folder / "Brevora.xml", std::ios::binary | std::ios::trunc)
        << "<Brevora><Instances><Instance name=\"Relay\">" << elements
        << "</Instance></Instances></Brevora>";
    // Written as the program writes rule files: for the owner only (a rule file
    // that others can read while it holds passwords is warned about).
    std::filesystem::permissions(folder / "Brevora.xml", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    // Every rule file write also allows plain FTP. A test that wants FTPTLS "require" must call
    // AllowPlainFtp(false) after WriteRuleFile, or this call would undo it.
    AllowPlainFtp(true);
  }

  // The test FTP server has no TLS: the machine setting FTPTLS decides
  // whether the doctor logs in all the same.
  void AllowPlainFtp(bool allowed) {
    // Stored as a machine setting: "allow plain" lets the doctor log in to the TLS-less test
    // server, and "require" makes it demand AUTH TLS.
    const ProgramResult set =
        RunProgram(CliProgram(),
                   {"settings", "set", "machine", "Software\\Tolvane\\Brevora\\FTPTLS", "string",
                    allowed ? "allow plain" : "require"},
                   Environment());
    // An ASSERT in a void helper only leaves this helper; the calling test keeps running.
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }

  // The servers' certificates are trusted through the setting an operator would make.
  void TrustTestCa() {
    // Points the user setting TLSCAFile at the test servers' CA file. untrusted_certificate leaves
    // it unset, so the mailbox tls step fails.
    const ProgramResult set =
        RunProgram(CliProgram(),
                   {"settings", "set", "user", "Software\\Tolvane\\Brevora\\TLSCAFile", "string",
                    servers.caFile()},
                   Environment());
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }

  // The doctor for "Relay", ended by force after a minute should it hang.
  ProgramResult Doctor(const std::vector<std::string>& more = {}) {
    // The rule names no FTP port, so the test FTP server's port is passed on the command line.
    // "--timeout 2" is what the stalled_greeting case expects back as "no answer within 2 s".
    // Extra arguments such as "--json" are appended after these.
    std::vector<std::string> args = {"doctor",    "Relay", "--ftp-port", std::to_string(ftp.port()),
                                     "--timeout", "2"};
    args.insert(args.end(), more.begin(), more.end());
    StartedProgram doctor(CliProgram(), args, Environment());
    return doctor.Wait(std::chrono::seconds(60));
  }

  // The operation name of each call the emulator recorded, in order. Each doctor run here is
  // expected to add one "Version" call.
  std::vector<std::string> Operations() const {
    std::vector<std::string> operations;
    for (const test_support::EmulatorCall& call : emulator.Calls())
      operations.push_back(call.operation);
    return operations;
  }

  TestMailbox box;
  HostingFtpServer ftp;
  // With a scenario file, so a test can change it.
  ServiceEmulator emulator{"* code=0\n"};
};

// ---- every server answers ----------------------------------------------------------------

struct AllOkCase {
  // The name becomes the test's suffix through the naming lambda, so it may hold only letters,
  // digits and underscores.
  std::string name;
  std::map<std::string, std::string> overrides;
  std::string mailboxWorkStep;
  std::string mailboxCounts;  // what the last mailbox step reports
};

class DoctorAllOkTest : public DoctorCommandTest,
                        public ::testing::WithParamInterface<AllOkCase> {};

// Runs the doctor twice on one rule, once as text and once as JSON. It then checks that both
// report the same all-ok steps and that neither run changed the mailbox, the FTP folder or the
// service.
TEST_P(DoctorAllOkTest, EveryStepIsOkAndNothingChanges) {
  std::map<std::string, std::string> rule = Rule();
  for (const auto& [name, value] : GetParam().overrides)
    rule[name] = value;
  WriteRuleFile(rule);
  TrustTestCa();
  // Three mails, one of them unseen; the counts checked after the runs and the mailboxCounts
  // strings expect exactly these.
  box.PutMails(3, 1);

  // Two runs, and each makes one emulator call, hence two "Version" entries below.
  const ProgramResult text = Doctor();
  const ProgramResult json = Doctor({"--json"});

  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  // An empty stderr means the text run printed no warning or error at all.
  EXPECT_EQ(text.err, "");
  const std::vector<StepLine> lines = ReadLines(text.out);
  EXPECT_EQ(Names(lines, "mailbox"),
            (std::vector<std::string>{"connect", "tls", "login", GetParam().mailboxWorkStep}));
  EXPECT_EQ(Names(lines, "smtp"), (std::vector<std::string>{"connect", "tls", "ehlo", "auth"}));
  EXPECT_EQ(Names(lines, "service"), (std::vector<std::string>{"reach", "answer"}));
  EXPECT_EQ(Names(lines, "ftp"), (std::vector<std::string>{"connect", "login", "folder"}));
  for (const StepLine& line : lines) {
    EXPECT_EQ(line.status, "ok") << line;
    // The test FTP server offers no TLS; everything else is encrypted.
    if (line.service != "ftp") {
      EXPECT_EQ(line.detail.find("warning"), std::string::npos) << line;
    }
  }
  // Index 3 is the mailbox's last step only because the output opens with the four mailbox lines
  // checked above; at() throws if there are fewer than four lines.
  EXPECT_EQ(lines.at(3).detail, GetParam().mailboxCounts);

  // The JSON document holds the same lines.
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  // Stops the test here so that the comparison below does not throw on a document that is not
  // JSON.
  ASSERT_NO_THROW(ReadJsonLines(json.out)) << json.out;
  EXPECT_EQ(ReadJsonLines(json.out), lines);
  // The document's exitCode field must match the process's own exit code of 0.
  EXPECT_EQ(nlohmann::json::parse(json.out).at("exitCode"), 0);

  // No activation was used up, and the mailbox is as it was.
  EXPECT_EQ(Operations(), (std::vector<std::string>{"Version", "Version"}));
  EXPECT_EQ(box.Count(), 3);
  EXPECT_EQ(box.CountUnseen(), 1);
  // The ftp folder step must leave no "mail" folder in the FTP server's folder.
  EXPECT_FALSE(std::filesystem::exists(ftp.ridir() / "mail"));
}

// Two variants. One uses IMAP over implicit TLS. The other uses POP3 and SMTP with "Require TLS"
// on their STARTTLS ports, which switches the last mailbox step from select to stat.
INSTANTIATE_TEST_SUITE_P(
    Variants, DoctorAllOkTest,
    ::testing::Values(
        AllOkCase{"imap_implicit_tls", {}, "select", "INBOX selected: 3 mail(s), 1 unseen"},
        AllOkCase{"pop3_starttls",
                  {{"IncEMailPOType", "0"},
                   {"IncEMailPort", "port:pop3"},
                   {"IncEMailTLS", "Require TLS"},
                   {"SMTPPort", "port:smtp_starttls_required"},
                   {"SMTPTLS", "Require TLS"}},
                  "stat",
                  "the mailbox holds 3 mail(s)"}),
    [](const ::testing::TestParamInfo<AllOkCase>& row) { return row.param.name; });

// ---- one fault at a time -----------------------------------------------------------------

struct FaultCase {
  std::string name;
  std::map<std::string, std::string> overrides;
  bool trustCa = true;
  // "stop" shuts the emulator down so that the service reach step meets a closed port.
  std::string scenario;  // for the emulator; "stop" ends it before the doctor runs
  std::string service;   // the line that tells
  std::string step;
  // For "ok" cases, such as a SOAP fault, the lines after the telling one must stay ok rather than
  // be skipped.
  std::string status;             // "fail", or "ok" where a fault must not count
  std::vector<std::string> says;  // what it means and what to change
  // 69 for servers reached that then failed, 78 for a rule value that is missing or out of range,
  // and 0 where the fault must not count.
  int exitCode;
};

class DoctorFaultTest : public DoctorCommandTest,
                        public ::testing::WithParamInterface<FaultCase> {};

// Applies one fault to the rule or the emulator, runs the doctor once, and checks the telling line
// and every later line of the same service.
TEST_P(DoctorFaultTest, TheFailedStepSaysWhatToChange) {
  const FaultCase& c = GetParam();
  std::map<std::string, std::string> rule = Rule();
  for (const auto& [name, value] : c.overrides)
    rule[name] = value;
  WriteRuleFile(rule);
  if (c.trustCa)
    TrustTestCa();
  if (c.scenario == "stop")
    emulator.Stop();
  else if (!c.scenario.empty())
    emulator.SetScenario(c.scenario);

  const ProgramResult result = Doctor();

  ASSERT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
  const std::vector<StepLine> lines = ReadLines(result.out);
  // found proves the telling step was printed at all. after marks that the lines following it
  // within the same service are being checked. Lines before the telling one are not checked.
  bool found = false;
  bool after = false;  // past the telling line, within its service
  for (const StepLine& line : lines) {
    if (line.service != c.service)
      continue;
    // For wrong_password, the mailbox lines read connect ok, tls ok, login fail, then select. Once
    // login has set after, select must read "skipped".
    if (after) {
      EXPECT_EQ(line.status, c.status == "fail" ? "skipped" : "ok") << line;
    }
    // The after check runs first, so the telling line itself is held only to c.status.
    if (line.step == c.step) {
      found = after = true;
      EXPECT_EQ(line.status, c.status) << line;
      for (const std::string& part : c.says)
        EXPECT_NE(line.detail.find(part), std::string::npos) << part << "\n" << line;
    }
  }
  EXPECT_TRUE(found) << result.out;
  // Every emulator call must be "Version". A run with no call at all, such as emulator_down, also
  // passes.
  for (const std::string& operation : Operations())
    EXPECT_EQ(operation, "Version");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DoctorFaultTest,
    ::testing::Values(
        FaultCase{"wrong_password",
                  {{"IncEMailPassword", "wrong"}},
                  true,
                  "",
                  "mailbox",
                  "login",
                  "fail",
                  {"login refused", "check IncEMailAccount/IncEMailPassword"},
                  69},
        FaultCase{"untrusted_certificate",
                  {},
                  false,
                  "",
                  "mailbox",
                  "tls",
                  "fail",
                  {"certificate not trusted", "set TLSCAFile"},
                  69},
        FaultCase{"closed_port",
                  {{"IncEMailPort", "port:refused"}},
                  true,
                  "",
                  "mailbox",
                  "connect",
                  "fail",
                  {"connection refused", "check IncEMailServer/IncEMailPort"},
                  69},
        FaultCase{"stalled_greeting",
                  {{"IncEMailPort", "port:stall_imap_greeting"}, {"IncEMailUseSSL", "false"}},
                  true,
                  "",
                  "mailbox",
                  "connect",
                  "fail",
                  {"no answer within 2 s", "check IncEMailServer/IncEMailPort"},
                  69},
        FaultCase{"no_starttls",
                  {{"IncEMailPOType", "0"},
                   {"IncEMailPort", "port:pop3_no_starttls"},
                   {"IncEMailTLS", "Require TLS"}},
                  true,
                  "",
                  "mailbox",
                  "tls",
                  "fail",
                  {"the server offers no STARTTLS", "set IncEMailTLS"},
                  69},
        FaultCase{"no_server_name",
                  {{"IncEMailServer", ""}},
                  true,
                  "",
                  "mailbox",
                  "connect",
                  "fail",
                  {"no server name: set IncEMailServer"},
                  78},
        FaultCase{"no_account",
                  {{"IncEMailAccount", ""}},
                  true,
                  "",
                  "mailbox",
                  "login",
                  "fail",
                  {"no account: set IncEMailAccount"},
                  78},
        FaultCase{"smtp_wrong_password",
                  {{"SMTPPassword", "wrong"}},
                  true,
                  "",
                  "smtp",
                  "auth",
                  "fail",
                  {"login refused", "check SMTPAccount/SMTPPassword"},
                  69},
        FaultCase{"smtp_auth_only_after_starttls",
                  {{"SMTPPort", "port:smtp_starttls_required"}, {"SMTPUseSSL", "false"}},
                  true,
                  "",
                  "smtp",
                  "auth",
                  "fail",
                  {"the server offered no log-in (AUTH)", "set SMTPTLS to \"Require TLS\""},
                  69},
        FaultCase{"smtp_port_outside",
                  {{"SMTPPort", "70000"}},
                  true,
                  "",
                  "smtp",
                  "connect",
                  "fail",
                  {"SMTPPort 70000 is no port number", "set SMTPPort"},
                  78},
        FaultCase{"emulator_down",
                  {},
                  true,
                  "stop",
                  "service",
                  "reach",
                  "fail",
                  {"connection refused", "check WebServiceAddress"},
                  69},
        // The rule's proxy is used: here one that refuses connections.
        FaultCase{
            "proxy_refuses",
            {{"UseLocalProxy", "true"},
             {"LocalProxyServer", "127.0.0.1"},
             {"LocalProxyPort", "port:refused"}},
            true,
            "",
            "service",
            "reach",
            "fail",
            {"cannot connect to the proxy 127.0.0.1:", "check LocalProxyServer/LocalProxyPort"},
            69},
        FaultCase{"not_soap",
                  {},
                  true,
                  "* mode=not-xml\n",
                  "service",
                  "answer",
                  "fail",
                  {"not a SOAP answer", "check WebServiceAddress"},
                  69},
        FaultCase{"soap_fault_is_alive",
                  {},
                  true,
                  "* mode=fault\n",
                  "service",
                  "answer",
                  "ok",
                  {"SOAP fault, so it is alive"},
                  0},
        FaultCase{"ftp_wrong_password",
                  {{"HostingPassword", "wrong"}},
                  true,
                  "",
                  "ftp",
                  "login",
                  "fail",
                  {"login refused", "check HostingNumber/HostingPassword"},
                  69}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

// WriteRuleFile allows plain FTP, so the following AllowPlainFtp(false) must come after it to
// switch FTPTLS back to "require".
TEST_F(DoctorCommandTest, FtpServerWithoutTlsFailsWhileTlsIsRequired) {
  WriteRuleFile(Rule());
  TrustTestCa();
  AllowPlainFtp(false);

  const ProgramResult result = Doctor();

  EXPECT_EQ(result.exitCode, 69) << result.out << result.err;
  std::vector<StepLine> steps;
  for (const StepLine& line : ReadLines(result.out))
    if (line.service == "ftp")
      steps.push_back(line);
  // Exactly three ftp lines: the failed connect step, then login and folder, both skipped.
  ASSERT_EQ(steps.size(), 3u) << result.out;
  EXPECT_EQ(steps[0].step + " " + steps[0].status, "connect fail");
  EXPECT_NE(steps[0].detail.find("the server refused TLS (AUTH TLS)"), std::string::npos)
      << steps[0];
  EXPECT_NE(steps[0].detail.find("FTPTLS"), std::string::npos) << steps[0];
  EXPECT_EQ(steps[1].step + " " + steps[1].status, "login skipped");
  EXPECT_EQ(steps[2].step + " " + steps[2].status, "folder skipped");
}

TEST_F(DoctorCommandTest, AnUnknownRuleIsNamed) {
  WriteRuleFile(Rule());
  // RunProgram without the Doctor helper: no --ftp-port or --timeout is passed, and no time limit
  // is set.
  const ProgramResult result = RunProgram(CliProgram(), {"doctor", "Nobody"}, Environment());
  EXPECT_EQ(result.exitCode, 66);
  EXPECT_NE(result.err.find("no rule \"Nobody\""), std::string::npos) << result.err;
  // No call reached the emulator, so the run stopped before any service step.
  EXPECT_TRUE(emulator.Calls().empty());
}

}  // namespace
}  // namespace brevora

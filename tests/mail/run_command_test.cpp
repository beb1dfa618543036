// "brevora run" against the real servers and the activation service
// emulator: the rule comes from a rule file, as start-up finds it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/date_time.h"
#include "mail/mail_test_support.h"
#include "request/activation_params.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/service_emulator.h"
#include "workflow/request_block_writer.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::ServiceEmulator;
using test_support::StartedProgram;
using test_support::UniqueName;

class RunCommandMailTest : public MailTest, protected test_support::ProgramSandbox {
 protected:
  RunCommandMailTest() : box(servers) {
    AddEnvironment("http_proxy", "");
    AddEnvironment("HTTP_PROXY", "");
  }

  // A rule file with the one rule "Relay" that serves the test's mailbox.
  void WriteRuleFile(int poType, const std::string& webService, int smtpPort = 0) {
    const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
    std::filesystem::create_directories(folder);
    const std::string port = std::to_string(servers.port(poType == 0 ? "pop3" : "imap"));
    std::ofstream(folder / "Brevora.xml", std::ios::binary | std::ios::trunc)
        << "<Brevora><Instances><Instance name=\"Relay\">"
           "<IncEMailServer>"
        << servers.host() << "</IncEMailServer><IncEMailAccount>" << box.user()
        << "</IncEMailAccount><IncEMailPassword>" << box.password()
        << "</IncEMailPassword><IncEMailPort>" << port << "</IncEMailPort><IncEMailPOType>"
        << poType
        << "</IncEMailPOType><IncEMailUseSSL>false</IncEMailUseSSL>"
           "<IgnoreNonActivationMessages>true</IgnoreNonActivationMessages>"
           "<WebServiceAddress>"
        << webService
        << "</WebServiceAddress>"
           "<UseProjectFromRequest>true</UseProjectFromRequest>"
           "<UseModuleFromRequest>true</UseModuleFromRequest>"
           "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
           "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
           "<ResponseSenderAddress>activation@vendor.example</ResponseSenderAddress>"
           "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
           "<SupervisorAddress>"
        << supervisor << "</SupervisorAddress><SMTPServer>" << servers.host()
        << "</SMTPServer><SMTPPort>" << (smtpPort ? smtpPort : servers.port("smtp"))
        << "</SMTPPort><SMTPUseSSL>false</SMTPUseSSL>"
           "</Instance></Instances></Brevora>";
    // Written as the program writes rule files: for the owner only (a rule file
    // that others can read while it holds passwords is warned about).
    std::filesystem::permissions(folder / "Brevora.xml", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  }

  void PutRequest(const std::string& serial, const std::string& from = "") {
    TActivationParams request;
    request.sEntryKey = serial;
    request.sProject = "Lumen Designer";
    request.sModuleID = "MOD7";
    request.sEMail = from.empty() ? requester : from;
    request.iLanguage = 20000;
    TestRequestMail mail;
    ASSERT_TRUE(
        ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), mail));
    std::string raw = "From: " + mail.sSenderAddress + "\r\nSubject: " + mail.sSubject +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    requestSender = mail.sSenderAddress;
    requestSubject = mail.sSubject;
    requestName = "[from " + requestSender + ", \"" + requestSubject + "\"] ";
    for (const std::string& line : mail.slBody)
      raw += line + "\r\n";
    box.PutMail(raw);
  }

  std::unique_ptr<StartedProgram> StartBrevora(const std::vector<std::string>& args) {
    return std::make_unique<StartedProgram>(CliProgram(), args, Environment());
  }

  // Waits (at most 20 s) until the condition holds.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static int Count(const ServiceEmulator& emulator, const std::string& operation,
                   const std::string& serial) {
    int count = 0;
    for (const test_support::EmulatorCall& call : emulator.Calls())
      count += call.operation == operation && call.entryKey == serial;
    return count;
  }
  static int CheckModuleCalls(const ServiceEmulator& emulator, const std::string& serial) {
    return Count(emulator, "CheckModule", serial);
  }

  std::string Info(int poType) const {
    return std::string(poType == 0 ? "POP" : "IMAP") + " Server " + servers.host() + " on port " +
           std::to_string(servers.port(poType == 0 ? "pop3" : "imap")) + " with account " +
           box.user();
  }

  TestMailbox box;
  std::string requester = UniqueName("requester") + "@customer.example";
  // The last request put into the box, and how the run's lines name it.
  std::string requestSender;
  std::string requestSubject;
  std::string requestName;
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
};

TEST_F(RunCommandMailTest, RequestIsAnsweredAndTheRunSucceeds) {
  ServiceEmulator emulator("K-OK keys=K1;a\n");
  WriteRuleFile(1, emulator.Url());
  PutRequest("K-OK");

  const ProgramResult result = Brevora({"run", "Relay"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, requestName + "An E-Mail could be read from the post box on " + Info(1) +
                            "\n" + requestName +
                            "The read E-Mail seems to be a valid Activation Request\n" +
                            requestName + "Activation Server Request to " + emulator.Url() +
                            " was successfully processed\n"
                            "The SMTP server took the answer mail(s).\n"
                            "\n"
                            "Mailbox: read\n"
                            "Service: answered\n"
                            "Answers: sent\n"
                            "Counts:  check 1, read 1, success 1, denied 0, server error 0, not a "
                            "request 0\n");
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u);
  EXPECT_EQ(box.CountUnseen(), 0);
}

// The JSON document of a run: each line about a mail names it in fields of
// its own; -q prints nothing when all goes well.
TEST_F(RunCommandMailTest, JsonDocumentAndQuietRun) {
  ServiceEmulator emulator("* keys=K1;a\n");
  WriteRuleFile(0, emulator.Url());
  PutRequest("K-1");

  const ProgramResult result = Brevora({"run", "--json", "Relay"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["exit_code"], 0);
  EXPECT_EQ(document["counts"]["read"], 1);
  EXPECT_EQ(document["counts"]["success"], 1);
  EXPECT_EQ(document["answer_lamp"], "green (lit)");
  EXPECT_EQ(document["answers"], "sent");
  EXPECT_EQ(document["problems"], nlohmann::json::array());
  const nlohmann::json& lines = document["lines"];
  ASSERT_GE(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[0],
            nlohmann::json({{"text", "An E-Mail could be read from the post box on " + Info(0)},
                            {"sender", requestSender},
                            {"subject", requestSubject}}));
  EXPECT_EQ(lines[1]["sender"], requestSender);
  EXPECT_EQ(lines[2]["subject"], requestSubject);
  // The run's closing line is about the run, not a mail.
  EXPECT_EQ(lines[3]["text"], "Answer-E-Mail seems to be successfully sent.");
  EXPECT_FALSE(lines[3].contains("sender"));

  PutRequest("K-2", UniqueName("second") + "@customer.example");
  const ProgramResult quiet = Brevora({"run", "-q", "Relay"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(box.Count(), 0);
}

// The mails of the box as the server keeps them: each mail's text with its
// flags (the letters after ":2," in the file's name; none while in new/).
std::multiset<std::pair<std::string, std::string>> MailboxState(const TestMailbox& box) {
  std::multiset<std::pair<std::string, std::string>> state;
  for (const char* folder : {"cur", "new"}) {
    if (!std::filesystem::is_directory(box.maildir() / folder))
      continue;
    for (const auto& file : std::filesystem::directory_iterator(box.maildir() / folder)) {
      const std::string name = file.path().filename().string();
      const size_t flags = name.find(":2,");
      state.emplace(ReadWholeFile(file.path()),
                    flags == std::string::npos ? "" : name.substr(flags + 3));
    }
  }
  return state;
}

// A dry run looks at every mail a run would read and says what the run would
// do, and leaves the box as it was: no flag set (IMAP), no mail deleted
// (POP3), no service called, nothing sent, nothing spooled. The run that
// follows does what the dry run said.
TEST_F(RunCommandMailTest, DryRunChangesNothingAndSaysWhatTheRunWouldDo) {
  ServiceEmulator emulator("* keys=K1;a\n");
  struct Case {
    const char* name;
    int poType;
    int candidates;  // POP3 knows no seen flag: it hands out the read mail too
  };
  for (const Case& c : {Case{"IMAP", 1, 3}, Case{"POP3", 0, 4}}) {
    SCOPED_TRACE(c.name);
    WriteRuleFile(c.poType, emulator.Url());
    box.Clear();
    box.PutMail("From: earlier@customer.example\r\nSubject: Read before\r\n\r\nSeen.\r\n", true);
    PutRequest("K-1");
    // A line longer than a connection's usual read buffer.
    box.PutMail("From: friend@customer.example\r\nSubject: Hello\r\n\r\nJust hello." +
                std::string(40000, '!') + "\r\n");
    box.PutMail(
        "From: damaged@customer.example\r\nSubject: Broken request\r\n\r\n"
        "--- STARTBLOCK ---\r\nnot a request block\r\n--- ENDBLOCK ---\r\n");
    const auto before = MailboxState(box);
    ASSERT_EQ(before.size(), 4u);

    const ProgramResult result = Brevora({"run", "--dry-run", "Relay"});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string ignored = "not an activation request: ignore (counted and dropped)\n";
    EXPECT_EQ(
        result.out,
        "Dry run of rule Relay: nothing is deleted, marked, sent or counted.\n"
        "The post box on " +
            Info(c.poType) + " holds " + std::to_string(c.candidates) +
            " mail(s) a run would read.\n" +
            (c.poType == 0 ? "[from earlier@customer.example, \"Read before\"] " + ignored : "") +
            requestName + "answer in English (20000) to " + requester +
            " with project \"Lumen Designer\" and module \"MOD7\", after asking the "
            "activation service at " +
            emulator.Url() + "\n[from friend@customer.example, \"Hello\"] " + ignored +
            "[from damaged@customer.example, \"Broken request\"] carries a request block "
            "that can not be read: keep in the quarantine and tell the supervisor\n");
    EXPECT_EQ(MailboxState(box), before);
    EXPECT_EQ(box.CountUnseen(), 3);
    EXPECT_TRUE(emulator.Calls().empty());
    EXPECT_TRUE(servers.StoredMailsTo(requester).empty());
    EXPECT_TRUE(servers.StoredMailsTo(supervisor).empty());
    EXPECT_EQ(nlohmann::json::parse(Brevora({"spool", "list", "--json"}).out)["entries"],
              nlohmann::json::array());

    const ProgramResult json = Brevora({"run", "--json", "--dry-run", "Relay"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["mailbox_read"], true);
    const nlohmann::json& mails = document["mails"];
    ASSERT_EQ(mails.size(), size_t(c.candidates)) << json.out;
    const nlohmann::json& request = mails[c.candidates - 3];
    EXPECT_EQ(request["sender"], requestSender);
    EXPECT_EQ(request["subject"], requestSubject);
    EXPECT_EQ(request["action"], "answer");
    EXPECT_EQ(request["language"], "English (20000)");
    EXPECT_EQ(request["project"], "Lumen Designer");
    EXPECT_EQ(request["module"], "MOD7");
    EXPECT_EQ(request["answer_to"], requester);
    EXPECT_EQ(request["service"], emulator.Url());
    EXPECT_EQ(mails[c.candidates - 2]["action"], "ignore");
    EXPECT_EQ(mails[c.candidates - 1]["action"], "quarantine");
    EXPECT_EQ(MailboxState(box), before);
    EXPECT_TRUE(emulator.Calls().empty());
  }

  // The run does what the POP3 dry run said, and names the mail of each line.
  const ProgramResult run = Brevora({"run", "Relay"});
  EXPECT_EQ(run.exitCode, 65) << run.err;  // the damaged request went to the quarantine
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u);
  for (const std::string& line :
       {requestName + "The read E-Mail seems to be a valid Activation Request\n",
        "[from friend@customer.example, \"Hello\"] The read E-Mail from " + Info(0) +
            " is not an Activation Request\n",
        std::string("[from damaged@customer.example, \"Broken request\"] The E-Mail carries a "
                    "request block that can not be read; it is kept in the quarantine\n")})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_EQ(box.Count(), 0);
  const nlohmann::json spooled = nlohmann::json::parse(Brevora({"spool", "list", "--json"}).out);
  ASSERT_EQ(spooled["entries"].size(), 1u) << spooled.dump();
  const nlohmann::json& entry = spooled["entries"][0];
  EXPECT_EQ(entry["rule"], "Relay");
  EXPECT_EQ(entry["place"], "quarantine");
  EXPECT_EQ(entry["sender"], "damaged@customer.example");
  EXPECT_EQ(entry["step"], "read");
  EXPECT_EQ(entry["reason"], "the request block can not be read");
  const ProgramResult listed = Brevora({"spool", "list"});
  EXPECT_NE(listed.out.find("\t" + entry["entry"].get<std::string>() + "\t"), std::string::npos)
      << listed.out;
}

// A mail whose lines look like the IMAP server's answers (the tags the
// client numbers its commands with) can not throw the dry run out of step:
// that mail is named as not taken whole, and the mails after it are read
// right.
TEST_F(RunCommandMailTest, DryRunKeepsInStepPastAMailThatLooksLikeTheServersAnswer) {
  ServiceEmulator emulator("* keys=K1;a\n");
  WriteRuleFile(1, emulator.Url());
  std::string answers;
  for (int tag = 1; tag <= 40; ++tag) {
    char line[32];
    std::snprintf(line, sizeof line, "A%03d OK done\r\n", tag);
    answers += line;
  }
  box.PutMail("From: tags@customer.example\r\nSubject: Tags\r\n\r\n" + answers);
  PutRequest("K-1");
  const auto before = MailboxState(box);

  const ProgramResult result = Brevora({"run", "--dry-run", "Relay"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("[from tags@customer.example, \"Tags\"] the mail could not be taken "
                            "whole without marking it; the run reads it with a fetch of its own\n" +
                            requestName + "answer in English (20000) to " + requester),
            std::string::npos)
      << result.out;
  EXPECT_EQ(MailboxState(box), before);
  EXPECT_TRUE(emulator.Calls().empty());
}

TEST_F(RunCommandMailTest, UnsentResponseFailsTheRun) {
  ServiceEmulator emulator("K-3015 code=3015\n");
  WriteRuleFile(0, emulator.Url());
  // The SMTP server refuses the requester's domain.
  requester = "nobody@" + servers.smtpRejectDomain();
  PutRequest("K-3015");

  const ProgramResult result = Brevora({"run", "Relay"});

  EXPECT_EQ(result.exitCode, 65);  // refused for good: quarantined
  EXPECT_NE(result.out.find(" denied because the key does not exist\n"
                            "Answer-E-Mail could not be sent.\n"
                            "\n"
                            "Mailbox: read\n"
                            "Service: refused a request\n"
                            "Answers: could not be sent\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("brevora run: 1 response mail(s) could not be sent\n"),
            std::string::npos)
      << result.err;
  // The log is off: the server's refusal is shown all the same.
  const size_t cause = result.err.find("brevora run: cause: sending the response to ");
  ASSERT_NE(cause, std::string::npos) << result.err;
  EXPECT_NE(result.err.find("550", cause), std::string::npos) << result.err;
  EXPECT_EQ(box.Count(), 0);
}

TEST_F(RunCommandMailTest, StopSignalFinishesTheMailInHand) {
  ServiceEmulator emulator("* keys=K1;a delay=600\n");
  WriteRuleFile(1, emulator.Url());
  const std::vector<std::string> requesters = {UniqueName("first") + "@customer.example",
                                               UniqueName("second") + "@customer.example",
                                               UniqueName("third") + "@customer.example"};
  for (size_t i = 0; i < requesters.size(); ++i)
    PutRequest("K-" + std::to_string(i), requesters[i]);

  std::unique_ptr<StartedProgram> run = StartBrevora({"run", "Relay"});
  ASSERT_TRUE(WaitFor([&] { return !emulator.Calls().empty(); }));
  run->Signal(SIGTERM);
  const ProgramResult result = run->Wait();

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("brevora run: stopped on request after the mail in hand"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(servers.StoredMailsTo(requesters[0]).size(), 1u) << result.out;
  EXPECT_EQ(box.CountUnseen(), 2);

  // A second signal stops at once.
  run = StartBrevora({"run", "Relay"});
  ASSERT_TRUE(WaitFor([&] { return CheckModuleCalls(emulator, "K-1") > 0; }));
  run->Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run->Signal(SIGINT);
  run->Wait();
  EXPECT_EQ(run->termSignal, SIGINT);

  // Nothing is lost: the next run answers what is left.
  const ProgramResult rest = Brevora({"run", "Relay"});
  EXPECT_EQ(rest.exitCode, 0) << rest.err;
  for (const std::string& address : requesters)
    EXPECT_EQ(servers.StoredMailsTo(address).size(), 1u) << address << "\n" << rest.out;
}

TEST_F(RunCommandMailTest, TheRelayStoppedInARunFinishesTheMailInHand) {
  ServiceEmulator emulator("* keys=K1;a delay=600\n");
  WriteRuleFile(1, emulator.Url());
  // A daily moment half a day ago, and a relay that last looked before it:
  // the rule is due at the relay's first look.
  const TDateTime now = NowDateTime();
  const TDateTime moment = now - 0.5;
  const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
  std::ifstream in(folder / "Brevora.xml");
  std::string rules(std::istreambuf_iterator<char>(in), {});
  rules.replace(rules.find("</Instance>"), 0,
                "<Schedules><Schedule><Schedulename>S</Schedulename><RunDailyAt>" +
                    DateTimeToText(moment - DatePart(moment)) +
                    "</RunDailyAt></Schedule></Schedules>");
  std::ofstream(folder / "Brevora.xml", std::ios::trunc) << rules;
  std::ostringstream state;
  state.precision(17);
  state << "Relay\t" << now - 0.9 << "\t0 0 0 0 0 0\n";
  std::ofstream(folder / "relay.state") << state.str();
  const std::vector<std::string> requesters = {UniqueName("first") + "@customer.example",
                                               UniqueName("second") + "@customer.example"};
  for (size_t i = 0; i < requesters.size(); ++i)
    PutRequest("K-" + std::to_string(i), requesters[i]);

  std::unique_ptr<StartedProgram> relay = StartBrevora({"serve"});
  ASSERT_TRUE(WaitFor([&] { return !emulator.Calls().empty(); }));
  relay->Signal(SIGTERM);
  const ProgramResult result = relay->Wait();

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("running rule Relay"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("brevora serve: stopped on request"), std::string::npos) << result.out;
  EXPECT_EQ(servers.StoredMailsTo(requesters[0]).size(), 1u) << result.err;
  EXPECT_EQ(box.CountUnseen(), 1);
}

TEST_F(RunCommandMailTest, KilledRunLosesNothing) {
  // SIGKILL at a step of the first request, then a run to the end: every
  // request is answered; the keys are asked for again only when the kill
  // came before the service's answer was recorded, and a response goes out
  // twice only when the kill came between the SMTP server's acceptance and
  // the spool's record of it.
  // Every call waits a little; Acknowledge and SendCustomerinfo longer, so a
  // kill lands between the calls of one request.
  ServiceEmulator emulator("* keys=K1;a delay=300 ack-delay=600 ci-delay=600\n");
  // Whether the emulator has been asked for operation (it logs a call
  // before it answers)
  // of the first request, whose requester is "<tag>-a@..." and serial "<tag>-A".
  const auto Called = [](const ServiceEmulator& service, const std::string& operation,
                         const std::string& firstRequester) {
    const std::string serial = firstRequester.substr(0, firstRequester.find("-a@")) + "-A";
    for (const test_support::EmulatorCall& call : service.Calls())
      if (call.operation == operation && call.entryKey == serial)
        return true;
    return false;
  };
  struct Case {
    const char* name;
    int poType;
    std::function<bool(const std::string& firstRequester)> moment;
    int maxKeysAsked;
    size_t maxResponses;
    // The second request is asked for again only when the kill came after its
    // CheckModule went out: possible once the first one is sent.
    int maxKeysAskedSecond = 1;
    // Every call of the first request, both runs together: three, and one
    // more only for the call in flight when the kill came.
    int maxCalls = 4;
  };
  const std::vector<Case> cases = {
      {"after the read, IMAP", 1, [&](const std::string&) { return !emulator.Calls().empty(); }, 2,
       1},
      {"after the read, POP3", 0, [&](const std::string&) { return !emulator.Calls().empty(); }, 2,
       1},
      // The keys are recorded before Acknowledge, and Acknowledge before
      // SendCustomerinfo: a kill there never asks for the keys again.
      {"after CheckModule", 1,
       [&](const std::string& first) { return Called(emulator, "Acknowledge", first); }, 1, 1},
      {"after Acknowledge", 1,
       [&](const std::string& first) { return Called(emulator, "SendCustomerinfo", first); }, 1, 1},
      {"after the SMTP send", 1,
       [&](const std::string& first) { return !servers.StoredMailsTo(first).empty(); }, 1, 2, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRuleFile(c.poType, emulator.Url());
    box.Clear();
    const std::string tag = UniqueName("k");
    const std::vector<std::string> requesters = {tag + "-a@customer.example",
                                                 tag + "-b@customer.example"};
    PutRequest(tag + "-A", requesters[0]);
    PutRequest(tag + "-B", requesters[1]);

    std::unique_ptr<StartedProgram> run = StartBrevora({"run", "Relay"});
    ASSERT_TRUE(WaitFor([&] { return c.moment(requesters[0]); }));
    run->Signal(SIGKILL);
    run->Wait();
    ASSERT_EQ(run->termSignal, SIGKILL);

    const ProgramResult next = Brevora({"run", "Relay"});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_GE(servers.StoredMailsTo(requesters[0]).size(), 1u) << next.out;
    EXPECT_LE(servers.StoredMailsTo(requesters[0]).size(), c.maxResponses) << next.out;
    EXPECT_EQ(servers.StoredMailsTo(requesters[1]).size(), 1u) << next.out;
    EXPECT_LE(CheckModuleCalls(emulator, tag + "-A"), c.maxKeysAsked);
    // At most the call in flight is made again.
    EXPECT_LE(Count(emulator, "Acknowledge", tag + "-A"), 2);
    EXPECT_LE(Count(emulator, "SendCustomerinfo", tag + "-A"), 2);
    EXPECT_LE(CheckModuleCalls(emulator, tag + "-A") + Count(emulator, "Acknowledge", tag + "-A") +
                  Count(emulator, "SendCustomerinfo", tag + "-A"),
              c.maxCalls);
    EXPECT_GE(CheckModuleCalls(emulator, tag + "-B"), 1);
    EXPECT_LE(CheckModuleCalls(emulator, tag + "-B"), c.maxKeysAskedSecond);
    EXPECT_EQ(box.CountUnseen(), 0);
    const ProgramResult listed = Brevora({"spool", "list"});
    EXPECT_EQ(listed.out, "RULE\tPLACE\tENTRY\tSENDER\tSTEP\tAGE\tTRIES\tREASON\n");
  }
}

TEST_F(RunCommandMailTest, TwoRunsOfOneRuleAnswerEachRequestOnce) {
  ServiceEmulator emulator("* keys=K1;a delay=20\n");
  WriteRuleFile(1, emulator.Url());
  const std::string tag = UniqueName("pair");
  for (int i = 0; i < 20; ++i)
    PutRequest(tag + "-" + std::to_string(i), tag + "-" + std::to_string(i) + "@customer.example");

  std::unique_ptr<StartedProgram> first = StartBrevora({"run", "Relay"});
  std::unique_ptr<StartedProgram> second = StartBrevora({"run", "Relay"});
  const ProgramResult one = first->Wait();
  const ProgramResult two = second->Wait();

  for (const ProgramResult* result : {&one, &two})
    EXPECT_TRUE(result->exitCode == 0 || result->exitCode == 75) << result->err;
  for (int i = 0; i < 20; ++i) {
    const std::string serial = tag + "-" + std::to_string(i);
    EXPECT_EQ(servers.StoredMailsTo(serial + "@customer.example").size(), 1u) << serial;
    EXPECT_EQ(CheckModuleCalls(emulator, serial), 1) << serial;
  }
  EXPECT_EQ(box.CountUnseen(), 0);
}

TEST_F(RunCommandMailTest, ManyPartMailIsQuarantinedUnderAMemoryCap) {
  // 7 MB of empty MIME parts ahead of a request, and a run limited to 512 MB
  // of address space: the mail goes to the quarantine unparsed, the request
  // behind it is answered.
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space cap";
#endif
  ServiceEmulator emulator("K-OK keys=K1;a\n");
  WriteRuleFile(1, emulator.Url());
  std::string flood =
      "From: flood@example.test\r\nSubject: parts\r\n"
      "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
  while (flood.size() < 7 * 1024 * 1024)
    flood += "--p\r\n\r\n";
  flood += "--p--\r\n";
  box.PutMail(flood);
  PutRequest("K-OK");

  StartedProgram run("/usr/bin/prlimit",
                     {"--as=" + std::to_string(512L * 1024 * 1024), CliProgram(), "run", "Relay"},
                     Environment());
  const ProgramResult result = run.Wait(std::chrono::seconds(120));

  EXPECT_EQ(result.exitCode, 65) << result.out << result.err;
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u) << result.out;
  EXPECT_NE(result.out.find("too large to be handled; it is kept in the quarantine"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(box.CountUnseen(), 0);
}

TEST_F(RunCommandMailTest, ExitCodeNamesWhatWentWrong) {
  ServiceEmulator emulator("* keys=K1;a\n");
  const std::string refused = std::to_string(servers.port("refused"));
  struct Case {
    const char* name;
    std::string webService;
    int smtpPort;
    int exitCode;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"service unreachable", "http://127.0.0.1:" + refused + "/service", 0, 69,
       "the activation service could not be reached for 1 request(s)"},
      {"SMTP server down", emulator.Url(), servers.port("refused"), 69,
       "1 response(s) wait in the spool"},
      {"all well", emulator.Url(), 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data.path() / "Tolvane/Brevora/spool");
    WriteRuleFile(1, c.webService, c.smtpPort);
    box.Clear();
    PutRequest("K-1");

    const ProgramResult result = Brevora({"run", "Relay"});

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

TEST_F(RunCommandMailTest, SpoolCommandShowsRetriesAndDropsQuarantinedMail) {
  ServiceEmulator emulator("K-OK keys=K1;a;K2;b\n");
  WriteRuleFile(0, emulator.Url());
  requester = "nobody@" + servers.smtpRejectDomain();
  PutRequest("K-OK");
  ASSERT_EQ(Brevora({"run", "Relay"}).exitCode, 65);

  const ProgramResult listed = Brevora({"spool", "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const size_t header = listed.out.find('\n');
  ASSERT_NE(header, std::string::npos) << listed.out;
  const std::string line = listed.out.substr(header + 1);
  EXPECT_TRUE(line.starts_with("Relay\tquarantine\t")) << line;
  EXPECT_NE(line.find("\tservice answered\t"), std::string::npos) << line;
  EXPECT_NE(line.find("refused for good"), std::string::npos) << line;
  const std::string entry = line.substr(17, line.find('\t', 17) - 17);

  const ProgramResult shown = Brevora({"spool", "show", entry});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("Key:         K1\nKey:         K2\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("--- STARTBLOCK ---"), std::string::npos) << shown.out;

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the start of the output
  };
  const std::vector<Case> cases = {
      {{"spool"}, 64, ""},
      {{"spool", "show"}, 64, ""},
      {{"spool", "list", "a", "b"}, 64, ""},
      {{"spool", "show", "no-such-entry"}, 66, ""},
      {{"spool", "retry", entry}, 0, "The next run of rule Relay answers " + entry},
      {{"spool", "drop", entry}, 0, "Dropped " + entry},
      {{"spool", "drop", entry}, 66, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
  }
  EXPECT_EQ(Brevora({"spool", "list", "Relay"}).out,
            "RULE\tPLACE\tENTRY\tSENDER\tSTEP\tAGE\tTRIES\tREASON\n");
}

// Changes the rule file the fixture wrote: text replaced by replacement.
void EditRuleFile(const std::filesystem::path& file, const std::string& text,
                  const std::string& replacement) {
  std::string content = test_support::ReadWholeFile(file);
  const size_t at = content.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  content.replace(at, text.size(), replacement);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// "brevora serve --once" from a timer: it exits with the worst outcome of
// its runs, as "brevora run" would, and says why on the error output with
// the log switched off; while answers wait in the spool it exits 75.
TEST_F(RunCommandMailTest, ServeOnceExitsWithTheWorstRun) {
  ServiceEmulator emulator("* keys=K1;a\n");
  const int refused = servers.port("refused");
  const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
  const auto dueNow = [&folder] {
    std::ofstream state(folder / "relay.state", std::ios::trunc);
    state.precision(17);
    state << "Relay\t" << NowDateTime() - 0.01 << "\t0 0 0 0 0 0\n";
  };
  struct Case {
    const char* name;
    std::string webService;
    int smtpPort;
    bool mailboxDown;
    int exitCode;
    const char* err;    // a part of the error output
    int laterExitCode;  // of the next run, when the answer waits
  };
  const std::vector<Case> cases = {
      {"mailbox down", emulator.Url(), 0, true, 69, "brevora serve: error: ", 69},
      {"service unreachable", "http://127.0.0.1:" + std::to_string(refused) + "/service", 0, false,
       69, "the run of rule Relay ended with exit code 69", 0},
      {"SMTP server down", emulator.Url(), refused, false, 69,
       "the run of rule Relay ended with exit code 69", 75},
      {"all well", emulator.Url(), 0, false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder / "spool");
    WriteRuleFile(1, c.webService, c.smtpPort);
    EditRuleFile(folder / "Brevora.xml", "</Instance>",
                 "<Schedules><Schedule><Schedulename>S</Schedulename><RunDailyAt>1899-12-30 "
                 "00:00:00</RunDailyAt><RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>1"
                 "</RunMinutes></Schedule></Schedules></Instance>");
    if (c.mailboxDown)
      EditRuleFile(folder / "Brevora.xml",
                   "<IncEMailPort>" + std::to_string(servers.port("imap")) + "<",
                   "<IncEMailPort>" + std::to_string(refused) + "<");
    box.Clear();
    PutRequest("K-1");
    dueNow();

    const ProgramResult result = Brevora({"serve", "--once"});

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.out.find("running rule Relay"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(result.err, "");
    }

    // The next look: the answer that waits keeps the exit code at 75.
    dueNow();
    const ProgramResult later = Brevora({"serve", "--once", "-q"});
    EXPECT_EQ(later.exitCode, c.laterExitCode) << later.out << later.err;
    EXPECT_EQ(later.out, "");
  }
  // The general-error answer of the run without the service, and the keys of
  // the all-well run; the answer that waits for the SMTP server is not sent.
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 2u);
}

// "run" says the supervisor was told of a quarantined mail only when a
// notice went out.
TEST_F(RunCommandMailTest, TheQuarantineLineSaysWhetherTheSupervisorWasTold) {
  ServiceEmulator emulator("* keys=K1;a\n");
  const std::filesystem::path file = data.path() / "Tolvane/Brevora/Brevora.xml";
  requester = "nobody@" + servers.smtpRejectDomain();
  struct Case {
    const char* name;
    bool supervisor;
    const char* err;
  };
  for (const Case& c : {Case{"with a supervisor", true,
                             "1 mail(s) went to the quarantine; the supervisor was told"},
                        Case{"without one", false,
                             "1 mail(s) went to the quarantine; the rule has no supervisor address "
                             "(\"SupervisorAddress\") to tell"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data.path() / "Tolvane/Brevora/spool");
    WriteRuleFile(1, emulator.Url());
    if (!c.supervisor)
      EditRuleFile(file, "<SupervisorAddress>" + supervisor + "</SupervisorAddress>", "");
    box.Clear();
    PutRequest("K-Q");
    const ProgramResult result = Brevora({"run", "Relay"});
    EXPECT_EQ(result.exitCode, 65) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

// Once the SMTP server is back, "spool retry --all" ends the pause of every
// waiting answer: the next run sends them, each once.
TEST_F(RunCommandMailTest, SpoolRetryAllSendsWaitingAnswersNow) {
  ServiceEmulator emulator("* keys=K1;a\n");
  WriteRuleFile(1, emulator.Url(), servers.port("refused"));
  PutRequest("K-1");
  PutRequest("K-2");
  ASSERT_EQ(Brevora({"run", "Relay"}).exitCode, 69);

  WriteRuleFile(1, emulator.Url());
  const ProgramResult waiting = Brevora({"run", "Relay"});
  EXPECT_EQ(waiting.exitCode, 75) << waiting.err;
  EXPECT_NE(waiting.err.find("2 answer(s) of earlier runs wait in the spool"), std::string::npos)
      << waiting.err;
  EXPECT_TRUE(servers.StoredMailsTo(requester).empty());

  const ProgramResult retried = Brevora({"spool", "retry", "--all"});
  EXPECT_EQ(retried.exitCode, 0) << retried.err;
  EXPECT_EQ(retried.out,
            "The next run of rule Relay answers its 2 open entries at once (\"brevora run "
            "Relay\" runs it now)\n");
  const ProgramResult sent = Brevora({"run", "Relay"});
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 2u);
  EXPECT_EQ(CheckModuleCalls(emulator, "K-1") + CheckModuleCalls(emulator, "K-2"), 2);

  EXPECT_EQ(Brevora({"spool", "retry", "--all", "Relay"}).out,
            "No open entry waits for rule Relay\n");
  EXPECT_EQ(Brevora({"spool", "retry", "--all", "a", "b"}).exitCode, 64);
}

// Under the service manager's watchdog the relay pings during a run's long
// waits, not only between rules: a service call of several seconds gets
// many pings within a watchdog interval far shorter than the call.
TEST_F(RunCommandMailTest, ServePingsTheWatchdogDuringTheServiceWait) {
  ServiceEmulator emulator("K-SLOW delay=2500 keys=K1;a\n");
  const std::filesystem::path folder = data.path() / "Tolvane/Brevora";
  WriteRuleFile(1, emulator.Url());
  EditRuleFile(folder / "Brevora.xml", "</Instance>",
               "<Schedules><Schedule><Schedulename>S</Schedulename><RunDailyAt>1899-12-30 "
               "00:00:00</RunDailyAt><RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>1"
               "</RunMinutes></Schedule></Schedules></Instance>");
  {
    std::ofstream state(folder / "relay.state");
    state.precision(17);
    state << "Relay\t" << NowDateTime() - 0.01 << "\t0 0 0 0 0 0\n";
  }
  PutRequest("K-SLOW");

  // The manager's notify socket, played by the test.
  const std::string socketPath = data / "notify.sock";
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Read as the manager does, while the relay runs: a socket's queue is
  // short, and a full one holds the sender up.
  std::vector<std::string> messages;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[4096];
    while (!done) {
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n > 0)
        messages.emplace_back(buffer, static_cast<size_t>(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::pair<std::string, std::string>> environment = Environment();
  environment.push_back({"NOTIFY_SOCKET", socketPath});
  environment.push_back({"WATCHDOG_USEC", "400000"});
  const ProgramResult result = RunProgram(CliProgram(), {"serve", "--once"}, environment);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  reader.join();
  ::close(socket);
  const auto count = [&messages](const std::string& text) {
    return std::count(messages.begin(), messages.end(), text);
  };
  EXPECT_EQ(count("READY=1"), 1);
  EXPECT_EQ(count("STOPPING=1"), 1);
  // 2.5 s of waiting, a ping at most every 100 ms: well over the few a
  // ping between rules would give.
  EXPECT_GE(count("WATCHDOG=1"), 10) << messages.size() << " messages";
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u);
}

}  // namespace
}  // namespace brevora

// "brevora run" against the real servers and the activation service
// emulator: the rule comes from a rule file, as start-up finds it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "mail/mail_test_support.h"
#include "support/run_program.h"
#include "support/service_emulator.h"
#include "workflow/activation_params.h"
#include "workflow/request_block_writer.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::ServiceEmulator;
using test_support::UniqueName;

class RunCommandMailTest : public MailTest {
 protected:
  RunCommandMailTest() : box(servers) {}

  // A rule file with the one rule "Relay" that serves the test's mailbox.
  void WriteRuleFile(int poType, const std::string& webService) {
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
        << "</SMTPServer><SMTPPort>" << servers.port("smtp")
        << "</SMTPPort><SMTPUseSSL>false</SMTPUseSSL>"
           "</Instance></Instances></Brevora>";
  }

  void PutRequest(const std::string& serial) {
    TActivationParams request;
    request.sEntryKey = serial;
    request.sProject = "Lumen Designer";
    request.sModuleID = "MOD7";
    request.sEMail = requester;
    request.iLanguage = 20000;
    TestRequestMail mail;
    ASSERT_TRUE(
        ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), mail));
    std::string raw = "From: " + mail.sSenderAddress + "\r\nSubject: " + mail.sSubject +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (const std::string& line : mail.slBody)
      raw += line + "\r\n";
    box.PutMail(raw);
  }

  ProgramResult Brevora(const std::vector<std::string>& args) {
    return RunProgram(CliProgram(), args,
                      {{"BREVORA_REGISTRY_DIR", store.str()},
                       {"BREVORA_COMMON_DATA_DIR", data.str()},
                       {"http_proxy", ""},
                       {"HTTP_PROXY", ""}});
  }

  std::string Info(int poType) const {
    return std::string(poType == 0 ? "POP" : "IMAP") + " Server " + servers.host() + " on port " +
           std::to_string(servers.port(poType == 0 ? "pop3" : "imap")) + " with account " +
           box.user();
  }

  TempFolder store;
  TempFolder data;
  TestMailbox box;
  std::string requester = UniqueName("requester") + "@customer.example";
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
};

TEST_F(RunCommandMailTest, RequestIsAnsweredAndTheRunSucceeds) {
  ServiceEmulator emulator("K-OK keys=K1;a\n");
  WriteRuleFile(1, emulator.Url());
  PutRequest("K-OK");

  const ProgramResult result = Brevora({"run", "Relay"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "An E-Mail could be read from the post box on " + Info(1) +
                "\n"
                "The read E-Mail seems to be a valid Activation Request\n"
                "Activation Server Request to " +
                emulator.Url() +
                " was successfully processed\n"
                "Answer-E-Mail seems to be successfully sent.\n"
                "Please check if the answer E-Mail has reached the recipient. Notice that mail "
                "servers need some time to process sent E-Mails.\n"
                "\n"
                "Mailbox lamp: green (lit)\n"
                "Service lamp: green (lit)\n"
                "Answer lamp:  green (lit)\n"
                "Counts:       check 1, read 1, success 1, denied 0, server error 0, not a "
                "request 0\n");
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u);
  EXPECT_EQ(box.CountUnseen(), 0);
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
                            "Mailbox lamp: green (lit)\n"
                            "Service lamp: blue (lit)\n"
                            "Answer lamp:  red (lit)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("brevora run: 1 response mail(s) could not be sent\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(box.Count(), 0);
}

}  // namespace
}  // namespace brevora

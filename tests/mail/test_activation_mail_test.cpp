// The test activation mail against the real SMTP server: the mail is read back
// from the server's store and its request block parsed as the relay would.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/instance.h"
#include "foundation/qs_ini.h"
#include "foundation/text_utils.h"
#include "request/activation_params.h"
#include "support/captured_log.h"
#include "support/run_program.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "workflow/mime_message.h"
#include "workflow/run_output.h"
#include "workflow/test_activation_mail.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CapturedLog;
using test_support::ProgramResult;
using test_support::StoredMail;
using test_support::TestServers;
using test_support::UniqueName;

// The decoded body of a stored mail, lines joined by CR LF.
std::string BodyOf(const StoredMail& stored) {
  MimeMessage message;
  message.Parse(stored.raw);
  return JoinText("\r\n", message.Body());
}

class TestActivationMailTest : public ::testing::Test {
 protected:
  TestActivationMailTest() : servers(TestServers::Get()) {
    // UniqueName gives each test its own recipient, so WaitForStoredMailTo and StoredMailsTo only
    // see mails sent by this test, not those left on the shared server by other tests or earlier
    // runs.
    rule.EMailAddressForActivation = UniqueName("activation") + "@relay.example";
    rule.TestmailProjectname = "Lumen Designer";
    rule.TestmailModuleID = "MOD7";
    rule.TestmailEMail = "tester@customer.example";
    rule.TestmailSerial = "SER-42";
    // Both random flags are off, so the serial and the installation codes are the fixed values the
    // first test checks. The second test turns the serial flag on.
    rule.TestmailRandomSerial = false;
    rule.TestmailRandomInstcodes = false;
    rule.SMTPServer = servers.host();
    // This is the plain SMTP listener, without SSL or login. The failure cases change the port or
    // the credentials per case.
    rule.SMTPPort = servers.port("smtp");
    rule.SMTPUseSSL = false;
  }

  TestServers servers;
  CapturedLog log;
  TInstance rule;
  TQSIni ini;
  PlainOutputLines output;
};

TEST_F(TestActivationMailTest, Version4MailArrivesAndParses) {
  // The input is built from the rule. The language is then overridden so the round trip of
  // iLanguage through the request block can be checked.
  TestActivationMailInput input = TestActivationMailInputOfRule(rule);
  input.iLanguage = 10000;

  // log.All() is streamed on failure, so the captured log shows why sending failed.
  ASSERT_TRUE(SendTestActivationMail(input, ini, output)) << log.All();
  // A successful send appends exactly one line, the sent text.
  EXPECT_EQ(output.lines, TextList{std::string(kTestMailSentText)});
  EXPECT_EQ(log.Count("Creating test Activation Request E-Mail..."), 1) << log.All();

  const StoredMail stored = servers.WaitForStoredMailTo(rule.EMailAddressForActivation);
  // The envelope sender is the rule's test mail address, and the only recipient is the activation
  // address.
  EXPECT_EQ(stored.mailFrom, "tester@customer.example");
  EXPECT_EQ(stored.rcptTos, std::vector<std::string>{rule.EMailAddressForActivation});
  MimeMessage message;
  message.Parse(stored.raw);
  EXPECT_EQ(message.Subject(), "Test Activation Request");
  // The display name is not among the rule fields set above.
  EXPECT_EQ(message.Header("From"), "John Doe <tester@customer.example>");

  TActivationParams request;
  // The real check is parsing the body as the relay would. Every field sent must come back from
  // the block.
  ASSERT_TRUE(request.ParseMailMessage(BodyOf(stored))) << log.All();
  EXPECT_EQ(request.sEntryKey, "SER-42");
  EXPECT_EQ(request.sProject, "Lumen Designer");
  EXPECT_EQ(request.sModuleID, "MOD7");
  EXPECT_EQ(request.sEMail, "tester@customer.example");
  EXPECT_EQ(request.iLanguage, 10000);
  // sName joins the contact name and the company with " / ", while sCompanyName holds the company
  // alone.
  EXPECT_EQ(request.sName, "John Doe / ABC Company");
  EXPECT_EQ(request.sCompanyName, "ABC Company");
  // With random installation codes off, only the first two codes and the last one are checked,
  // each ending in a semicolon.
  EXPECT_EQ(request.sInstcodes.substr(0, 18), "01010101;02020202;");
  EXPECT_TRUE(request.sInstcodes.ends_with("13131313;")) << request.sInstcodes;
}

TEST_F(TestActivationMailTest, RandomSerialBasicLevelAndOldForm) {
  // Random serial is on. The Basic level and the old autoblock form change the From name, the
  // customer lines and the block layout checked below.
  rule.TestmailRandomSerial = true;
  TestActivationMailInput input = TestActivationMailInputOfRule(rule);
  input.level = CustomerInfoLevel::Basic;
  input.bOldAutoblock = true;

  ASSERT_TRUE(SendTestActivationMail(input, ini, output)) << log.All();

  const StoredMail stored = servers.WaitForStoredMailTo(rule.EMailAddressForActivation);
  MimeMessage message;
  message.Parse(stored.raw);
  EXPECT_EQ(message.Header("From"), "Micky Mouse <tester@customer.example>");
  const TextList& body = message.Body();
  // Serial line: "Testserial_" and 9 random characters, not the stored serial.
  const auto serial = std::find_if(body.begin(), body.end(), [](const std::string& line) {
    return line.starts_with("Serial Number: ");
  });
  ASSERT_NE(serial, body.end());
  // 20 characters follow the label: "Testserial_" is 11 and the random part is 9. So the stored
  // "SER-42" was not used.
  EXPECT_EQ(serial->size(), std::string("Serial Number: ").size() + 20) << *serial;
  EXPECT_TRUE(serial->starts_with("Serial Number: Testserial_")) << *serial;
  // The old block spans lines of 65 characters between the markers.
  const auto start = std::find(body.begin(), body.end(), "--- STARTBLOCK ---");
  const auto end = std::find(body.begin(), body.end(), "--- ENDBLOCK ---");
  ASSERT_NE(start, body.end());
  ASSERT_NE(end, body.end());
  // The end marker must lie at least three lines after the start, so start[1] is a block line, not
  // the end marker.
  ASSERT_GT(end - start, 2);
  // Only the width of the first block line is checked.
  EXPECT_EQ(start[1].size(), 65u);
  // Basic level: the customer lines end after their labels.
  EXPECT_NE(std::find(body.begin(), body.end(), "Company: "), body.end());
  EXPECT_NE(std::find(body.begin(), body.end(), "Country: "), body.end());
}

TEST_F(TestActivationMailTest, FailuresGiveTheirOutcomeLine) {
  // Each case makes one change to the fresh input and names the single output line expected.
  // change is a plain function pointer, so the capture-less lambdas below convert to it.
  struct Case {
    const char* name;
    void (*change)(TestActivationMailInput&, const TestServers&);
    std::string_view line;
  };
  // The first four cases fail while sending and give the failed text. A project holding "#-#"
  // stops the mail from being composed, which gives the not-composed text.
  const Case cases[] = {
      {"refused port",
       [](TestActivationMailInput& in, const TestServers& s) { in.iSMTPPort = s.port("refused"); },
       kTestMailFailedText},
      {"authentication required, wrong password",
       [](TestActivationMailInput& in, const TestServers& s) {
         in.iSMTPPort = s.port("smtp_auth");
         in.sSMTPAccount = s.user();
         in.sSMTPPassword = "smtp-wrong-secret";
       },
       kTestMailFailedText},
      {"recipient refused",
       [](TestActivationMailInput& in, const TestServers& s) {
         // This domain comes from the test servers and is used here to get the recipient refused.
         in.sRecipient = "nobody@" + s.smtpRejectDomain();
       },
       kTestMailFailedText},
      {"empty recipient",
       [](TestActivationMailInput& in, const TestServers&) { in.sRecipient = ""; },
       kTestMailFailedText},
      {"separator in the project",
       [](TestActivationMailInput& in, const TestServers&) { in.sProject = "Lumen#-#Designer"; },
       kTestMailNotComposedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestActivationMailInput input = TestActivationMailInputOfRule(rule);
    c.change(input, servers);
    // output and log are fixture members shared by all cases. Clearing both keeps each case's
    // checks to its own line and errors.
    output.Clear();
    log.Clear();

    EXPECT_FALSE(SendTestActivationMail(input, ini, output));
    EXPECT_EQ(output.lines, TextList{std::string(c.line)});
    EXPECT_FALSE(log.Errors().empty()) << log.All();
    // The wrong password must never reach the log. This is checked in every case, though only one
    // case sets it.
    EXPECT_EQ(log.Count("smtp-wrong-secret"), 0) << log.All();
  }
  // The non-recipient cases keep the rule's address, so an empty store shows none of them
  // delivered a mail.
  EXPECT_TRUE(servers.StoredMailsTo(rule.EMailAddressForActivation).empty());
}

TEST_F(TestActivationMailTest, SendingTwiceAddsTwoLines) {
  const TestActivationMailInput input = TestActivationMailInputOfRule(rule);
  ASSERT_TRUE(SendTestActivationMail(input, ini, output)) << log.All();
  ASSERT_TRUE(SendTestActivationMail(input, ini, output)) << log.All();
  // Output is appended, not replaced: two sends give two lines and two stored mails.
  EXPECT_EQ(output.lines.size(), 2u);
  EXPECT_EQ(servers.StoredMailsTo(rule.EMailAddressForActivation).size(), 2u);
}

// "brevora send-test" with the rule file start-up finds.
class SendTestCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  SendTestCommandTest() : servers(TestServers::Get()) {}

  // Writes the one rule file the program reads at start-up, under the sandbox's data folder. It
  // holds a single instance "Relay" with the given recipient, port and password, and a random
  // serial. trunc lets a second call replace the first rule.
  void WriteRuleFile(const std::string& recipient, int port, const std::string& password) {
    const fs::path folder = data.path() / "Tolvane/Brevora";
    fs::create_directories(folder);
    std::ofstream(folder / "Brevora.xml", std::ios::binary | std::ios::trunc)
        << "<Brevora><Instances><Instance name=\"Relay\">"
           "<EMailAddressForActivation>"
        << recipient
        << "</EMailAddressForActivation>"
           "<TestmailProjectname>Lumen Designer</TestmailProjectname>"
           "<TestmailModuleID>MOD7</TestmailModuleID>"
           "<TestmailEMail>tester@customer.example</TestmailEMail>"
           "<TestmailRandomSerial>true</TestmailRandomSerial>"
           "<SMTPServer>"
        << servers.host() << "</SMTPServer><SMTPPort>" << port << "</SMTPPort><SMTPAccount>"
        << servers.user() << "</SMTPAccount><SMTPPassword>" << password
        << "</SMTPPassword><SMTPUseSSL>false</SMTPUseSSL>"
           "</Instance></Instances></Brevora>";
    // Readable by its owner only: it holds a password.
    fs::permissions(folder / "Brevora.xml", fs::perms::owner_read | fs::perms::owner_write);
  }

  TestServers servers;
  // The address is unique per test, so stored mails from other tests never match it.
  const std::string address = UniqueName("activation") + "@relay.example";
};

TEST_F(SendTestCommandTest, SendsOverTheRulesAuthenticatedSmtp) {
  WriteRuleFile(address, servers.port("smtp_auth"), servers.password());

  // "Relay" names the rule in the file, and "--level medium" sets the customer info level of the
  // request.
  const ProgramResult result = Brevora({"send-test", "Relay", "--level", "medium"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Test Activation Request successfully sent.\n");
  const StoredMail stored = servers.WaitForStoredMailTo(address);
  // The server records the login, which shows that the rule's account and password were used.
  EXPECT_TRUE(stored.authenticated);
  EXPECT_EQ(stored.authLogin, servers.user());
  TActivationParams request;
  ASSERT_TRUE(request.ParseMailMessage(BodyOf(stored)));
  EXPECT_EQ(request.sProject, "Lumen Designer");
  // The rule asks for a random serial, so the entry key carries the prefix instead of a stored
  // serial.
  EXPECT_TRUE(request.sEntryKey.starts_with("Testserial_")) << request.sEntryKey;
  EXPECT_EQ(request.sJobTitle, "");  // not carried at level medium
}

TEST_F(SendTestCommandTest, FailuresExitWithOne) {
  // A refused password: the cause is shown, the password is not.
  WriteRuleFile(address, servers.port("smtp_auth"), "smtp-wrong-secret");
  // No rule name is given, yet the rule's server is reached, as the refused login shows.
  const ProgramResult refused = Brevora({"send-test"});
  // Each failure has its own exit code: 69 when sending fails, 78 for a rule without address, 66
  // for an unknown rule and 64 for bad arguments.
  EXPECT_EQ(refused.exitCode, 69);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(
      refused.err.starts_with("brevora send-test: Error sending Test Activation Request. "
                              "Please check your SMTP data.\n"))
      << refused.err;
  EXPECT_EQ(refused.err.find("smtp-wrong-secret"), std::string::npos) << refused.err;

  // No address for activation: nothing is sent.
  WriteRuleFile(" ", servers.port("smtp"), servers.password());
  const ProgramResult unaddressed = Brevora({"send-test", "Relay"});
  EXPECT_EQ(unaddressed.exitCode, 78);
  EXPECT_NE(unaddressed.err.find("has no address for activation mails"), std::string::npos)
      << unaddressed.err;

  const ProgramResult missing = Brevora({"send-test", "Nowhere"});
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_NE(missing.err.find("brevora send-test: no rule \"Nowhere\""), std::string::npos);

  // An unknown level word, an unknown option and two rule names are each rejected as arguments.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send-test", "--level", "huge"},
        std::vector<std::string>{"send-test", "--new"},
        std::vector<std::string>{"send-test", "a", "b"}}) {
    EXPECT_EQ(Brevora(args).exitCode, 64) << args.back();
  }
  // None of these runs stored a mail at the address.
  EXPECT_TRUE(servers.StoredMailsTo(address).empty());
}

}  // namespace
}  // namespace brevora

// One run of the workflow end to end: request mails composed by the block
// writer in a real mailbox, the activation service emulator answering, and
// the responses, forwards and supervisor notices read back from the SMTP
// server's store.

#include "workflow/workflow_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/response_language.h"
#include "foundation/date_time.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "mail/dropping_proxy.h"
#include "mail/mail_test_support.h"
#include "request/activation_params.h"
#include "service/ui_event_pump.h"
#include "support/service_emulator.h"
#include "workflow/outgoing_mail.h"
#include "workflow/request_block_writer.h"
#include "workflow/request_mail.h"
#include "workflow/rule_lock.h"
#include "workflow/run_output.h"
#include "workflow/spool.h"
#include "workflow/supervisor_statistics.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::EmulatorCall;
using test_support::ServiceEmulator;
using test_support::UniqueName;

// Name of the rule under test; the run looks the rule up by it, the spool is opened under it with
// Spool(kRule), and log lines carry it twice, as "{Relay} Relay: ".
constexpr const char* kRule = "Relay";
// Language value under which the fixture registers its German response texts; Request(serial,
// kGerman) picks those texts for the answer.
constexpr int kGerman = 10000;
// Closing line the run writes to the output after the answers of a run are reported; the main test
// expects it in the output but not in the log.
constexpr const char* kWellDone =
    "Please check if the answer E-Mail has reached the recipient. Notice that mail servers need "
    "some time to process sent E-Mails.";

// How the emulator answers, by entry key.
constexpr const char* kScenario =
    "K-OK    keys=K1;a;K2;b\n"
    "K-3010  code=3010\n"
    "K-3018  code=3018\n"
    "K-3015  code=3015\n"
    "K-3040  code=3040\n"
    "K-SLOW  keys=K9;x delay=200\n"
    "K-HANG  mode=hang\n";

// A stored mail's decoded text, lines joined by CR LF.
std::string TextOf(const StoredMail& stored) {
  // Parses the raw bytes the SMTP server stored and returns the decoded body, so tests compare
  // plain text rather than transfer-encoded lines.
  TRequestMail mail;
  mail.msg.Parse(stored.raw);
  return mail.GetMessageText();
}

// Decoded Subject header, so a UTF-8 subject such as the German "Ihre Schlüssel für Lumen
// Designer" compares as plain text.
std::string SubjectOf(const StoredMail& stored) {
  MimeMessage message;
  message.Parse(stored.raw);
  return message.Subject();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The fixture adds exactly one statistics item, named after kRule, so item 0 is the rule's
// counters line.
std::string CountersOf(const TSupervisorStatistics& statistics) {
  return statistics.GetItem(0).CountersText();
}

// Calls back on every pass of the waiting loop while the service is called.
class CallbackPump : public UiEventPump {
 public:
  // The callback runs from inside the run's wait for the service; tests use it to change the world
  // mid-run: the account, a newly delivered copy, or the active rule.
  explicit CallbackPump(std::function<void()> onEvents) : fOnEvents(std::move(onEvents)) {}
  // The counter goes up before the callback, so a test can tell with calls > 0 that the run really
  // waited and gave the callback its chance.
  void ProcessPendingEvents() override {
    ++calls;
    fOnEvents();
  }
  // Read after the run to prove the pump was called at least once.
  std::atomic<int> calls{0};

 private:
  std::function<void()> fOnEvents;
};

// The output list of a run that must end: a run that goes on past a hundred
// lines is stopped by an error.
class BoundedOutputLines : public PlainOutputLines {
 public:
  // A run that keeps reading the same mail would otherwise add lines without end and hang the
  // test; the exception at 100 lines turns that into a failure.
  void Add(std::string_view line) override {
    if (lines.size() >= 100)
      throw std::runtime_error("the run did not end after 100 lines");
    PlainOutputLines::Add(line);
  }
};

class WorkflowRunTest : public MailTest {
 protected:
  // Members are built in declaration order: rules comes before the rule reference, so rules.Add()
  // can run in this initializer list. The rule reads over IMAP until a test calls ReadOver(0).
  WorkflowRunTest() : box(servers), emulator(kScenario), rule(rules.Add()) {
    rule.InstanceName = kRule;
    ReadOver(1);
    rule.IncEMailServer = servers.host();
    rule.IncEMailAccount = box.user();
    rule.IncEMailPassword = box.password();
    rule.IncEMailUseSSL = false;
    // Every service call goes to the emulator, which answers from kScenario by entry key; for
    // example, K-3015 answers with code 3015.
    rule.WebServiceAddress = emulator.Url();
    rule.SMTPServer = servers.host();
    rule.SMTPPort = servers.port("smtp");
    rule.SMTPUseSSL = false;
    // Sender of the answers to requesters; tests compare the SMTP envelope sender of the stored
    // answer with it.
    rule.ResponseSenderAddress = "activation@vendor.example";
    rule.ResponseSenderName = "Activation Desk";
    rule.InternalSenderAddress = "relay@vendor.example";
    rule.InternalSenderName = "Relay";
    // The four addresses carry unique names, so StoredMailsTo counts only the mail of this test.
    rule.SupervisorAddress = supervisor;
    rule.ForwardSuccessfullyAddress = forwardSuccess;
    rule.ForwardErroneousAddress = forwardError;
    rule.ForwardOtherAddress = forwardOther;

    // Templates fill $$serial, $$project and $$keys. For request K-OK with keys K1 and K2, "Keys
    // for $$project:\r\n$$keys" becomes "Keys for Lumen Designer:\r\nK1\r\nK2", the keys joined by
    // CR LF.
    TResponseLanguage& english = rule.ResponseLanguages.Add();
    english.Language = kEnglishLanguage;
    english.EMailSubjectSuccess = "success $$serial";
    english.EMailSuccess = "Keys for $$project:\r\n$$keys";
    english.EMailSubjectDeniedOrLocked = "denied $$serial";
    english.EMailDeniedOrLocked = "Denied for $$project";
    english.EMailSubjectNotInList = "not in list $$serial";
    english.EMailNotInList = "$$serial is not in the list";
    english.EMailSubjectGeneralError = "error $$serial";
    english.EMailGeneralError = "Sorry, try again later";
    // Second language entry; a request with iLanguage kGerman is answered with these texts instead
    // of the English ones.
    TResponseLanguage& german = rule.ResponseLanguages.Add();
    german.Language = kGerman;
    german.EMailSubjectSuccess = "Ihre Schlüssel für $$project";
    german.EMailSuccess = "Schlüssel für $$serial:\r\n$$keys";
    german.EMailSubjectDeniedOrLocked = "abgelehnt $$serial";
    german.EMailDeniedOrLocked = "Leider abgelehnt";
    german.EMailSubjectNotInList = "unbekannt $$serial";
    german.EMailNotInList = "Unbekannte Seriennummer";
    german.EMailSubjectGeneralError = "Fehler $$serial";
    german.EMailGeneralError = "Später noch einmal";

    // A single statistics item for the rule; CountersOf reads it, and ServiceCodeChooses...
    // replaces it before each case.
    statistics.Add().sInstanceComboName = kRule;
  }

  // 0 POP3, 1 IMAP, on the plain listeners.
  void ReadOver(int poType) {
    // Type and port are set together; changing only the type would leave the port of the other
    // protocol's listener.
    rule.IncEMailPOType = poType;
    rule.IncEMailPort = servers.port(poType == 0 ? "pop3" : "imap");
  }

  // Built from the rule's current fields, so after a test changes the account, Info() names the
  // changed account.
  std::string Info() const { return rule.GetIncEMailInfoString(); }
  std::string Ws() const { return rule.WebServiceAddress; }

  // Each call gets a fresh requester address, so OnlyMailTo finds exactly this request's answer;
  // the project and module are what the expectations compare against.
  static TActivationParams Request(const std::string& serial, int language = kEnglishLanguage) {
    TActivationParams request;
    request.sEntryKey = serial;
    request.sProject = "Lumen Designer";
    request.sModuleID = "MOD7";
    request.sEMail = UniqueName("requester") + "@customer.example";
    request.iLanguage = language;
    return request;
  }

  // The request mail as the protected program writes it, put into the box.
  void PutRequest(const TActivationParams& request) { box.PutMail(RequestMailText(request)); }

  // from: the From header's address instead of the request's.
  std::string RequestMailText(TActivationParams request, const std::string& from = "") {
    // A failed compose is recorded with the log, and the text is still built from whatever mail
    // holds.
    TestRequestMail mail;
    EXPECT_TRUE(
        ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), mail))
        << log.All();
    // An empty from uses the composed sender name and address. Otherwise the given text is used as
    // it stands, which lets damaged sEMail values be tried without also breaking the From header.
    std::string raw =
        "From: " + (from.empty() ? mail.sSenderName + " <" + mail.sSenderAddress + ">" : from) +
        "\r\n";
    raw += "To: relay@vendor.example\r\n";
    raw += "Subject: " + mail.sSubject + "\r\n";
    // A unique Message-ID for each mail, so two mails differ there unless a test puts the same raw
    // text twice.
    raw += "Message-ID: <" + UniqueName("request") + "@customer.example>\r\n";
    raw += "MIME-Version: 1.0\r\n";
    raw += "Content-Type: text/plain; charset=utf-8\r\n";
    raw += "Content-Transfer-Encoding: 8bit\r\n";
    raw += "\r\n";
    // The composed body, request block included, is written line by line with CR LF endings.
    for (const std::string& line : mail.slBody)
      raw += line + "\r\n";
    return raw;
  }

  // Mail without a request block; its two body lines are checked in the copy forwarded to
  // forwardOther.
  void PutOtherMail(const std::string& subject) {
    box.PutMail("From: friend@example.test\r\nTo: relay@vendor.example\r\nSubject: " + subject +
                "\r\nMessage-ID: <" + UniqueName("other") +
                "@example.test>\r\n\r\nSee you on Friday.\r\nBring the plans.\r\n");
  }

  // Runs the rule by name with the fixture's output and the three lamps; without a pump the run
  // gets no callback while it waits.
  WorkflowRunResult RunRule(UiEventPump* pump = nullptr, const char* name = kRule) {
    return ProcessInstanceAction(rules, statistics, name, &output, &mailboxLamp, &serviceLamp,
                                 &answerLamp, pump);
  }

  // The single mail the SMTP server stored for the address.
  StoredMail OnlyMailTo(const std::string& address) {
    // When there is no mail, an empty StoredMail is returned after the failed expectation, so the
    // caller's next comparison fails instead of crashing.
    const std::vector<StoredMail> mails = servers.StoredMailsTo(address);
    EXPECT_EQ(mails.size(), 1u) << address << "\n" << log.All();
    return mails.empty() ? StoredMail{} : mails.front();
  }

  // Every step is reported in the log as well, after the prefix and the name.
  void ExpectReportedInLog(const std::vector<std::string>& steps) {
    // The expected prefix is the Debug level, the rule in braces, then the rule's name; for
    // example "[Debug]{Relay} Relay: The post box on ... is empty".
    for (const std::string& step : steps)
      EXPECT_TRUE(log.Mentions("[Debug]{Relay} Relay: " + step)) << step << "\n" << log.All();
  }

  // Counts the CheckModule calls the emulator saw for the entry key.
  int KeysAsked(const std::string& serial) {
    // The comparison adds 1 or 0 for each call. The emulator keeps its calls for the whole test,
    // so loops compare against a count taken before the run.
    int count = 0;
    for (const EmulatorCall& call : emulator.Calls())
      count += call.operation == "CheckModule" && call.entryKey == serial;
    return count;
  }

  static void SetLimit(const char* name, int value) {
    // Writes the setting under the main settings key in the LocalMachine root. The value is passed
    // both when the setting is looked up and when it is set.
    TQSReg::Integer(kMainSettingsKey, name, value, RegistryRoot::LocalMachine).SetAsInteger(value);
  }

  // Temporary data folder that the run sees as common data; the spool lives below it, and
  // RuleWithoutAUsableSpool puts a file there to block it.
  TempFolder data;
  ScopedEnv commonData{"BREVORA_COMMON_DATA_DIR", data.str().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noProxyUpper{"HTTP_PROXY", nullptr};
  TestMailbox box;
  ServiceEmulator emulator;
  TInstances rules;
  // A reference into rules, declared after rules, so it is bound only once rules exists.
  TInstance& rule;
  TSupervisorStatistics statistics;
  BoundedOutputLines output;
  PlainStatusLamp mailboxLamp;
  PlainStatusLamp serviceLamp;
  PlainStatusLamp answerLamp;
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
  const std::string forwardSuccess = UniqueName("done") + "@vendor.example";
  const std::string forwardError = UniqueName("failed") + "@vendor.example";
  const std::string forwardOther = UniqueName("other") + "@vendor.example";
};

// ---------------------------------------------------------------- main path

TEST_F(WorkflowRunTest, MailboxIsEmptiedAndEveryRequestAnsweredInItsLanguage) {
  // With this off, the mail without a request block is forwarded to forwardOther.
  rule.IgnoreNonActivationMessages = false;
  const TActivationParams german = Request("K-OK", kGerman);
  const TActivationParams english = Request("K-3015");
  PutRequest(german);
  PutOtherMail("Lunch on Friday?");
  PutRequest(english);
  // Something left active by an earlier run is not used.
  rules.Add().InstanceName = "Other";
  ASSERT_TRUE(rules.SetActiveInstance("Other"));

  const WorkflowRunResult result = RunRule();

  // Each mail gets its read line and verdict line in mailbox order; the two answers are reported
  // once, after all the reads, followed by kWellDone.
  const TextList expected = {
      "An E-Mail could be read from the post box on " + Info(),
      "The read E-Mail seems to be a valid Activation Request",
      "Activation Server Request to " + Ws() + " was successfully processed",
      "An E-Mail could be read from the post box on " + Info(),
      "The read E-Mail from " + Info() + " is not an Activation Request",
      "  and will be forwarded to " + forwardOther + "...",
      "An E-Mail could be read from the post box on " + Info(),
      "The read E-Mail seems to be a valid Activation Request",
      "Activation Server Request to " + Ws() + " denied because the key does not exist",
      "Answer-E-Mail seems to be successfully sent.",
      kWellDone,
  };
  EXPECT_EQ(output.lines, expected) << log.All();
  // Every output line except the closing kWellDone is also in the log.
  ExpectReportedInLog(TextList(expected.begin(), expected.end() - 1));
  EXPECT_FALSE(log.Mentions(std::string("Relay: ") + kWellDone));
  EXPECT_TRUE(log.Mentions("Processing action for instance Relay...")) << log.All();
  EXPECT_EQ(&rules.GetActiveInstance(), &rule);

  // The German requester gets the keys in German, the English one the refusal in English.
  const StoredMail keys = OnlyMailTo(german.sEMail);
  // The German template fills $$project with the request's project.
  EXPECT_EQ(SubjectOf(keys), "Ihre Schlüssel für Lumen Designer");
  EXPECT_EQ(TextOf(keys), "Schlüssel für K-OK:\r\nK1\r\nK2");
  EXPECT_EQ(keys.mailFrom, "activation@vendor.example");
  const StoredMail refusal = OnlyMailTo(english.sEMail);
  EXPECT_EQ(SubjectOf(refusal), "not in list K-3015");
  EXPECT_EQ(TextOf(refusal), "K-3015 is not in the list");

  // Each mail is forwarded where the rule says, with its annotation.
  const StoredMail done = OnlyMailTo(forwardSuccess);
  EXPECT_EQ(SubjectOf(done), "Test Activation Request");
  // The annotation stands on its own line between CR LFs, followed by the rule line
  // kForwardAnnotationRule.
  EXPECT_TRUE(Contains(TextOf(done), "\r\nThis Activation Request was successfully processed\r\n" +
                                         std::string(kForwardAnnotationRule) + "\r\n"))
      << TextOf(done);
  EXPECT_TRUE(Contains(TextOf(done), "Serial Number: K-OK")) << TextOf(done);
  const StoredMail failed = OnlyMailTo(forwardError);
  EXPECT_TRUE(Contains(TextOf(failed),
                       "This Activation Request could not be processed because the key does "
                       "not exist\r\n"))
      << TextOf(failed);
  EXPECT_TRUE(Contains(TextOf(failed), "Serial Number: K-3015")) << TextOf(failed);
  const StoredMail other = OnlyMailTo(forwardOther);
  EXPECT_EQ(SubjectOf(other), "Lunch on Friday?");
  EXPECT_TRUE(Contains(TextOf(other), "See you on Friday.\r\nBring the plans.")) << TextOf(other);
  EXPECT_FALSE(Contains(TextOf(other), std::string(kForwardAnnotationRule)));
  // Neither outcome was a general error, so the supervisor gets nothing.
  EXPECT_TRUE(servers.StoredMailsTo(supervisor).empty());

  // The service is asked in mailbox order, and the mail without a request block causes no call.
  std::vector<std::string> keysAsked;
  for (const EmulatorCall& call : emulator.Calls())
    if (call.operation == "CheckModule")
      keysAsked.push_back(call.entryKey);
  EXPECT_EQ(keysAsked, (std::vector<std::string>{"K-OK", "K-3015"}));

  // The empty fourth read is not the first: the mailbox lamp stays green.
  EXPECT_EQ(mailboxLamp.Text(), "green (lit)");
  // The last service outcome was the 3015 refusal, which ServiceCodeChooses... shows lights the
  // service lamp blue.
  EXPECT_EQ(serviceLamp.Text(), "blue (lit)");
  EXPECT_EQ(answerLamp.Text(), "green (lit)");
  // check 1 for the one run, read 3 for the three mails, success 1 for K-OK, denied 1 for K-3015,
  // not a request 1 for the lunch mail.
  EXPECT_EQ(CountersOf(statistics),
            "check 1, read 3, success 1, denied 1, server error 0, not a request 1");
  // Over IMAP the mails stay in the box, marked seen.
  EXPECT_EQ(box.Count(), 3);
  EXPECT_EQ(box.CountUnseen(), 0);
  EXPECT_TRUE(result.Succeeded());
  // Four attempts: three mails and the empty read that ends the loop.
  EXPECT_EQ(result.readAttempts, 4);
  EXPECT_EQ(result.mailsRead, 3);
  EXPECT_EQ(result.requests, 2);
  EXPECT_EQ(result.otherMails, 1);
  // Each of the three mails is forwarded, requests by outcome and the other mail to forwardOther.
  EXPECT_EQ(result.forwardsSent, 3);
  EXPECT_EQ(result.responsesSent, 2);

  EXPECT_EQ(AppLog()->GetPrefix(), "");
  EXPECT_FALSE(log.Mentions(box.password())) << log.All();
}

TEST_F(WorkflowRunTest, ServiceCodeChoosesLampReportCountResponseAndForward) {
  // POP3 deletes each mail after reading, so the box is empty after every case.
  ReadOver(0);
  const std::string deniedOrLocked = "\"Denied or Locked\"";
  struct Case {
    const char* serial;
    bool unreachable;  // the service's port refuses connections
    LampColour lamp;
    std::string report;  // after "Activation Server Request to " + WS
    std::string counters;
    std::string subject;
    bool success;
    std::string annotation;
    int supervisorCode;  // 0: no notice
  };
  // 3010 and 3018 both count as denied or locked, 3015 as a key not in the list, and 3040 as a
  // general error with a notice. A refused connection is reported as error 3001.
  const std::vector<Case> cases = {
      {"K-OK", false, kLampGreen, " was successfully processed",
       "check 1, read 1, success 1, denied 0, server error 0, not a request 0", "success K-OK",
       true, "This Activation Request was successfully processed", 0},
      {"K-3010", false, kLampBlue, " denied due to a " + deniedOrLocked + " condition",
       "check 1, read 1, success 0, denied 1, server error 0, not a request 0", "denied K-3010",
       false,
       "This Activation Request could not be processed due to a " + deniedOrLocked + " condition",
       0},
      {"K-3018", false, kLampBlue, " denied due to a " + deniedOrLocked + " condition",
       "check 1, read 1, success 0, denied 1, server error 0, not a request 0", "denied K-3018",
       false,
       "This Activation Request could not be processed due to a " + deniedOrLocked + " condition",
       0},
      {"K-3015", false, kLampBlue, " denied because the key does not exist",
       "check 1, read 1, success 0, denied 1, server error 0, not a request 0",
       "not in list K-3015", false,
       "This Activation Request could not be processed because the key does not exist", 0},
      {"K-3040", false, kLampRed, " failed with error 3040",
       "check 1, read 1, success 0, denied 0, server error 1, not a request 0", "error K-3040",
       false, "This Activation Request could not be processed due to general server error 3040",
       3040},
      {"K-OK", true, kLampRed, " failed with error 3001",
       "check 1, read 1, success 0, denied 0, server error 1, not a request 0", "error K-OK", false,
       "This Activation Request could not be processed due to general server error 3001", 3001},
  };
  // One fixture for all cases: the statistics item is reset and the counts of stored mails are
  // taken first, so each case checks only what its own run added.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + (c.unreachable ? " unreachable" : ""));
    // The "refused" listener accepts no connection, so the call finds no service at all.
    rule.WebServiceAddress =
        c.unreachable ? "http://127.0.0.1:" + std::to_string(servers.port("refused")) + "/service"
                      : emulator.Url();
    TSupervisorStatistic fresh;
    fresh.sInstanceComboName = kRule;
    statistics.SetItem(0, fresh);
    const size_t supervisorMails = servers.StoredMailsTo(supervisor).size();
    const size_t successForwards = servers.StoredMailsTo(forwardSuccess).size();
    const size_t errorForwards = servers.StoredMailsTo(forwardError).size();
    const TActivationParams request = Request(c.serial);
    PutRequest(request);
    // Clearing the log keeps the failure messages to this case's run.
    log.Clear();

    const WorkflowRunResult result = RunRule();

    const TextList expected = {
        "An E-Mail could be read from the post box on " + Info(),
        "The read E-Mail seems to be a valid Activation Request",
        "Activation Server Request to " + Ws() + c.report,
        "Answer-E-Mail seems to be successfully sent.",
        kWellDone,
    };
    EXPECT_EQ(output.lines, expected) << log.All();
    EXPECT_EQ(serviceLamp.onColour, c.lamp);
    EXPECT_TRUE(serviceLamp.lit);
    EXPECT_EQ(CountersOf(statistics), c.counters);
    EXPECT_EQ(SubjectOf(OnlyMailTo(request.sEMail)), c.subject);
    EXPECT_EQ(box.Count(), 0);  // POP3 deleted it
    // A call that found no service is no success, whatever was sent.
    EXPECT_EQ(result.Succeeded(), !c.unreachable);

    // The forward goes to the address of the outcome, with the outcome's annotation.
    const std::string& forwardTo = c.success ? forwardSuccess : forwardError;
    const std::vector<StoredMail> forwards = servers.StoredMailsTo(forwardTo);
    // Exactly one more forward at the address of the outcome.
    ASSERT_EQ(forwards.size(), (c.success ? successForwards : errorForwards) + 1);
    EXPECT_TRUE(Contains(TextOf(forwards.back()),
                         "\r\n" + c.annotation + "\r\n" + std::string(kForwardAnnotationRule)))
        << TextOf(forwards.back());
    // The forward address of the other outcome got nothing new.
    EXPECT_EQ(servers.StoredMailsTo(c.success ? forwardError : forwardSuccess).size(),
              c.success ? errorForwards : successForwards);

    // A general error also tells the supervisor, after the response; a
    // service that did not answer is told once at the end of the run, for
    // every request it cost.
    const std::vector<StoredMail> notices = servers.StoredMailsTo(supervisor);
    // Only cases with a supervisor code add a notice.
    ASSERT_EQ(notices.size(), supervisorMails + (c.supervisorCode ? 1 : 0));
    if (c.supervisorCode) {
      EXPECT_EQ(SubjectOf(notices.back()),
                c.unreachable
                    ? "Brevora reports an error: the activation service does not answer"
                    : "Brevora informs: Error " + std::to_string(c.supervisorCode) + " occurred");
      // Ids follow the order of storage. The answer always comes before the notice. For 3040 the
      // notice comes before the forward; for the unreachable service it comes after the forward,
      // at the end of the run.
      EXPECT_LT(OnlyMailTo(request.sEMail).id, notices.back().id);
      if (c.unreachable)
        EXPECT_GT(notices.back().id, forwards.back().id);
      else
        EXPECT_LT(notices.back().id, forwards.back().id);
    }
  }
}

// ---------------------------------------------------------------- the mailbox

TEST_F(WorkflowRunTest, EmptyMailboxOnTheFirstRead) {
  // The mailbox starts empty, so the first read of the run finds nothing.
  const WorkflowRunResult result = RunRule();

  EXPECT_EQ(output.lines, TextList{"The post box on " + Info() + " is empty"});
  ExpectReportedInLog(output.lines);
  // An empty first read lights the mailbox lamp blue; the main test's empty fourth read left it
  // green. The lamps of the unused service and answer steps show grey.
  EXPECT_EQ(mailboxLamp.Text(), "blue (lit)");
  EXPECT_EQ(serviceLamp.Text(), "grey (lit)");
  EXPECT_EQ(answerLamp.Text(), "grey (lit)");
  // The run is counted as a check with nothing read.
  EXPECT_EQ(CountersOf(statistics),
            "check 1, read 0, success 0, denied 0, server error 0, not a request 0");
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.readAttempts, 1);
  // No mail, so no service call.
  EXPECT_TRUE(emulator.Calls().empty());
}

TEST_F(WorkflowRunTest, FailedReadEndsTheRunAndTellsTheSupervisor) {
  // A refused log-in and a refused connection; both report error -1000.
  struct Case {
    const char* name;
    std::string account;
    int port;
  };
  const std::vector<Case> cases = {
      {"log-in refused", servers.deniedUser(), servers.port("imap")},
      {"connection refused", box.user(), servers.port("refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rule.IncEMailAccount = c.account;
    rule.IncEMailPort = c.port;
    // A marker password that must not show up in the log.
    rule.IncEMailPassword = "Mailbox-Pass-4711";
    // Notices before this case, so the check below counts only this run's notice.
    const size_t notices = servers.StoredMailsTo(supervisor).size();
    log.Clear();

    const WorkflowRunResult result = RunRule();

    // Both failures are reported with the same code -1000 and the rule's mailbox info.
    const std::string report = "Error -1000 on reading messages from post box on " + Info();
    EXPECT_EQ(output.lines, TextList{report}) << log.All();
    ExpectReportedInLog({report});
    EXPECT_EQ(mailboxLamp.Text(), "red (lit)");
    EXPECT_EQ(answerLamp.Text(), "grey (lit)");
    const std::vector<StoredMail> mails = servers.StoredMailsTo(supervisor);
    ASSERT_EQ(mails.size(), notices + 1) << log.All();
    EXPECT_EQ(SubjectOf(mails.back()), "Brevora reports an error");
    EXPECT_EQ(TextOf(mails.back()), "Error -1000 occured reading E-Mails from Mailbox on " +
                                        Info() + ".\r\nPlease check log file and configuration.");
    // The run keeps the failing read result and does not count as completed.
    EXPECT_EQ(result.lastReadResult, -1000);
    EXPECT_FALSE(result.Completed());
    EXPECT_FALSE(log.Mentions("Mailbox-Pass-4711")) << log.All();
  }
  // Statistics are not reset between the cases, so both runs count: check 2, nothing read.
  EXPECT_EQ(CountersOf(statistics),
            "check 2, read 0, success 0, denied 0, server error 0, not a request 0");
}

TEST_F(WorkflowRunTest, ReadErrorOnTheSecondPassFollowsTheFirstMailsAnswer) {
  // K-SLOW answers after a delay of 200, which gives the pump time to run during the call.
  const TActivationParams request = Request("K-SLOW");
  PutRequest(request);
  PutOtherMail("never read");
  // While the service is called, the rule's mailbox account is changed to one
  // the server refuses: the next read fails.
  CallbackPump pump([this] { rule.IncEMailAccount = servers.deniedUser(); });

  const WorkflowRunResult result = RunRule(&pump);

  // Built by hand because Info() now names the denied account that the pump put in.
  const std::string goodInfo = "IMAP Server " + servers.host() + " on port " +
                               std::to_string(servers.port("imap")) + " with account " + box.user();
  // The second read fails during the run; the answer to the first mail is still reported and sent
  // after it, and the run ends with kWellDone.
  const TextList expected = {
      "An E-Mail could be read from the post box on " + goodInfo,
      "The read E-Mail seems to be a valid Activation Request",
      "Activation Server Request to " + Ws() + " was successfully processed",
      "Error -1000 on reading messages from post box on " + Info(),
      "Answer-E-Mail seems to be successfully sent.",
      kWellDone,
  };
  EXPECT_EQ(output.lines, expected) << log.All();
  EXPECT_GT(pump.calls, 0);
  // The emulator's keys for K-SLOW reach the requester even though the run ended with a read
  // error.
  EXPECT_EQ(TextOf(OnlyMailTo(request.sEMail)), "Keys for Lumen Designer:\r\nK9");
  EXPECT_EQ(SubjectOf(OnlyMailTo(supervisor)), "Brevora reports an error");
  EXPECT_EQ(mailboxLamp.Text(), "red (lit)");
  EXPECT_EQ(answerLamp.Text(), "green (lit)");
  EXPECT_EQ(box.CountUnseen(), 1);  // the second mail waits for the next run
  // The failing second read is what the run keeps as its last read result.
  EXPECT_EQ(result.lastReadResult, -1000);
}

TEST_F(WorkflowRunTest, MailboxThatKeepsHandingOutTheSameMailEndsTheRun) {
  // A mailbox whose connection drops whenever the mail is to be marked
  // seen: the fetched mail stays unseen, so every read gives it again.
  const TActivationParams request = Request("K-OK");
  PutRequest(request);
  WorkflowRunResult result;
  {
    // The proxy forwards to the IMAP listener but drops the connection at STORE, so the \Seen flag
    // is never set. It is destroyed at the end of the block.
    const DroppingProxy proxy(servers.port("imap"), "STORE");
    rule.IncEMailPort = proxy.Port();
    result = RunRule();
  }

  // The same read line appears twice: the second read returns the mail already handled, and the
  // run stops there.
  const std::string read = "An E-Mail could be read from the post box on " + Info();
  const TextList expected = {
      read,
      "The read E-Mail seems to be a valid Activation Request",
      "Activation Server Request to " + Ws() + " was successfully processed",
      read,
      "Error: this E-Mail was already handled in this run; the post box on " + Info() +
          " neither deleted it nor marked it as read, so the run ends",
      "Answer-E-Mail seems to be successfully sent.",
      kWellDone,
  };
  EXPECT_EQ(output.lines, expected) << log.All();
  // The repeat is not answered again.
  EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 1u);
  EXPECT_EQ(SubjectOf(OnlyMailTo(supervisor)), "Brevora reports an error");
  // The repeat is logged at error level.
  EXPECT_TRUE(log.Mentions("[*****Error]{Relay} Relay: Error: this E-Mail was already handled"))
      << log.All();
  EXPECT_EQ(mailboxLamp.Text(), "red (lit)");
  EXPECT_TRUE(result.mailRepeated);
  EXPECT_FALSE(result.Completed());
  // The repeat is not counted as a second read; the first read and its success are counted.
  EXPECT_EQ(CountersOf(statistics),
            "check 1, read 1, success 1, denied 0, server error 0, not a request 0");
}

TEST_F(WorkflowRunTest, TwoCopiesOfTheSameMailAreBothAnswered) {
  // Byte-identical copies: both in the box from the start, or the second one
  // arriving while the first is with the service.
  struct Case {
    const char* name;
    int poType;
    bool secondArrivesDuringTheRun;
  };
  // Copies are byte-identical, with the same Message-ID, so only the mailbox can tell them apart.
  const std::vector<Case> cases = {
      {"IMAP, both waiting", 1, false},
      {"POP3, both waiting", 0, false},
      {"IMAP, second arrives between reads", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOver(c.poType);
    box.Clear();
    const TActivationParams request = Request("K-OK");
    const std::string raw = RequestMailText(request);
    box.PutMail(raw);
    if (!c.secondArrivesDuringTheRun)
      box.PutMail(raw);
    // When the copy is to arrive during the run, the first pump call delivers it once. Otherwise
    // the flag starts true and the pump does nothing.
    bool delivered = !c.secondArrivesDuringTheRun;
    CallbackPump pump([&] {
      if (!delivered)
        box.PutMail(raw);
      delivered = true;
    });
    log.Clear();

    const WorkflowRunResult result = RunRule(&pump);

    // Both copies are answered, and neither is taken for a repeat of the other.
    EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 2u) << log.All();
    EXPECT_EQ(result.requests, 2);
    EXPECT_FALSE(result.mailRepeated);
    EXPECT_TRUE(result.Succeeded()) << log.All();
    EXPECT_EQ(box.CountUnseen(), 0);
    EXPECT_TRUE(servers.StoredMailsTo(supervisor).empty()) << log.All();
  }
}

TEST_F(WorkflowRunTest, MailTheMailboxDidNotLetGoIsFinishedWithoutAskingAgain) {
  // The connection drops at the step that lets the mail go (POP3 QUIT, so
  // the server keeps the mail it was told to delete; IMAP STORE \Seen):
  // the mail is answered once, its entry is kept, and later runs that get
  // the mail again recognise it instead of asking the service for new keys.
  struct Case {
    const char* name;
    int poType;
    const char* dropAt;
  };
  // POP3 drops at QUIT, so deletions are not committed; IMAP drops at STORE, so the mail stays
  // unseen.
  for (const Case& c : {Case{"POP3", 0, "QUIT"}, Case{"IMAP", 1, "STORE"}}) {
    SCOPED_TRACE(c.name);
    ReadOver(c.poType);
    box.Clear();
    const TActivationParams request = Request("K-OK");
    PutRequest(request);
    // Baseline taken because emulator calls add up across the cases.
    const int asked = KeysAsked("K-OK");
    const int direct = rule.IncEMailPort;
    // The mail a read would get: POP3 any mail, IMAP an unseen one.
    const auto StillWaiting = [&] { return c.poType == 0 ? box.Count() : box.CountUnseen(); };
    {
      const DroppingProxy proxy(direct, c.dropAt);
      rule.IncEMailPort = proxy.Port();
      // Two runs through the proxy: neither completes, yet there is still only one answer and one
      // CheckModule call. The spool keeps one open entry at step Done that is not confirmed.
      for (int run = 1; run <= 2; ++run) {
        log.Clear();
        const WorkflowRunResult result = RunRule();
        EXPECT_FALSE(result.Completed()) << "run " << run << "\n" << log.All();
        EXPECT_GT(proxy.Drops(), 0);
        EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 1u) << log.All();
        EXPECT_EQ(KeysAsked("K-OK") - asked, 1);
        EXPECT_EQ(StillWaiting(), 1);
        const std::vector<SpoolEntry> open = Spool(kRule).List(SpoolPlace::Open);
        ASSERT_EQ(open.size(), 1u) << log.All();
        EXPECT_EQ(open[0].step, SpoolStep::Done);
        EXPECT_FALSE(open[0].confirmed);
      }
    }

    // Directly connected, the mailbox lets the mail go: no new service call, no second answer, and
    // the spool entry is removed.
    rule.IncEMailPort = direct;
    log.Clear();
    const WorkflowRunResult result = RunRule();
    EXPECT_TRUE(result.Succeeded()) << log.All();
    EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 1u) << log.All();
    EXPECT_EQ(KeysAsked("K-OK") - asked, 1);
    EXPECT_EQ(StillWaiting(), 0);
    EXPECT_TRUE(Spool(kRule).List(SpoolPlace::Open).empty()) << log.All();
  }
}

TEST_F(WorkflowRunTest, RepeatedLookingPop3MailIsKeptUntilAnswered) {
  // A copy of a mail arrives while the first is with the service: the
  // server has deleted the first, yet the next read looks like the same
  // mail again. The run ends there, but the copy, gone from the server by
  // now, stays in the spool and the next run answers it.
  ReadOver(0);
  // The same raw text is used for the copy, so after the first mail is deleted the copy looks like
  // a repeat.
  const TActivationParams request = Request("K-OK");
  const std::string raw = RequestMailText(request);
  box.PutMail(raw);
  bool delivered = false;
  CallbackPump pump([&] {
    if (!delivered)
      box.PutMail(raw);
    delivered = true;
  });

  const WorkflowRunResult first = RunRule(&pump);

  // The first run ends at the copy and answers only once.
  EXPECT_TRUE(first.mailRepeated) << log.All();
  EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 1u);
  // Over POP3 the copy left the server too; it survives only in the spool.
  EXPECT_EQ(box.Count(), 0);
  ASSERT_EQ(Spool(kRule).List(SpoolPlace::Open).size(), 1u);

  const WorkflowRunResult second = RunRule();

  EXPECT_TRUE(second.Succeeded()) << log.All();
  // The second run takes the copy from the spool and answers it, emptying the spool.
  EXPECT_EQ(second.resumed, 1);
  EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 2u);
  EXPECT_TRUE(Spool(kRule).List(SpoolPlace::Open).empty());
}

TEST_F(WorkflowRunTest, RunKeepsTheRuleItStartedWithWhenAnotherBecomesActive) {
  // Another rule with another mailbox account, other texts and other
  // addresses; the window makes it active while the service is called.
  TInstance& other = rules.Add();
  other.InstanceName = "Other";
  other.IncEMailServer = servers.host();
  other.IncEMailPort = servers.port("imap");
  other.IncEMailAccount = servers.deniedUser();
  other.SMTPServer = servers.host();
  other.SMTPPort = servers.port("smtp");
  other.ResponseSenderAddress = "wrong-rule@vendor.example";
  other.ForwardSuccessfullyAddress = UniqueName("wrong") + "@vendor.example";
  TResponseLanguage& english = other.ResponseLanguages.Add();
  english.Language = kEnglishLanguage;
  english.EMailSubjectSuccess = "wrong rule";
  english.EMailSuccess = "wrong rule";
  const TActivationParams first = Request("K-OK");
  const TActivationParams second = Request("K-3015");
  PutRequest(first);
  PutRequest(second);
  // On every pass of the wait the other rule becomes active.
  CallbackPump pump([this] { ASSERT_TRUE(rules.SetActiveInstance("Other")); });

  const WorkflowRunResult result = RunRule(&pump);

  EXPECT_GT(pump.calls, 0);
  EXPECT_TRUE(result.Succeeded()) << log.All();
  EXPECT_EQ(result.requests, 2);
  const StoredMail keys = OnlyMailTo(first.sEMail);
  EXPECT_EQ(SubjectOf(keys), "success K-OK");
  // Answer texts and sender come from Relay, not from the rule made active mid-run.
  EXPECT_EQ(keys.mailFrom, "activation@vendor.example");
  EXPECT_EQ(SubjectOf(OnlyMailTo(second.sEMail)), "not in list K-3015");
  EXPECT_EQ(servers.StoredMailsTo(forwardSuccess).size(), 1u);
  EXPECT_TRUE(servers.StoredMailsTo(other.ForwardSuccessfullyAddress).empty());
  EXPECT_EQ(box.CountUnseen(), 0);
}

// Two rules may share a selector name: a run for a given rule runs that
// very rule, and a rule that is not in the list runs nothing.
TEST_F(WorkflowRunTest, RunForARuleTakesThatRuleAmongTwins) {
  // Same name as Relay, but with the denied account; a failed read proves the twin itself ran.
  TInstance& twin = rules.Add();
  twin.InstanceName = kRule;
  twin.IncEMailPOType = 1;
  twin.IncEMailServer = servers.host();
  twin.IncEMailPort = servers.port("imap");
  twin.IncEMailAccount = servers.deniedUser();
  twin.IncEMailUseSSL = false;
  // Both rules share the selector name, so a lookup by name could not tell them apart.
  ASSERT_EQ(twin.GetInstanceComboName(), rule.GetInstanceComboName());
  PutRequest(Request("K-OK"));

  // This overload takes the rule object instead of a name.
  WorkflowRunResult result = ProcessInstanceAction(rules, statistics, twin, &output, &mailboxLamp,
                                                   &serviceLamp, &answerLamp);
  EXPECT_TRUE(result.ruleFound);
  // The twin's denied account makes the read fail, and Relay's mailbox stays untouched.
  EXPECT_LT(result.lastReadResult, 0) << log.All();
  EXPECT_EQ(&rules.GetActiveInstance(), &twin);
  EXPECT_EQ(mailboxLamp.Text(), "red (lit)");
  EXPECT_EQ(box.CountUnseen(), 1);

  // A rule object from another list is not found in rules, even with a matching name.
  TInstances elsewhere;
  TInstance& stray = elsewhere.Add();
  stray.InstanceName = kRule;
  result = ProcessInstanceAction(rules, statistics, stray, &output, &mailboxLamp, &serviceLamp,
                                 &answerLamp);
  EXPECT_FALSE(result.ruleFound);
  EXPECT_EQ(&rules.GetActiveInstance(), &twin);
  EXPECT_EQ(box.CountUnseen(), 1);
  EXPECT_TRUE(emulator.Calls().empty());
}

// ---------------------------------------------------------------- responses and rule fields

TEST_F(WorkflowRunTest, UnsentResponseIsReportedAfterALaterMailThatIsNoRequest) {
  ReadOver(0);
  TActivationParams request = Request("K-OK");
  // The SMTP server refuses this domain, so the answer cannot be sent.
  request.sEMail = "nobody@" + servers.smtpRejectDomain();
  PutRequest(request);
  PutOtherMail("Newsletter");

  const WorkflowRunResult result = RunRule();

  // The failed answer is reported after both reads, and there is no closing kWellDone line.
  const TextList expected = {
      "An E-Mail could be read from the post box on " + Info(),
      "The read E-Mail seems to be a valid Activation Request",
      "Activation Server Request to " + Ws() + " was successfully processed",
      "An E-Mail could be read from the post box on " + Info(),
      "The read E-Mail from " + Info() + " is not an Activation Request",
      "Answer-E-Mail could not be sent.",
  };
  EXPECT_EQ(output.lines, expected) << log.All();
  ExpectReportedInLog(expected);
  EXPECT_EQ(answerLamp.Text(), "red (lit)");
  EXPECT_EQ(serviceLamp.Text(), "blue (lit)");
  // The request still reaches the forward address; the other mail is only
  // counted, and gone from the mailbox.
  EXPECT_TRUE(Contains(TextOf(OnlyMailTo(forwardSuccess)), "Serial Number: K-OK"));
  EXPECT_TRUE(servers.StoredMailsTo(forwardOther).empty());
  EXPECT_EQ(box.Count(), 0);
  EXPECT_EQ(CountersOf(statistics),
            "check 1, read 2, success 1, denied 0, server error 0, not a request 1");
  // The run completed, but with a failed answer it did not succeed.
  EXPECT_EQ(result.responsesFailed, 1);
  EXPECT_TRUE(result.Completed());
  EXPECT_FALSE(result.Succeeded());
}

TEST_F(WorkflowRunTest, DefaultProjectAndModuleOverrideTheRequestForTheServiceOnly) {
  // Project and module from the rule instead of the request.
  rule.UseProjectFromRequest = false;
  rule.DefaultProject = "Default Project";
  rule.UseModuleFromRequest = false;
  rule.DefaultModule = "";  // an empty default leaves the request's module
  // No success forward is expected.
  rule.ForwardSuccessfullyProcessedMessages = false;
  const TActivationParams request = Request("K-OK");
  PutRequest(request);

  RunRule();

  // Two notice lines name the overrides; the module line ends with the empty default after "ID ".
  const TextList expected = {
      "An E-Mail could be read from the post box on " + Info(),
      "The read E-Mail seems to be a valid Activation Request",
      "Notice: Overriding sent project and using default project Default Project",
      "Notice: Overriding sent module and using default module ID ",
      "Activation Server Request to " + Ws() + " was successfully processed",
      "Answer-E-Mail seems to be successfully sent.",
      kWellDone,
  };
  EXPECT_EQ(output.lines, expected) << log.All();
  const std::vector<EmulatorCall> calls = emulator.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().operation, "CheckModule");
  // The service got the default project, and the request's module because the default was empty.
  EXPECT_EQ(calls.front().Element("Projectname"), "Default Project");
  EXPECT_EQ(calls.front().Element("Modulename"), "MOD7");
  // The response speaks of the project the requester sent.
  EXPECT_EQ(TextOf(OnlyMailTo(request.sEMail)), "Keys for Lumen Designer:\r\nK1\r\nK2");
  // The success forward was turned off.
  EXPECT_TRUE(servers.StoredMailsTo(forwardSuccess).empty());
}

TEST_F(WorkflowRunTest, UnknownRuleRunsNothing) {
  PutRequest(Request("K-OK"));
  rules.Add().InstanceName = "Other";
  ASSERT_TRUE(rules.SetActiveInstance("Other"));
  // A line left from before; the expected output has only the error line, so the run replaces what
  // the list held.
  output.Add("left from before");

  const WorkflowRunResult result = RunRule(nullptr, "Missing");

  EXPECT_FALSE(result.ruleFound);
  EXPECT_EQ(output.lines, TextList{"There is no workflow rule \"Missing\", nothing was run"});
  EXPECT_TRUE(log.Mentions("[*****Error]{Missing} There is no workflow rule \"Missing\""))
      << log.All();
  // The active rule is not changed by the failed lookup.
  EXPECT_EQ(rules.GetActiveInstance().InstanceName, "Other");
  EXPECT_EQ(box.CountUnseen(), 1);
  EXPECT_TRUE(emulator.Calls().empty());
  EXPECT_EQ(CountersOf(statistics),
            "check 0, read 0, success 0, denied 0, server error 0, not a request 0");
  // The mailbox lamp is not lit at all.
  EXPECT_EQ(mailboxLamp.Text(), "grey (dark)");
  // The log prefix is left empty after the run.
  EXPECT_EQ(AppLog()->GetPrefix(), "");
}

// ---------------------------------------------------------------- the spool

TEST_F(WorkflowRunTest, AnswerThatCannotBeSentWaitsInTheSpoolUntilTheServerIsBack) {
  // The SMTP server is down for two runs, then back; the next run answers
  // once, with the keys the service gave the first time.
  SetLimit("AnswerRetryMinutes", 0);
  ReadOver(0);
  // Saved so the third run can reach the server again.
  const int smtpPort = rule.SMTPPort;
  rule.SMTPPort = servers.port("refused");
  const TActivationParams request = Request("K-OK");
  PutRequest(request);

  // Each run finds the SMTP server refusing and defers the answer instead of quarantining it.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const WorkflowRunResult result = RunRule();
    EXPECT_EQ(result.deferred, 1) << log.All();
    EXPECT_EQ(result.quarantined, 0);
    EXPECT_EQ(answerLamp.Text(), "red (lit)");
    EXPECT_EQ(Spool(kRule).List(SpoolPlace::Open).size(), 1u);
  }
  EXPECT_EQ(box.Count(), 0);
  const std::vector<SpoolEntry> open = Spool(kRule).List(SpoolPlace::Open);
  ASSERT_EQ(open.size(), 1u);
  // The entry remembers the service's keys and both tries; the error text came from the failed
  // connection.
  EXPECT_EQ(open[0].step, SpoolStep::ServiceAnswered);
  EXPECT_EQ(open[0].keys, (std::vector<std::string>{"K1", "K2"}));
  EXPECT_EQ(open[0].tries, 2);
  // "onnect" matches both "Connect" and "connect".
  EXPECT_NE(open[0].lastError.find("onnect"), std::string::npos) << open[0].lastError;

  rule.SMTPPort = smtpPort;
  const WorkflowRunResult result = RunRule();

  EXPECT_EQ(result.resumed, 1);
  EXPECT_TRUE(result.Succeeded()) << log.All();
  EXPECT_EQ(TextOf(OnlyMailTo(request.sEMail)), "Keys for Lumen Designer:\r\nK1\r\nK2");
  EXPECT_EQ(servers.StoredMailsTo(forwardSuccess).size(), 1u);
  // The keys were taken from the spool; the service was asked only in the first run.
  EXPECT_EQ(KeysAsked("K-OK"), 1);
  EXPECT_TRUE(Spool(kRule).List(SpoolPlace::Open).empty());
  // The run first reports the entry it took from the spool, naming its step and sender.
  EXPECT_EQ(output.lines.front(),
            "An E-Mail of an earlier run is taken from the spool (step: service answered, from " +
                open[0].sender + ")");
}

TEST_F(WorkflowRunTest, RefusedAnswerGoesToTheQuarantineWithTheKeysForTheSupervisor) {
  // 550 at once; 450 once the tries are used up.
  SetLimit("AnswerRetryMinutes", 0);
  // Two tries, so the temporary 450 refusal is quarantined in the second run.
  SetLimit("AnswerMaxTries", 2);
  struct Case {
    const char* name;
    std::string domain;
    int runs;  // until it is quarantined
  };
  // runs is the run in which the entry is quarantined: the first for 550, the second for 450.
  const std::vector<Case> cases = {
      {"550", servers.smtpRejectDomain(), 1},
      {"450", servers.smtpDeferDomain(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TActivationParams request = Request("K-OK");
    request.sEMail = UniqueName("buyer") + "@" + c.domain;
    PutRequest(request);
    const size_t notices = servers.StoredMailsTo(supervisor).size();
    for (int run = 1; run <= c.runs; ++run) {
      log.Clear();
      const WorkflowRunResult result = RunRule();
      // Quarantined only in the last run of each case.
      EXPECT_EQ(result.quarantined, run == c.runs ? 1 : 0) << log.All();
    }

    EXPECT_TRUE(Spool(kRule).List(SpoolPlace::Open).empty());
    const std::vector<SpoolEntry> held = Spool(kRule).List(SpoolPlace::Quarantine);
    ASSERT_FALSE(held.empty());
    const SpoolEntry& entry = held.back();
    EXPECT_EQ(entry.keys, (std::vector<std::string>{"K1", "K2"}));
    EXPECT_NE(entry.reason.find(c.name), std::string::npos) << entry.reason;
    // Calls add up across the cases: one service call for each quarantined entry, 1 after the
    // first case and 2 after the second.
    EXPECT_EQ(KeysAsked("K-OK"), static_cast<int>(held.size()));

    const std::vector<StoredMail> mails = servers.StoredMailsTo(supervisor);
    ASSERT_EQ(mails.size(), notices + 1) << log.All();
    EXPECT_EQ(SubjectOf(mails.back()), "Brevora keeps an E-Mail in the quarantine");
    // The notice holds the keys and has the entry attached.
    const std::string& raw = mails.back().raw;
    EXPECT_TRUE(Contains(raw, "Key: K1")) << raw;
    EXPECT_TRUE(Contains(raw, "filename=")) << "the entry is attached\n" << raw;
    // The forward follows the final outcome.
    EXPECT_TRUE(
        Contains(TextOf(servers.StoredMailsTo(forwardSuccess).back()), "Serial Number: K-OK"));
  }
}

TEST_F(WorkflowRunTest, EntriesLeftByAStoppedRunAreFinishedFromTheirStep) {
  // What a run stopped at each step leaves in the spool, and what the next
  // run makes of it: the service is asked only when it never answered, and
  // the response goes out only when the SMTP server never took it.
  struct Case {
    const char* name;
    SpoolStep step;
    bool unconfirmed;    // stopped between keeping the mail and the server's deletion
    bool stillOnServer;  // the POP3 server kept the mail (no QUIT)
    int keysAsked;
    size_t responses;
  };
  // keysAsked is 1 only when the service never answered; responses is 0 only when the answer was
  // already sent.
  const std::vector<Case> cases = {
      {"after the read, deleted", SpoolStep::Read, true, false, 1, 1},
      {"after the read, not deleted", SpoolStep::Read, true, true, 1, 1},
      {"after the deletion", SpoolStep::Read, false, false, 1, 1},
      {"after the service answered", SpoolStep::ServiceAnswered, false, false, 0, 1},
      {"after the response was sent", SpoolStep::ResponseSent, false, false, 0, 0},
  };
  ReadOver(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TActivationParams request = Request("K-OK");
    const std::string raw = RequestMailText(request);
    // The POP3 server still holds the mail, and the run must not answer it a second time.
    if (c.stillOnServer)
      box.PutMail(raw);
    // The entry is written straight into the spool, as a stopped run would have left it.
    Spool spool(kRule);
    std::string error;
    ASSERT_TRUE(spool.Prepare(error)) << error;
    SpoolEntry entry;
    entry.raw = raw;
    entry.step = c.step;
    // E1 and E2 differ from the emulator's K1 and K2, so an answer with them proves the keys came
    // from the spool.
    if (c.step != SpoolStep::Read)
      entry.keys = {"E1", "E2"};
    ASSERT_TRUE(spool.Add(entry, c.unconfirmed, error)) << error;
    const int asked = KeysAsked("K-OK");
    const size_t forwards = servers.StoredMailsTo(forwardSuccess).size();

    const WorkflowRunResult result = RunRule();

    EXPECT_TRUE(result.Succeeded()) << log.All();
    EXPECT_EQ(KeysAsked("K-OK") - asked, c.keysAsked);
    const std::vector<StoredMail> responses = servers.StoredMailsTo(request.sEMail);
    ASSERT_EQ(responses.size(), c.responses) << log.All();
    if (c.step == SpoolStep::ServiceAnswered) {
      EXPECT_EQ(TextOf(responses.front()), "Keys for Lumen Designer:\r\nE1\r\nE2");
    }
    // Every case forwards the request once, even the one whose answer was already sent.
    EXPECT_EQ(servers.StoredMailsTo(forwardSuccess).size(), forwards + 1);
    EXPECT_TRUE(spool.List(SpoolPlace::Open).empty());
    EXPECT_EQ(box.Count(), 0);
  }
}

TEST_F(WorkflowRunTest, UnreadableRequestBlockIsQuarantinedAndTheSupervisorTold) {
  rule.IgnoreNonActivationMessages = true;
  const TActivationParams request = Request("K-OK");
  std::string raw = RequestMailText(request);
  // The carrier starts 20 bytes after the block's start: the 18-byte marker plus CR LF.
  const size_t block = raw.find("--- STARTBLOCK ---\r\n");
  ASSERT_NE(block, std::string::npos) << raw;
  // Overwrites the first 12 carrier bytes with 12 bytes that cannot be decoded.
  raw.replace(block + 20, 12, "@@damaged@@!");
  box.PutMail(raw);
  PutOtherMail("plain chat");  // no block: dropped as before

  const WorkflowRunResult result = RunRule();

  EXPECT_EQ(result.quarantined, 1) << log.All();
  // Both mails count as other mails; only the damaged one is quarantined.
  EXPECT_EQ(result.otherMails, 2);
  EXPECT_TRUE(emulator.Calls().empty());
  EXPECT_EQ(box.CountUnseen(), 0);
  EXPECT_NE(std::find(output.lines.begin(), output.lines.end(),
                      "The E-Mail carries a request block that can not be read; it is kept in "
                      "the quarantine"),
            output.lines.end())
      << log.All();
  const std::vector<SpoolEntry> held = Spool(kRule).List(SpoolPlace::Quarantine);
  ASSERT_EQ(held.size(), 1u);
  // The quarantine keeps the mail byte for byte.
  EXPECT_EQ(held[0].raw, raw);
  EXPECT_EQ(held[0].reason, "the request block can not be read");
  const StoredMail notice = OnlyMailTo(supervisor);
  EXPECT_EQ(SubjectOf(notice), "Brevora keeps an E-Mail in the quarantine");
  EXPECT_TRUE(servers.StoredMailsTo(forwardOther).empty());
}

TEST_F(WorkflowRunTest, StalledPeersEndTheirWaitInBoundedTime) {
  // A mailbox, an SMTP server and a service that accept the connection and
  // never answer: each wait ends after its limit, with the cause named.
  SetTimeout(1);
  // A one-second limit for the whole service call.
  SetLimit("SoapTotalTimeout", 1);
  SetLimit("AnswerRetryMinutes", 0);
  struct Case {
    const char* name;
    std::function<void()> stall;
    std::string serial;
    std::string cause;  // named in the log
  };
  // Each case makes one peer stall; the cause is the word the log must name.
  const std::vector<Case> cases = {
      {"mailbox", [this] { rule.IncEMailPort = servers.port("stall_imap_greeting"); }, "K-OK",
       "Timeout"},
      {"SMTP server", [this] { rule.SMTPPort = servers.port("stall_smtp_greeting"); }, "K-OK",
       "Timeout"},
      {"service entry that hangs", [] {}, "K-HANG", "SoapTotalTimeout"},
      {"service that never answers",
       [this] {
         rule.WebServiceAddress =
             "http://127.0.0.1:" + std::to_string(servers.port("stall")) + "/service";
       },
       "K-OK", "SoapTotalTimeout"},
  };
  // The rule's working endpoints, restored at the start of each case.
  const int imapPort = rule.IncEMailPort;
  const int smtpPort = rule.SMTPPort;
  const std::string ws = rule.WebServiceAddress;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rule.IncEMailPort = imapPort;
    rule.SMTPPort = smtpPort;
    rule.WebServiceAddress = ws;
    box.Clear();
    PutRequest(Request(c.serial));
    // The stall is set after the mail is put, which goes to the box directly.
    c.stall();
    log.Clear();
    const auto start = std::chrono::steady_clock::now();

    RunRule();

    // Each stall ends well within 20 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // "rror" matches both "Error" and "error".
    EXPECT_TRUE(log.Mentions("rror") && log.Mentions(c.cause)) << log.All();
  }
  // The service's silence became the "try later" answer (3001) to the requester.
  EXPECT_TRUE(log.Mentions("failed with error 3001")) << log.All();
}

TEST_F(WorkflowRunTest, MailAboveTheLimitsIsQuarantinedUnparsedAndTheNextOneAnswered) {
  // Limits of 100 MIME parts and 1 MB of mail.
  SetLimit("MaxMimeParts", 100);
  SetLimit("MaxMailSizeMB", 1);
  struct Case {
    const char* name;
    std::string body;
    const char* reason;
  };
  std::string manyParts;
  // 500 boundary lines give 500 parts, more than the limit of 100.
  for (int i = 0; i < 500; ++i)
    manyParts += "--b\r\n\r\n";
  const std::vector<Case> cases = {
      {"many parts", manyParts + "--b--\r\n", "MIME parts, more than the limit of 100"},
      {"large", std::string(1100 * 1024, 'x') + "\r\n", "bytes, more than the limit of 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.Clear();
    const std::string big = "From: flood@example.test\r\nSubject: " + std::string(c.name) +
                            "\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + c.body;
    // The oversized mail comes first, and the request after it must still be answered.
    box.PutMail(big);
    const TActivationParams request = Request("K-OK");
    PutRequest(request);
    const size_t notices = servers.StoredMailsTo(supervisor).size();

    const WorkflowRunResult result = RunRule();

    EXPECT_EQ(result.quarantined, 1) << log.All();
    EXPECT_EQ(servers.StoredMailsTo(request.sEMail).size(), 1u);
    const std::vector<SpoolEntry> held = Spool(kRule).List(SpoolPlace::Quarantine);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.back().raw, big);
    EXPECT_NE(held.back().reason.find(c.reason), std::string::npos) << held.back().reason;
    const std::vector<StoredMail> mails = servers.StoredMailsTo(supervisor);
    ASSERT_EQ(mails.size(), notices + 1);
    // The notice names the mail instead of attaching it, so it stays small.
    EXPECT_LT(mails.back().raw.size(), 10000u) << "the mail is named, not attached";
  }
}

TEST_F(WorkflowRunTest, RuleWithoutAUsableSpoolLeavesItsMailboxAlone) {
  // The spool's place is taken by a file: nothing is read, nothing is lost.
  std::ofstream(data / "Tolvane") << "in the way";
  // Checked over both POP3 and IMAP.
  for (int poType : {0, 1}) {
    SCOPED_TRACE(poType ? "IMAP" : "POP3");
    ReadOver(poType);
    box.Clear();
    PutRequest(Request("K-OK"));

    const WorkflowRunResult result = RunRule();

    EXPECT_TRUE(result.spoolFailed);
    // The run stops before any read, so the request stays unseen.
    EXPECT_EQ(result.readAttempts, 0);
    EXPECT_EQ(box.CountUnseen(), 1);
    EXPECT_TRUE(emulator.Calls().empty());
    ASSERT_FALSE(output.lines.empty());
    EXPECT_TRUE(Contains(output.lines.back(), "the spool of this rule can not be used"))
        << output.lines.back();
  }
}

TEST_F(WorkflowRunTest, SecondRunOfTheSameRuleWaitsAndGivesUp) {
  // The second run waits one second for the lock.
  SetLimit("RunLockWaitSeconds", 1);
  PutRequest(Request("K-OK"));
  Spool spool(kRule);
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  WorkflowRunResult result;
  {
    // Taking the lock with a zero wait stands in for a run already in progress; the lock is
    // released when the block ends.
    const RuleLock other(spool.LockFile(), std::chrono::milliseconds(0));
    ASSERT_TRUE(other.Held());
    result = RunRule();
  }
  EXPECT_TRUE(result.locked);
  EXPECT_FALSE(result.Completed());
  EXPECT_EQ(output.lines,
            TextList{"Another run of this rule is in progress (waited 1 s); this run did not "
                     "start. Try again later."});
  EXPECT_EQ(box.CountUnseen(), 1);
  EXPECT_TRUE(emulator.Calls().empty());

  // With the lock released, the same rule runs and answers.
  result = RunRule();
  EXPECT_TRUE(result.Succeeded()) << log.All();
  EXPECT_EQ(box.CountUnseen(), 0);
}

// ---------------------------------------------------------------- hostile requests

TEST_F(WorkflowRunTest, DamagedRequestIsQuarantinedAndNeverAnswered) {
  // Each block decodes, but a field would make the relay mail someone else or
  // carries bytes no requester's program writes: no answer to anyone, no call
  // to the service, the mail kept in the quarantine and the supervisor told.
  const std::string victim = UniqueName("victim") + "@elsewhere.example";
  // The real requester; neither this address nor the victim may receive anything.
  const std::string requester = UniqueName("requester") + "@customer.example";
  struct Case {
    const char* name;
    std::function<void(TActivationParams&)> damage;
    const char* reason;  // in the quarantine's reason
  };
  // Each damage comes with the words the quarantine reason must contain.
  const std::vector<Case> cases = {
      {"comma list", [&](TActivationParams& r) { r.sEMail = requester + ", " + victim; },
       "not exactly one address"},
      {"semicolon list", [&](TActivationParams& r) { r.sEMail = requester + ";" + victim; },
       "not a plain address"},
      {"CR LF and a header",
       [&](TActivationParams& r) { r.sEMail = requester + "\r\nBcc: " + victim; },
       "control character"},
      {"bare LF", [&](TActivationParams& r) { r.sEMail = requester + "\n" + victim; },
       "control character"},
      {"NUL", [&](TActivationParams& r) { r.sEMail = victim + std::string(1, '\0') + requester; },
       "control character"},
      {"display name", [&](TActivationParams& r) { r.sEMail = requester + " <" + victim + ">"; },
       "not a plain address"},
      {"group",
       [&](TActivationParams& r) { r.sEMail = "team: " + requester + ", " + victim + ";"; },
       "group"},
      {"encoded word", [&](TActivationParams& r) { r.sEMail = "=?utf-8?q?" + victim + "?="; },
       "encoded word"},
      {"comment", [&](TActivationParams& r) { r.sEMail = requester + " (" + victim + ")"; },
       "not a plain address"},
      {"1 MB address",
       [&](TActivationParams& r) { r.sEMail = std::string(1 << 20, 'a') + "@customer.example"; },
       "longer than 254 bytes"},
      {"no UTF-8 in a name",
       [](TActivationParams& r) {
         // A lone high byte that is not valid UTF-8 in that place.
         r.sLastName =
             "M\xfc"
             "ller";
       },
       "sName is not UTF-8"},
      {"control character in the project",
       [](TActivationParams& r) { r.sProject = "Lumen\x1b[2J"; },
       "sProject holds a control character"},
      {"line break in the serial", [](TActivationParams& r) { r.sEntryKey = "K-OK\r\nBcc: x"; },
       "sEntryKey holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.Clear();
    log.Clear();
    TActivationParams request = Request("K-OK");
    request.sEMail = requester;
    c.damage(request);
    // The From header is given apart from the damaged field, so only the block carries the damage.
    const std::string raw = RequestMailText(request, "someone@customer.example");
    box.PutMail(raw);
    const size_t notices = servers.StoredMailsTo(supervisor).size();
    const size_t held = Spool(kRule).List(SpoolPlace::Quarantine).size();

    const WorkflowRunResult result = RunRule();

    EXPECT_EQ(result.damagedRequests, 1) << log.All();
    EXPECT_EQ(result.quarantined, 1);
    // Neither sent nor failed: no answer is tried at all.
    EXPECT_EQ(result.responsesSent + result.responsesFailed, 0);
    EXPECT_TRUE(emulator.Calls().empty()) << "the service is never asked";
    EXPECT_TRUE(servers.StoredMailsTo(victim).empty());
    EXPECT_TRUE(servers.StoredMailsTo(requester).empty());
    EXPECT_TRUE(servers.StoredMailsTo(forwardError).empty());
    EXPECT_EQ(box.CountUnseen(), 0);
    const std::vector<SpoolEntry> quarantined = Spool(kRule).List(SpoolPlace::Quarantine);
    ASSERT_EQ(quarantined.size(), held + 1);
    // The mailbox keeps the mail as it was given, but for the line breaks
    // and NULs of its readable part (the request block is unchanged).
    const std::string block = raw.substr(raw.find("--- STARTBLOCK ---"));
    // The block is kept as written, from its start marker to the end.
    EXPECT_TRUE(quarantined.back().raw.ends_with(block)) << "nothing lost";
    EXPECT_TRUE(Contains(quarantined.back().reason, c.reason)) << quarantined.back().reason;
    EXPECT_TRUE(Spool(kRule).List(SpoolPlace::Open).empty());
    const std::vector<StoredMail> told = servers.StoredMailsTo(supervisor);
    ASSERT_EQ(told.size(), notices + 1) << log.All();
    EXPECT_EQ(SubjectOf(told.back()), "Brevora keeps an E-Mail in the quarantine");
    EXPECT_TRUE(Contains(TextOf(told.back()), "damaged activation request"));
  }
}

TEST_F(WorkflowRunTest, BitFlippedRequestBlockIsNeverAnswered) {
  // One bit flipped in the carrier garbles a piece of the decoded block: the
  // request is damaged (or unreadable), kept in the quarantine, and neither
  // sent to the service nor answered.
  for (const size_t offset : {size_t{10}, size_t{140}, size_t{300}}) {
    SCOPED_TRACE(offset);
    box.Clear();
    const TActivationParams request = Request("K-OK");
    std::string raw = RequestMailText(request);
    const size_t carrier = raw.find("--- STARTBLOCK ---\r\n") + 20;
    ASSERT_LT(carrier + offset, raw.find("--- ENDBLOCK ---"));
    char& c = raw[carrier + offset];
    c = c == 'A' ? 'B' : 'A';  // another Base64 digit: a few bits differ
    box.PutMail(raw);
    const size_t held = Spool(kRule).List(SpoolPlace::Quarantine).size();

    const WorkflowRunResult result = RunRule();

    EXPECT_EQ(result.quarantined, 1) << log.All();
    EXPECT_EQ(result.responsesSent + result.responsesFailed, 0);
    EXPECT_TRUE(emulator.Calls().empty());
    EXPECT_TRUE(servers.StoredMailsTo(request.sEMail).empty());
    EXPECT_EQ(Spool(kRule).List(SpoolPlace::Quarantine).size(), held + 1);
  }
}

TEST_F(WorkflowRunTest, HeadersFromRequestDataStayOnOneLine) {
  // A name, project or module with line breaks or control characters goes
  // into the subject of the answer through the templates: it stays one
  // header, and nothing of it becomes a header of its own. (The run refuses
  // such requests; the response itself must hold as well.)
  rule.ResponseLanguages.GetItem(0).EMailSubjectSuccess = "keys for $$name in $$project";
  // Two control bytes in the project and CR LF pairs in the name.
  TActivationParams request = Request("K-OK");
  request.sName = "Eve\r\nBcc: victim@elsewhere.example\r\nX-Evil: 1";
  request.sProject = "P\x01\x7f";
  // The mail is built for the rule with the request's values.
  TRequestMail mail(rule);
  mail.FillReplacerWithParams(request);
  // The rule and the language must be active before the answer is sent.
  ASSERT_TRUE(rules.SetActiveInstance(&rule));
  rule.SetActiveLanguage(kEnglishLanguage);

  ASSERT_TRUE(mail.ReturnSuccessResponse(kRule, {"K1"}, request)) << log.All();

  const StoredMail answer = OnlyMailTo(request.sEMail);
  EXPECT_EQ(answer.rcptTos, std::vector<std::string>{request.sEMail});
  const std::string headers = answer.raw.substr(0, answer.raw.find("\r\n\r\n"));
  EXPECT_FALSE(Contains(headers, "\r\nBcc:")) << headers;
  EXPECT_FALSE(Contains(headers, "\r\nX-Evil:")) << headers;
  // Each CR and each LF becomes a space, so "Eve\r\nBcc" reads "Eve  Bcc" with two spaces; the
  // bytes \x01 and \x7f are dropped, leaving "P".
  EXPECT_EQ(SubjectOf(answer), "keys for Eve  Bcc: victim@elsewhere.example  X-Evil: 1 in P");

  // An address a block smuggled in is refused here too, for good.
  request.sEMail = "a@customer.example, victim@elsewhere.example";
  EXPECT_FALSE(mail.ReturnSuccessResponse(kRule, {"K1"}, request));
  // A smuggled second address is refused as a permanent failure.
  EXPECT_TRUE(LastSmtpOutcome().Permanent());
  EXPECT_TRUE(servers.StoredMailsTo("victim@elsewhere.example").empty());
}

TEST_F(WorkflowRunTest, ServiceThatDoesNotAnswerIsDownForTheRestOfTheRun) {
  // The first call that finds no service (no answer in time, or no
  // connection) is the last: the other requests of the run are answered at
  // once with the "try later" response, and the supervisor hears once.
  constexpr int kTimeout = 2;
  // Twenty requests; one time-out for each would far exceed the time bound below.
  constexpr int kRequests = 20;
  SetLimit("SoapTotalTimeout", kTimeout);
  struct Case {
    const char* name;
    std::function<void()> silence;
    size_t calls;  // the emulator's calls so far
  };
  // calls is the emulator's total across the loop. Only the hanging case reaches it, once; the
  // stopped and stalled cases never do.
  const std::vector<Case> cases = {
      {"hangs", [this] { emulator.SetScenario("* mode=hang\n"); }, 1},
      {"refuses the connection", [this] { emulator.Stop(); }, 1},
      // A server that takes the connection and never says a word.
      {"accepts and stays silent",
       [this] {
         rule.WebServiceAddress =
             "http://127.0.0.1:" + std::to_string(servers.port("stall")) + "/service";
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.Clear();
    std::vector<TActivationParams> requests;
    for (int i = 0; i < kRequests; ++i) {
      // The first four letters of the case name keep the serials apart between cases, for example
      // "K-SILENT-hang-0".
      requests.push_back(
          Request("K-SILENT-" + std::string(c.name).substr(0, 4) + "-" + std::to_string(i)));
      PutRequest(requests.back());
    }
    c.silence();
    const size_t notices = servers.StoredMailsTo(supervisor).size();
    const auto start = std::chrono::steady_clock::now();

    const WorkflowRunResult result = RunRule();

    const auto took = std::chrono::steady_clock::now() - start;
    // The bound allows a single time-out plus slack, not one per request.
    EXPECT_LT(took, std::chrono::seconds(kTimeout + 15)) << "one time-out, not one per request";
    EXPECT_EQ(result.requests, kRequests) << log.All();
    // Every request counts as unreachable, the first as well as the ones answered at once.
    EXPECT_EQ(result.serviceUnreachable, kRequests);
    EXPECT_EQ(result.responsesSent, kRequests);
    EXPECT_EQ(emulator.Calls().size(), c.calls) << "no SendCustomerinfo after the silence";
    for (const TActivationParams& request : requests)
      EXPECT_EQ(SubjectOf(OnlyMailTo(request.sEMail)), "error " + request.sEntryKey);
    // One notice for all of them, the first request's among them.
    const std::vector<StoredMail> told = servers.StoredMailsTo(supervisor);
    ASSERT_EQ(told.size(), notices + 1) << "not one notice per run";
    EXPECT_EQ(SubjectOf(told.back()),
              "Brevora reports an error: the activation service does not answer");
    const std::string notice = TextOf(told.back());
    EXPECT_TRUE(Contains(notice, "did not answer")) << notice;
    for (const TActivationParams& request : requests)
      EXPECT_TRUE(Contains(notice, "serial " + request.sEntryKey + " ")) << notice;
    EXPECT_TRUE(Spool(kRule).List(SpoolPlace::Open).empty());
  }
}

TEST_F(WorkflowRunTest, DamagedSpoolFilesAreSetAsideAndTheRunGoesOn) {
  // An entry cut short after it got its keys is neither forwarded as "not a
  // request" nor answered with half a mail; a folder among the entries is
  // skipped. The supervisor hears of both, and the run answers the new mail.
  rule.IgnoreNonActivationMessages = false;
  Spool spool(kRule);
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  SpoolEntry entry;
  // An entry that already holds its keys, so it would be answered from the spool.
  entry.sender = "jane@customer.example";
  entry.step = SpoolStep::ServiceAnswered;
  entry.keys = {"K1"};
  entry.raw = RequestMailText(Request("K-OK"));
  ASSERT_TRUE(spool.Add(entry, false, error)) << error;
  const std::string path = spool.PathOf(entry);
  // Cutting 300 bytes off the entry's file breaks its checksum.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 300);
  // A folder named like an entry, among the open entries.
  std::filesystem::create_directory(spool.Folder() + "/open/0000-folder.mail");
  const TActivationParams fresh = Request("K-OK");
  PutRequest(fresh);

  const WorkflowRunResult result = RunRule();

  EXPECT_EQ(result.quarantined, 1) << log.All();
  EXPECT_EQ(result.responsesSent, 1);
  EXPECT_EQ(servers.StoredMailsTo(fresh.sEMail).size(), 1u);
  EXPECT_TRUE(servers.StoredMailsTo(forwardOther).empty()) << "never taken for other mail";
  EXPECT_FALSE(std::filesystem::exists(path));
  // The cut entry is moved to the quarantine with a ".mail.damaged" ending.
  EXPECT_TRUE(
      std::filesystem::exists(spool.Folder() + "/quarantine/" + entry.name + ".mail.damaged"));
  EXPECT_TRUE(std::filesystem::is_directory(spool.Folder() + "/open/0000-folder.mail"));
  const std::vector<StoredMail> told = servers.StoredMailsTo(supervisor);
  // One notice for each damaged spool item.
  ASSERT_EQ(told.size(), 2u) << log.All();
  std::string notices = TextOf(told[0]) + TextOf(told[1]);
  EXPECT_TRUE(Contains(notices, "checksum does not match")) << notices;
  EXPECT_TRUE(Contains(notices, "is a folder")) << notices;
}

}  // namespace
}  // namespace brevora

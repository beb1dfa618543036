// The relay left alone with real mail: requests in a real mailbox, the
// activation service emulator answering, and what the SMTP server stored read
// back. Mails that a program sent (automatic replies, bounces, the relay's
// own) are never answered; the supervisor gets at most one notice an hour per
// rule, naming everything held back; and the relay's own save of the rule
// file keeps what an editor saved while the relay held an older copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/rule_file_guard.h"
#include "foundation/clock.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "mail/mail_test_support.h"
#include "request/activation_params.h"
#include "support/run_program.h"
#include "support/service_emulator.h"
#include "workflow/mime_message.h"
#include "workflow/outgoing_mail.h"
#include "workflow/relay_service.h"
#include "workflow/request_block_writer.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::RunProgram;
using test_support::ServiceEmulator;
using test_support::UniqueName;

TDateTime At(int day, int hour, int minute) {
  return EncodeDate(2026, 3, day) + EncodeTime(hour, minute, 0, 0);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class RelayLeftAloneTest : public MailTest {
 protected:
  explicit RelayLeftAloneTest(int informDays = 0)
      : box(servers), emulator("K-FAULT mode=fault\n* keys=K1;a\n") {
    std::ofstream(ruleFile)
        << "<Brevora><Instances><Instance name=\"Main\">"
        << "<IncEMailServer>" << servers.host() << "</IncEMailServer><IncEMailAccount>"
        << box.user() << "</IncEMailAccount><IncEMailPassword>" << box.password()
        << "</IncEMailPassword><IncEMailPort>" << servers.port("imap")
        << "</IncEMailPort><IncEMailPOType>1</IncEMailPOType><IncEMailUseSSL>false"
        << "</IncEMailUseSSL><IgnoreNonActivationMessages>false</IgnoreNonActivationMessages>"
        << "<ForwardOtherAddress>" << forward << "</ForwardOtherAddress>"
        << "<ForwardSuccessfullyProcessedMessages>false</ForwardSuccessfullyProcessedMessages>"
        << "<ForwardErroneousProcessedMessages>false</ForwardErroneousProcessedMessages>"
        << "<WebServiceAddress>" << emulator.Url() << "</WebServiceAddress>"
        << "<ResponseSenderAddress>activation@vendor.example</ResponseSenderAddress>"
        << "<SMTPServer>" << servers.host() << "</SMTPServer><SMTPPort>" << servers.port("smtp")
        << "</SMTPPort><SMTPUseSSL>false</SMTPUseSSL>"
        << "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
        << "<SupervisorAddress>" << supervisor << "</SupervisorAddress>"
        << "<InformIntervall>" << informDays << "</InformIntervall>"
        << "<Schedules><Schedule><Schedulename>S</Schedulename>"
        << "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules>"
        << "</Instance></Instances></Brevora>\n";
    mgrs.InitEmpty(ruleFile);
    mgrs.RefreshInstanceConfigs(rules);
    StartRelay();
  }

  // A fresh relay on the same files, as after a restart.
  void StartRelay() {
    relay.reset();
    relay = std::make_unique<RelayService>(
        mgrs, rules, statistics, state, [this](const std::string& rule) {
          lastRun =
              ProcessInstanceAction(rules, statistics, rule, nullptr, nullptr, nullptr, nullptr);
          return lastRun;
        });
  }

  void Pass(TDateTime moment) {
    now = moment;
    relay->RunDueRules({});
  }

  // A request mail as the protected program writes it; extraHeaders come
  // first, from replaces the From line.
  std::string RequestMail(const std::string& serial, const std::string& requester,
                          const std::string& extraHeaders = "", const std::string& from = "") {
    TActivationParams request;
    request.sEntryKey = serial;
    request.sProject = "Lumen Designer";
    request.sModuleID = "MOD7";
    request.sEMail = requester;
    request.iLanguage = 20000;
    TestRequestMail mail;
    EXPECT_TRUE(
        ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), mail))
        << log.All();
    std::string raw = extraHeaders;
    raw += "From: " + (from.empty() ? "<" + requester + ">" : from) + "\r\n";
    raw += "To: relay@vendor.example\r\nSubject: " + mail.sSubject + "\r\n";
    raw += "Message-ID: <" + UniqueName("request") + "@customer.example>\r\n";
    raw += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (const std::string& line : mail.slBody)
      raw += line + "\r\n";
    return raw;
  }

  TempFolder folder;
  TempFolder data;
  ScopedEnv commonData{"BREVORA_COMMON_DATA_DIR", data.str().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noProxyUpper{"HTTP_PROXY", nullptr};
  TestMailbox box;
  ServiceEmulator emulator;
  const std::string ruleFile = folder / "Brevora.xml";
  const std::string forward = UniqueName("other") + "@vendor.example";
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
  TInstanceMgrs mgrs;
  TInstances rules;
  TSupervisorStatistics statistics;
  RelayState state{folder / "relay.state"};
  TDateTime now = At(2, 7, 0);
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  std::unique_ptr<RelayService> relay;
  WorkflowRunResult lastRun;
};

// Each of these carries a request block, yet a program sent it: answering
// could start a loop with an automatic responder or flood a mailbox. It is
// forwarded as any mail that is no request; the ordinary requests beside
// them are answered, and the answers say they are automatic replies.
TEST_F(RelayLeftAloneTest, MailsAProgramSentAreNeverAnswered) {
  struct Case {
    const char* name;
    std::string headers;
    std::string from;  // empty: the requester
    bool answered;
  };
  const Case cases[] = {
      {"an automatic reply", "Auto-Submitted: auto-replied\r\n", "", false},
      {"a generated mail", "Auto-Submitted: auto-generated (vacation)\r\n", "", false},
      {"a bounce", "Return-Path: <>\r\n", "", false},
      {"from the relay's answer address", "", "Activation <ACTIVATION@vendor.example>", false},
      {"from the relay's notice address", "", "relay@vendor.example", false},
      {"marked as sent by a person", "Auto-Submitted: no\r\n", "", true},
      {"an ordinary request", "Return-Path: <someone@customer.example>\r\n", "", true},
  };
  std::vector<std::string> requesters;
  for (const Case& c : cases) {
    requesters.push_back(UniqueName("requester") + "@customer.example");
    box.PutMail(RequestMail("K-" + UniqueName("ok"), requesters.back(), c.headers, c.from));
  }
  Pass(At(2, 7, 0));
  Pass(At(2, 8, 1));
  EXPECT_EQ(box.CountUnseen(), 0) << log.All();

  size_t notAnswered = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (!cases[i].answered) {
      ++notAnswered;
      EXPECT_TRUE(servers.StoredMailsTo(requesters[i]).empty()) << log.All();
      continue;
    }
    const StoredMail answer = servers.WaitForStoredMailTo(requesters[i]);
    MimeMessage message;
    message.Parse(answer.raw);
    EXPECT_EQ(message.Header("Auto-Submitted"), "auto-replied") << answer.raw;
  }
  // Forwarded as mails that are no request.
  servers.WaitForStoredMail(
      [&](const StoredMail&) { return servers.StoredMailsTo(forward).size() >= notAnswered; });
  EXPECT_EQ(servers.StoredMailsTo(forward).size(), notAnswered) << log.All();
  EXPECT_TRUE(log.Mentions("is never answered: it has an empty return path")) << log.All();
}

// Fifty requests fail at the service in one run: the supervisor gets one
// notice that names all fifty, not fifty mails. More failures within the
// hour wait (kept in a file, so a restart loses none) and go out together
// once the hour is over.
TEST_F(RelayLeftAloneTest, OneNoticeAnHourNamesEveryHeldBackNotice) {
  constexpr int kFailed = 50;
  for (int i = 0; i < kFailed; ++i)
    box.PutMail(RequestMail("K-FAULT", UniqueName("requester") + "@customer.example"));
  Pass(At(2, 7, 0));
  Pass(At(2, 8, 1));
  ASSERT_EQ(box.CountUnseen(), 0) << log.All();

  const StoredMail notice = servers.WaitForStoredMailTo(supervisor);
  MimeMessage message;
  message.Parse(notice.raw);
  EXPECT_EQ(message.Subject(), "Brevora reports 50 notices of rule Main");
  EXPECT_EQ(message.Header("Auto-Submitted"), "auto-generated");
  TRequestMail read;
  read.msg.Parse(notice.raw);
  const std::string text = read.GetMessageText();
  EXPECT_EQ(Occurrences(text, ": Brevora informs: Error "), size_t(kFailed)) << text;
  std::set<std::string> entries;
  for (size_t at = text.find(", entry "); at != std::string::npos;
       at = text.find(", entry ", at + 1))
    entries.insert(text.substr(at + 8, text.find(':', at) - at - 8));
  EXPECT_EQ(entries.size(), size_t(kFailed)) << text;
  ASSERT_EQ(servers.StoredMailsTo(supervisor).size(), 1u);

  // A notice within the hour after it is held back, also over a restart of
  // the relay, and goes out alone once the hour is over.
  now = At(2, 8, 20);
  EXPECT_TRUE(SendSupervisorMail(*rules.FindInstance("Main"), "Mailbox trouble", "The details"));
  StartRelay();
  Pass(At(2, 8, 40));
  EXPECT_EQ(servers.StoredMailsTo(supervisor).size(), 1u) << log.All();
  EXPECT_TRUE(std::filesystem::exists(folder / "relay.notices"));

  Pass(At(2, 9, 2));
  servers.WaitForStoredMail(
      [&](const StoredMail&) { return servers.StoredMailsTo(supervisor).size() >= 2; });
  const std::vector<StoredMail> both = servers.StoredMailsTo(supervisor);
  ASSERT_EQ(both.size(), 2u) << log.All();
  MimeMessage last;
  last.Parse(both[0].raw == notice.raw ? both[1].raw : both[0].raw);
  EXPECT_EQ(last.Subject(), "Mailbox trouble") << last.Raw();
}

// Twenty requests meet one fault each: the run that meets it does not
// succeed and says so (in the log, or by how the process ended), and once the
// fault is mended every requester gets exactly one answer: none lost, none
// twice. Each row prints what it saw, so the figures can be quoted.
TEST_F(RelayLeftAloneTest, FaultsLoseNoRequestAndAnswerNoneTwice) {
  constexpr int kRequests = 20;
  struct Case {
    const char* name;
    // Meets the fault with the requests waiting; true when the failure shows.
    std::function<bool()> meetFault;
    // Mends the fault and runs until nothing is left, then once more.
    std::function<void()> mend;
  };
  const int smtpPort = servers.port("smtp");
  const int imapPort = servers.port("imap");
  const std::string serviceAnswers = "* keys=K1;a\n";
  // The programs run on the folders of this test: the rule file where
  // start-up looks for it, their own state below a home of their own.
  const std::filesystem::path programFolder = data / "Tolvane/Brevora";
  const std::string programRuleFile = programFolder / "Brevora.xml";
  TempFolder programHome;
  const test_support::EnvironmentList programEnvironment = {
      {"XDG_CONFIG_HOME", programHome / "config"},
      {"XDG_STATE_HOME", programHome / "state"},
      {"HOME", programHome.str()},
      {"http_proxy", ""},
      {"HTTP_PROXY", ""}};
  const auto Program = [&](const std::vector<std::string>& args) {
    return RunProgram(test_support::CliProgram(), args, programEnvironment);
  };
  const auto StartProgram = [&](const std::vector<std::string>& args) {
    return std::make_unique<test_support::StartedProgram>(test_support::CliProgram(), args,
                                                          programEnvironment);
  };
  const auto GiveProgramsTheRuleFile = [&] {
    std::filesystem::create_directories(programFolder);
    std::filesystem::copy_file(ruleFile, programRuleFile,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(
        programRuleFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  // The relay's state names a moment just gone: the rule is due at once.
  const auto DueAtOnce = [&] {
    std::ofstream stateFile(programFolder / "relay.state", std::ios::trunc);
    stateFile.precision(17);
    stateFile << "Main\t" << NowDateTime() - 0.01 << "\t0 0 0 0 0 0\n";
  };
  const auto KeysAsked = [&] {
    size_t count = 0;
    for (const test_support::EmulatorCall& call : emulator.Calls())
      count += call.operation == "CheckModule";
    return count;
  };
  // Waits (about 30 s at most) until the condition holds.
  const auto WaitUntil = [](const std::function<bool()>& condition) {
    for (int tries = 0; tries < 3000 && !condition(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  };
  int day = 2;
  // The in-process relay meets a fault of the rule's servers.
  const auto RelayMeets = [&](const std::function<void(TInstance&)>& breakRule) {
    return [&, breakRule] {
      breakRule(*rules.FindInstance("Main"));
      log.Clear();
      Pass(At(day++, 8, 1));
      EXPECT_FALSE(lastRun.Succeeded());
      const bool logged = log.Mentions("Relay: the run of rule Main did not succeed");
      EXPECT_TRUE(logged) << log.All();
      return !lastRun.Succeeded() && logged;
    };
  };
  const auto RelayMends = [&](const std::function<void(TInstance&)>& mendRule) {
    return [&, mendRule] {
      mendRule(*rules.FindInstance("Main"));
      Pass(At(day++, 8, 1));
      EXPECT_TRUE(lastRun.Succeeded()) << log.All();
      Pass(At(day++, 8, 1));  // nothing left: nothing is sent again
    };
  };
  // Two runs of the program to the end: the second finds nothing left.
  const auto ProgramRunsTwice = [&] {
    emulator.SetScenario(serviceAnswers);
    for (int run = 0; run < 2; ++run) {
      const test_support::ProgramResult result = Program({"run", "Main"});
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
  };
  const std::string edited = "Edited under the relay";
  const Case cases[] = {
      {"the mailbox is down", RelayMeets([](TInstance& rule) { rule.IncEMailPort = 1; }),
       RelayMends([imapPort](TInstance& rule) { rule.IncEMailPort = imapPort; })},
      {"the SMTP server is down with answers waiting",
       RelayMeets([](TInstance& rule) { rule.SMTPPort = 1; }),
       RelayMends([smtpPort](TInstance& rule) { rule.SMTPPort = smtpPort; })},
      // Every request gets the "try later" answer: a run that met no
      // service does not pass for one that succeeded.
      {"the activation service is down",
       RelayMeets([](TInstance& rule) { rule.WebServiceAddress = "http://127.0.0.1:1/service"; }),
       RelayMends([&](TInstance& rule) { rule.WebServiceAddress = emulator.Url(); })},
      // The relay as a timer starts it: a fault of the service fails the run.
      {"the service answers with a fault",
       [&] {
         GiveProgramsTheRuleFile();
         DueAtOnce();
         emulator.SetScenario("* mode=fault\n");
         const test_support::ProgramResult served = Program({"serve", "--once"});
         EXPECT_EQ(served.exitCode, 69) << served.out << served.err;
         const bool said =
             served.err.find("the run of rule Main ended with exit code 69") != std::string::npos;
         EXPECT_TRUE(said) << served.err;
         return served.exitCode == 69 && said;
       },
       ProgramRunsTwice},
      {"the run is killed halfway",
       [&] {
         GiveProgramsTheRuleFile();
         // Every call waits a little, so the kill lands while the keys of a
         // request are asked for.
         emulator.SetScenario("* keys=K1;a delay=100\n");
         const size_t before = KeysAsked();
         std::unique_ptr<test_support::StartedProgram> run = StartProgram({"run", "Main"});
         const bool halfway = WaitUntil([&] { return KeysAsked() >= before + kRequests / 2; });
         run->Signal(SIGKILL);
         run->Wait();
         EXPECT_TRUE(halfway);
         EXPECT_EQ(run->termSignal, SIGKILL);
         // The request in hand waits in the spool, where the operator sees it.
         const test_support::ProgramResult spool = Program({"spool", "list"});
         const bool held = spool.out.find("\nMain\t") != std::string::npos;
         EXPECT_TRUE(held) << spool.out << spool.err;
         return halfway && run->termSignal == SIGKILL && held;
       },
       ProgramRunsTwice},
      {"an editor sets a field of the rule while the relay serves",
       [&] {
         GiveProgramsTheRuleFile();
         DueAtOnce();
         emulator.SetScenario("* keys=K1;a delay=100\n");
         const size_t before = KeysAsked();
         std::unique_ptr<test_support::StartedProgram> serve = StartProgram({"serve", "--once"});
         EXPECT_TRUE(WaitUntil([&] { return KeysAsked() >= before + kRequests / 2; }));
         const test_support::ProgramResult set =
             Program({"rules", "set", "Main", "DefaultProject=" + edited});
         EXPECT_EQ(set.exitCode, 0) << set.out << set.err;
         // The edit was saved while requests still waited for the relay.
         EXPECT_LT(KeysAsked(), before + kRequests);
         const test_support::ProgramResult served = serve->Wait();
         EXPECT_EQ(served.exitCode, 0) << served.out << served.err;
         // No fault to show: the edit and the relay's run both succeed.
         return set.exitCode != 0 || served.exitCode != 0;
       },
       [&] {
         ProgramRunsTwice();
         const test_support::ProgramResult field =
             Program({"rules", "get", "Main", "DefaultProject"});
         EXPECT_NE(field.out.find(edited), std::string::npos) << field.out << field.err;
       }},
  };
  const bool faultShows[] = {true, true, true, true, true, false};
  // The pause before a failed answer is tried again goes by the machine's
  // clock, not the one the test moves: every run tries again.
  TQSReg::Integer(kMainSettingsKey, "AnswerRetryMinutes", 0, RegistryRoot::LocalMachine)
      .SetAsInteger(0);
  Pass(At(2, 7, 0));
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.name);
    std::vector<std::string> requesters;
    for (int i = 0; i < kRequests; ++i) {
      requesters.push_back(UniqueName("requester") + "@customer.example");
      box.PutMail(RequestMail("K-" + UniqueName("ok"), requesters.back()));
    }
    const bool visible = c.meetFault();
    EXPECT_EQ(visible, faultShows[row]);
    c.mend();

    const auto Answers = [&](const std::string& requester) {
      return servers.StoredMailsTo(requester).size();
    };
    try {
      servers.WaitForStoredMail(
          [&](const StoredMail&) {
            return std::all_of(requesters.begin(), requesters.end(),
                               [&](const std::string& r) { return Answers(r) > 0; });
          },
          std::chrono::seconds(10));
    } catch (const std::exception&) {
      // Counted as lost below.
    }
    const auto lost = std::count_if(requesters.begin(), requesters.end(),
                                    [&](const std::string& r) { return Answers(r) == 0; });
    const auto twice = std::count_if(requesters.begin(), requesters.end(),
                                     [&](const std::string& r) { return Answers(r) > 1; });
    std::cout << "[ fault    ] " << c.name << ": " << kRequests << " requests, failure "
              << (visible ? "shown" : "not shown") << " (to be "
              << (faultShows[row] ? "shown" : "none") << "), lost " << lost << ", answered twice "
              << twice << std::endl;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    for (const std::string& requester : requesters)
      EXPECT_EQ(servers.WaitForStoredMailTo(requester).rcptTos.size(), 1u);
    for (const std::string& requester : requesters)
      EXPECT_EQ(servers.StoredMailsTo(requester).size(), 1u) << requester << "\n" << log.All();
    EXPECT_EQ(box.CountUnseen(), 0);
  }
}

class RelayRuleFileTest : public RelayLeftAloneTest {
 protected:
  RelayRuleFileTest() : RelayLeftAloneTest(1) {}
};

// An editor saves the rule file while the relay holds an older copy, just as
// the relay stores the moment of its statistics mail: the editor's change
// stays, the moment is stored, and no second statistics mail goes out.
TEST_F(RelayRuleFileTest, TheRelaysSaveKeepsAnEditorsChange) {
  Pass(At(2, 7, 0));  // counting starts; the moment is stored
  SetBeforeRuleFileLockHook([this](const std::string&) {
    TInstanceMgrs editorMgrs;
    TInstances editor;
    editorMgrs.InitEmpty(ruleFile);
    editorMgrs.RefreshInstanceConfigs(editor);
    editor.FindInstance("Main")->DefaultProject = "Edited meanwhile";
    EXPECT_TRUE(editor.SaveToXML(editorMgrs).Ok());
  });
  Pass(At(3, 9, 0));  // a day later: the statistics mail, and the save
  SetBeforeRuleFileLockHook({});
  servers.WaitForStoredMailTo(supervisor);

  TInstances stored;
  ASSERT_TRUE(stored.RefreshFromXML(ruleFile, &mgrs.GetItem(0)));
  ASSERT_EQ(stored.Count(), 1);
  EXPECT_EQ(stored.GetItem(0).DefaultProject, "Edited meanwhile");
  EXPECT_EQ(stored.GetItem(0).LastInformMail, At(3, 9, 0));
  EXPECT_EQ(rules.FindInstance("Main")->DefaultProject, "Edited meanwhile");

  Pass(At(3, 10, 0));
  Pass(At(3, 20, 0));
  EXPECT_EQ(servers.StoredMailsTo(supervisor).size(), 1u) << log.All();
}

}  // namespace
}  // namespace brevora

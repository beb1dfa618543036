// The relay running real workflow runs at its rules' moments: a rule's
// mailbox on the real IMAP server is emptied at the rule's moment and not
// before, with the program's clock moved by the test.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "mail/mail_test_support.h"
#include "workflow/relay_service.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::TestMailbox;
using test_support::UniqueName;

// The date part and the time part of a TDateTime are added, so At(3, 8, 0) lies exactly one day
// after At(2, 8, 0), as the last pass of the test relies on.
TDateTime At(int day, int hour, int minute) {
  return EncodeDate(2026, 3, day) + EncodeTime(hour, minute, 0, 0);
}

class RelayRunsTest : public MailTest {
 protected:
  RelayRunsTest() : box(servers) {
    // One rule, Main, reads the test mailbox over plain IMAP and forwards mail that is no request
    // to `forward` over plain SMTP; its one schedule carries only a time of day, 08:00, so the
    // rule falls due once each day.
    std::ofstream(folder / "Brevora.xml")
        << "<Brevora><Instances><Instance name=\"Main\">"
        << "<IncEMailServer>" << servers.host() << "</IncEMailServer><IncEMailAccount>"
        << box.user() << "</IncEMailAccount><IncEMailPassword>" << box.password()
        << "</IncEMailPassword><IncEMailPort>" << servers.port("imap")
        << "</IncEMailPort><IncEMailPOType>1</IncEMailPOType><IncEMailUseSSL>false"
        << "</IncEMailUseSSL><IgnoreNonActivationMessages>false</IgnoreNonActivationMessages>"
        << "<ForwardOtherAddress>" << forward << "</ForwardOtherAddress>"
        << "<SMTPServer>" << servers.host() << "</SMTPServer><SMTPPort>" << servers.port("smtp")
        << "</SMTPPort><SMTPUseSSL>false</SMTPUseSSL>"
        << "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
        << "<InformIntervall>0</InformIntervall>"
        << "<Schedules><Schedule><Schedulename>S</Schedulename>"
        << "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules>"
        << "</Instance></Instances></Brevora>\n";
    // The rule file is loaded before `rules` is filled from it, and both are ready before the
    // relay is built over them.
    mgrs.InitEmpty(folder / "Brevora.xml");
    mgrs.RefreshInstanceConfigs(rules);
    relay = std::make_unique<RelayService>(
        mgrs, rules, statistics, state, [this](const std::string& rule) {
          // Each due rule runs the real workflow, which reads the mailbox and forwards what it
          // finds.
          return ProcessInstanceAction(rules, statistics, rule, nullptr, nullptr, nullptr, nullptr);
        });
  }

  void Pass(TDateTime moment) {
    // Moves the clock the program reads, then lets the relay run whatever is due by that moment.
    now = moment;
    relay->RunDueRules({});
  }

  TempFolder folder;
  TempFolder data;
  ScopedEnv commonData{"BREVORA_COMMON_DATA_DIR", data.str().c_str()};
  TestMailbox box;
  const std::string forward = UniqueName("other") + "@vendor.example";
  TInstanceMgrs mgrs;
  TInstances rules;
  TSupervisorStatistics statistics;
  RelayState state{folder / "relay.state"};
  // 07:00 on the second day, an hour before the rule's moment.
  TDateTime now = At(2, 7, 0);
  // Every clock reading in the program returns `now`, so only Pass moves time; it is declared
  // after `now`, which it reads.
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  // Built in the constructor body, once the rules are loaded.
  std::unique_ptr<RelayService> relay;
};

TEST_F(RelayRunsTest, TheMailboxIsEmptiedAtTheRulesMomentAndNotBefore) {
  box.PutMail(
      "From: friend@example.test\r\nTo: relay@vendor.example\r\nSubject: Lunch\r\n"
      "Message-ID: <" +
      UniqueName("lunch") + "@example.test>\r\n\r\nSee you on Friday.\r\n");
  // At 07:00 and at 07:59 the 08:00 moment has not come, so the mail must stay unseen and nothing
  // may be forwarded.
  Pass(At(2, 7, 0));
  Pass(At(2, 7, 59));
  EXPECT_EQ(box.CountUnseen(), 1) << "the rule ran before its moment\n" << log.All();
  EXPECT_TRUE(servers.StoredMailsTo(forward).empty());

  // At 08:01 the moment has passed: the run reads the mail, which is no activation request, and
  // forwards it.
  Pass(At(2, 8, 1));
  EXPECT_EQ(box.CountUnseen(), 0) << log.All();
  EXPECT_EQ(servers.WaitForStoredMailTo(forward).rcptTos, std::vector<std::string>{forward});

  // The next mail waits for the next day's moment.
  box.PutMail(
      "From: friend@example.test\r\nTo: relay@vendor.example\r\nSubject: Again\r\n"
      "Message-ID: <" +
      UniqueName("again") + "@example.test>\r\n\r\nAnd on Monday?\r\n");
  // At 12:00 the same day, that day's moment was already handled, so the new mail stays unseen.
  Pass(At(2, 12, 0));
  EXPECT_EQ(box.CountUnseen(), 1);
  // At 08:01 on the next day, the next moment is due and the mail is taken.
  Pass(At(3, 8, 0) + 1.0 / 1440);
  EXPECT_EQ(box.CountUnseen(), 0) << log.All();
}

}  // namespace
}  // namespace brevora

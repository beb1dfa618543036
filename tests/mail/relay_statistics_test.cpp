// The relay's statistics mail to a rule's supervisor: sent once per
// "InformIntervall" days with the counts since the last one, the moment kept
// in the rule file; read back from what the SMTP server stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "mail/mail_test_support.h"
#include "workflow/relay_service.h"
#include "workflow/request_mail.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::TempFolder;
using test_support::UniqueName;

TDateTime At(int day, int hour) {
  return EncodeDate(2026, 3, day) + EncodeTime(hour, 0, 0, 0);
}

class RelayStatisticsTest : public MailTest {
 protected:
  RelayStatisticsTest() {
    std::ofstream(folder / "Brevora.xml")
        << "<Brevora><Instances><Instance name=\"Main\">"
        << "<SMTPServer>" << servers.host() << "</SMTPServer><SMTPPort>" << servers.port("smtp")
        << "</SMTPPort><SMTPUseSSL>false</SMTPUseSSL>"
        << "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
        << "<InternalSenderName>Relay</InternalSenderName><SupervisorAddress>" << supervisor
        << "</SupervisorAddress><InformIntervall>2</InformIntervall>"
        << "<Schedules><Schedule><Schedulename>S</Schedulename>"
        << "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules>"
        << "</Instance></Instances></Brevora>\n";
    mgrs.InitEmpty(folder / "Brevora.xml");
    mgrs.RefreshInstanceConfigs(rules);
    relay = std::make_unique<RelayService>(mgrs, rules, statistics, state,
                                           [this](const std::string& rule) {
                                             // A run that read two mails: keys sent
                                             // for one, the other no request.
                                             statistics.IncCheckCounter(rule);
                                             statistics.IncReadCounter(rule);
                                             statistics.IncReadCounter(rule);
                                             statistics.IncSuccessCounter(rule);
                                             statistics.IncSpamCounter(rule);
                                             return WorkflowRunResult{};
                                           });
  }

  void Pass(TDateTime moment) {
    now = moment;
    relay->RunDueRules({});
  }

  TDateTime StoredLastInformMail() {
    TInstances reread;
    EXPECT_TRUE(reread.RefreshFromXML(folder / "Brevora.xml", &mgrs.GetItem(0)));
    return reread.Count() == 1 ? reread.GetItem(0).LastInformMail : -1;
  }

  TempFolder folder;
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
  TInstanceMgrs mgrs;
  TInstances rules;
  TSupervisorStatistics statistics;
  RelayState state{folder / "relay.state"};
  TDateTime now = At(2, 7);
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  std::unique_ptr<RelayService> relay;
};

TEST_F(RelayStatisticsTest, SentOnceAfterTheIntervalWithTheCountsSinceTheLastOne) {
  Pass(At(2, 7));  // counting starts: the moment is kept in the rule file
  EXPECT_EQ(StoredLastInformMail(), At(2, 7));
  Pass(At(2, 9));  // one run
  Pass(At(3, 9));  // another
  EXPECT_TRUE(servers.StoredMailsTo(supervisor).empty()) << "one day is not two";

  Pass(At(4, 7));  // two days after the start: the mail goes out
  const StoredMail stored = servers.WaitForStoredMailTo(supervisor);
  TRequestMail mail;
  mail.msg.Parse(stored.raw);
  EXPECT_EQ(mail.msg.Subject(), "Brevora statistics for rule Main");
  EXPECT_EQ(mail.GetMessageText(),
            "Statistics of the activation relay for rule Main\r\n\r\n"
            "Runs started: 2\r\nMails read: 4\r\nKeys sent: 2\r\nRequests refused: 0\r\n"
            "Service errors: 0\r\nMails that were no request: 2");
  EXPECT_EQ(StoredLastInformMail(), At(4, 7));

  // Once: the next passes send nothing until two more days have passed,
  // and the next mail counts from zero.
  Pass(At(4, 9));
  Pass(At(5, 12));
  EXPECT_EQ(servers.StoredMailsTo(supervisor).size(), 1u);
  Pass(At(6, 9));
  const std::vector<StoredMail> both = servers.StoredMailsTo(supervisor);
  ASSERT_EQ(both.size(), 2u);
  std::vector<std::string> runCounts;
  for (const StoredMail& each : both) {
    TRequestMail read;
    read.msg.Parse(each.raw);
    const std::string text = read.GetMessageText();
    const size_t at = text.find("Runs started: ");
    runCounts.push_back(at == std::string::npos ? text : text.substr(at, 15));
  }
  std::sort(runCounts.begin(), runCounts.end());
  // Days 4, 5 and 6 for the second mail.
  EXPECT_EQ(runCounts, (std::vector<std::string>{"Runs started: 2", "Runs started: 3"}));
}

}  // namespace
}  // namespace brevora

/*
 * Writes a rule configuration for the relay's pool: one customer file per manager, each holding
 * rulesPerManager rules, and a manager file that names every customer file. Each rule gets its own
 * TestMailbox on the test servers. The first mailbox of every ten receives one request mail,
 * composed the way the protected program writes it. The sender and entry key of each request are
 * kept for the test to check.
 */
#include "support/relay_rule_set.h"

#include <fstream>

#include "foundation/date_time.h"
#include "request/activation_params.h"
#include "support/sample_request.h"
#include "workflow/request_block_writer.h"

namespace brevora::test_support {

namespace {

// A request mail as the protected program writes it.
std::string RequestMailFrom(const std::string& requester, const std::string& entryKey) {
  TActivationParams request = SampleRequest(entryKey);
  request.sEMail = requester;
  TestRequestMail composed;
  ComposeTestRequestMail(request, InstallationCodes(true), false, NowDateTime(), composed);
  // The mail is raw message text: header lines ending in CRLF, an empty line, then the composed
  // body lines, each ending in CRLF.
  std::string raw = "From: <" + requester +
                    ">\r\nTo: relay@vendor.example\r\nSubject: " + composed.sSubject +
                    "\r\nMessage-ID: <" + UniqueName("pool") +
                    "@customer.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (const std::string& line : composed.slBody)
    raw += line + "\r\n";
  return raw;
}

}  // namespace

RelayRuleSet::RelayRuleSet(const TestServers& servers, const std::filesystem::path& folder,
                           const RelayRuleSetOptions& options) {
  // A positive imapPort, such as a lag proxy's port, replaces the IMAP server's own port in every
  // rule; SMTP always uses the server's own port.
  const int imapPort = options.imapPort > 0 ? options.imapPort : servers.port("imap");
  std::ofstream managers(folder / "BrevoraManager.xml");
  managers << "<BrevoraManager><InstanceMgrs>";
  for (int m = 0; m < options.managers; ++m) {
    const std::filesystem::path file = folder / ("customer" + std::to_string(m) + ".xml");
    std::ofstream rules(file);
    rules << "<Brevora><Instances>";
    for (int r = 0; r < options.rulesPerManager; ++r) {
      auto& box = fBoxes.emplace_back(std::make_unique<TestMailbox>(servers));
      // Counting from the first box, boxes 1, 11, 21 and so on get a request. The default 40
      // managers of 5 rules therefore give 200 rules and 20 requests, with entry keys K-POOL-1,
      // K-POOL-11 and so on.
      if (fBoxes.size() % 10 == 1) {
        fRequesters.push_back(UniqueName("customer") + "@customer.example");
        fEntryKeys.push_back("K-POOL-" + std::to_string(fBoxes.size()));
        box->PutMail(RequestMailFrom(fRequesters.back(), fEntryKeys.back()));
      }
      // The rule names R0, R1 and onward restart in each customer file, so they are unique only
      // within one manager.
      rules << "<Instance name=\"R" << r << "\"><IncEMailServer>" << servers.host()
            << "</IncEMailServer><IncEMailAccount>" << box->user()
            << "</IncEMailAccount><IncEMailPassword>" << box->password()
            << "</IncEMailPassword><IncEMailPort>" << imapPort
            << "</IncEMailPort><IncEMailPOType>1</IncEMailPOType><IncEMailUseSSL>false"
            << "</IncEMailUseSSL><ForwardSuccessfullyProcessedMessages>false"
            << "</ForwardSuccessfullyProcessedMessages><ForwardErroneousProcessedMessages>false"
            << "</ForwardErroneousProcessedMessages><WebServiceAddress>" << options.serviceUrl
            << "</WebServiceAddress><ResponseSenderAddress>activation@vendor.example"
            << "</ResponseSenderAddress><SMTPServer>" << servers.host() << "</SMTPServer><SMTPPort>"
            << servers.port("smtp") << "</SMTPPort><SMTPUseSSL>false</SMTPUseSSL>"
            << "<InternalSenderAddress>relay@vendor.example</InternalSenderAddress>"
            << "<InformIntervall>0</InformIntervall><Schedules><Schedule><Schedulename>S"
            << "</Schedulename><RunDailyAt>" << options.dailyAt
            << "</RunDailyAt></Schedule></Schedules></Instance>";
    }
    rules << "</Instances></Brevora>\n";
    managers << "<InstanceMgr name=\"M" << m << "\"><Configfile>" << file.string()
             << "</Configfile></InstanceMgr>";
  }
  managers << "</InstanceMgrs></BrevoraManager>\n";
}

int RelayRuleSet::MailsLeft() const {
  int left = 0;
  for (const auto& box : fBoxes)
    left += box->Count();
  return left;
}

}  // namespace brevora::test_support

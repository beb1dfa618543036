#pragma once
// Many rules for the relay's pool, as a hosting set has them: managers of a
// few rules each in one manager file, every rule with a mailbox of its own
// on the test IMAP server (reached at imapPort: the server's own, or a lag
// proxy's), and one activation request in every tenth mailbox.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_servers.h"

namespace brevora::test_support {

struct RelayRuleSetOptions {
  int managers = 40;
  int rulesPerManager = 5;
  int imapPort = 0;  // 0: the test server's own
  std::string serviceUrl;
  // The time of day every rule is due at ("1899-12-30 08:00:00").
  std::string dailyAt;
};

class RelayRuleSet {
 public:
  // Writes the rule files and BrevoraManager.xml into folder.
  RelayRuleSet(const TestServers& servers, const std::filesystem::path& folder,
               const RelayRuleSetOptions& options);

  int Rules() const { return static_cast<int>(fBoxes.size()); }
  // The addresses the requests came from, one a request.
  const std::vector<std::string>& Requesters() const { return fRequesters; }
  // The entry keys of the requests, one a request.
  const std::vector<std::string>& EntryKeys() const { return fEntryKeys; }
  // Mails left in the mailboxes.
  int MailsLeft() const;

 private:
  std::vector<std::unique_ptr<TestMailbox>> fBoxes;
  std::vector<std::string> fRequesters;
  std::vector<std::string> fEntryKeys;
};

}  // namespace brevora::test_support

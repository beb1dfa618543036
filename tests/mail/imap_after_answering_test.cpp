// What becomes of a mail in the real IMAP server once it is read and kept:
// kept in INBOX (seen), moved to a folder (created when missing) or
// deleted; POP3 deletes it whatever the rule says.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "mail/mail_test_support.h"
#include "workflow/mailbox_settings.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using namespace mail_test;
namespace fs = std::filesystem;

class ImapAfterAnsweringTest : public MailTest {
 protected:
  MailboxSettings Settings(const TestMailbox& box, MailProtocol protocol, const char* word,
                           const char* folder) const {
    MailboxSettings settings;
    settings.ruleName = "Rule";
    settings.protocol = protocol;
    settings.server = servers.host();
    settings.port = servers.port(protocol == MailProtocol::Imap ? "imap" : "pop3");
    settings.account = box.user();
    settings.password = box.password();
    settings.afterAnswering = word;
    settings.afterAnsweringFolder = folder;
    return settings;
  }

  // The mails of a folder beside INBOX, as the server's files show them.
  static int FolderCount(const TestMailbox& box, const std::string& folder) {
    int count = 0;
    for (const char* sub : {"new", "cur"}) {
      const fs::path path = box.maildir() / ("." + folder) / sub;
      if (fs::is_directory(path))
        count += static_cast<int>(std::distance(fs::directory_iterator(path), {}));
    }
    return count;
  }

  // The warnings logged after the first `from` ones that hold part.
  int Warned(size_t from, const std::string& part) const {
    const std::vector<std::string> warnings = log.Warnings();
    return static_cast<int>(std::count_if(
        warnings.begin() + static_cast<long>(std::min(from, warnings.size())), warnings.end(),
        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
  }
};

// Two unseen mails, read one after the other: the second read finds the
// first mail's fate in place (the folder made by the first move is reused).
TEST_F(ImapAfterAnsweringTest, TheRuleKeepsMovesOrDeletesTheAnsweredMail) {
  struct Case {
    const char* name;
    const char* word;
    const char* folder;
    int inboxAfterTwo;    // mails left in INBOX after both reads
    int folderAfterTwo;   // mails in the folder after both reads
    const char* warning;  // part of the warning each read logs; empty: none
  };
  const Case cases[] = {
      {"keep", "keep", "Answered", 2, 0, ""},
      {"missing word keeps", "", "", 2, 0, ""},
      {"move", "move", "Answered", 0, 2, ""},
      {"move, letter case and a blank in the folder", " Move ", "Answered Mails", 0, 2, ""},
      {"delete", "delete", "Answered", 0, 0, ""},
      {"move without folder stays", "move", "", 2, 0, "stays in INBOX"},
      {"move to a non-ASCII folder stays", "move", "Beantwortet-\xc3\xa4", 2, 0, "stays in INBOX"},
      {"unknown word stays", "archive", "Answered", 2, 0, "is no IMAPAfterAnswering word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t warningsBefore = log.Warnings().size();
    TestMailbox box(servers);
    box.PutMails(2, 2);
    const MailboxSettings settings = Settings(box, MailProtocol::Imap, c.word, c.folder);

    TRequestMail first;
    ASSERT_EQ(first.ReadFromMailServer(settings), 2) << log.All();
    EXPECT_EQ(first.msg.Subject(), "test mail 1");
    EXPECT_TRUE(first.Released);
    TRequestMail second;
    ASSERT_EQ(second.ReadFromMailServer(settings), 1) << log.All();
    EXPECT_EQ(second.msg.Subject(), "test mail 2");

    EXPECT_EQ(box.Count(), c.inboxAfterTwo) << log.All();
    EXPECT_EQ(box.CountUnseen(), 0);
    if (*c.folder != '\0') {
      EXPECT_EQ(FolderCount(box, c.folder), c.folderAfterTwo) << log.All();
    }
    if (*c.warning == '\0') {
      EXPECT_EQ(log.Warnings().size(), warningsBefore) << log.All();
    } else {
      EXPECT_EQ(Warned(warningsBefore, c.warning), 2) << log.All();
    }

    TRequestMail none;
    EXPECT_EQ(none.ReadFromMailServer(settings), 0) << log.All();
  }
}

TEST_F(ImapAfterAnsweringTest, Pop3DeletesWhateverTheRuleSays) {
  TestMailbox box(servers);
  box.PutMails(2, 2);
  TRequestMail mail;
  ASSERT_EQ(mail.ReadFromMailServer(Settings(box, MailProtocol::Pop3, "move", "Answered")), 2)
      << log.All();
  EXPECT_EQ(box.Count(), 1);
  EXPECT_EQ(FolderCount(box, "Answered"), 0);
  EXPECT_TRUE(log.Warnings().empty()) << log.All();
}

}  // namespace
}  // namespace brevora

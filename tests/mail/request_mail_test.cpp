// Reading the first candidate mail of a mailbox over POP3 and IMAP
// (TRequestMail::ReadFromMailServer), against the real servers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "mail/mail_test_support.h"
#include "workflow/outgoing_mail.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using namespace mail_test;

// The first field picks POP3 (0) or IMAP (1), and the second names the test server's listener to
// connect to; SSL is off and both security words are empty.
const MailboxAccess kPop3{0, "pop3", false, "", ""};
const MailboxAccess kImap{1, "imap", false, "", ""};

// Adds nothing to MailTest; it gives these tests their own suite name.
class ReadMailTest : public MailTest {};

// A mail of about that many bytes, in lines of 76 characters.
std::string LargeMail(size_t bytes, const std::string& subject) {
  // Each added line is "line N " padded with x to 76 characters plus CRLF, 78 bytes in all. The
  // loop stops at the first size not below `bytes`, so the result is at least `bytes` and less
  // than 78 bytes more; 2 MB takes about 26,900 lines.
  std::string mail = "From: big@customer.example\r\nSubject: " + subject + "\r\n\r\n";
  for (size_t line = 0; mail.size() < bytes; ++line) {
    std::string text = "line " + std::to_string(line) + " ";
    mail += text + std::string(76 - text.size(), 'x') + "\r\n";
  }
  return mail;
}

TEST_F(ReadMailTest, Pop3TakesTheFirstMailWhichIsGoneAfterQuit) {
  TestMailbox box(servers);
  box.PutMails(3, 3);

  TRequestMail first;
  // Read returns how many mails the server offered, 3 here, not how many are left afterwards.
  ASSERT_EQ(Read(first, kPop3, box), 3) << log.All();
  EXPECT_EQ(first.msg.Subject(), "test mail 1");
  EXPECT_EQ(first.msg.Body(),
            (TextList{"line one of mail 1", ".line that starts with a dot", "last line"}));
  EXPECT_TRUE(log.HasDebug("Rule: Found 3 messages on POP-Server.")) << log.All();
  // Under POP3 a deletion takes effect at QUIT, so the second read sees only two mails, and mail 2
  // comes first.
  EXPECT_EQ(box.Count(), 2);  // deleted at QUIT, before the read returned

  TRequestMail second;
  EXPECT_EQ(Read(second, kPop3, box), 2) << log.All();
  EXPECT_EQ(second.msg.Subject(), "test mail 2");
  EXPECT_EQ(box.Count(), 1);
}

TEST_F(ReadMailTest, AReadKilledBeforeTheMailIsKeptLeavesItOnTheServer) {
  // The process dies once the mail is in hand and before it is kept (a
  // power loss between the fetch and the spool): the server still offers
  // the mail as unread, and the next read gets it. A large IMAP mail is
  // fetched another way (in pieces), with the same outcome.
  struct Case {
    const char* name;
    MailboxAccess access;
    size_t bytes;  // 0: a small test mail
  };
  for (const Case& c : {Case{"IMAP", kImap, 0}, Case{"POP3", kPop3, 0},
                        Case{"IMAP, 2 MB", kImap, 2 * 1024 * 1024}}) {
    SCOPED_TRACE(c.name);
    const MailboxAccess& access = c.access;
    TestMailbox box(servers);
    if (c.bytes == 0)
      box.PutMails(1, 1);
    else
      box.PutMail(LargeMail(c.bytes, "test mail 1"));
    // The kill must end only the child; the parent keeps the servers, the log and the mailbox to
    // check what was left.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TRequestMail mail;
      // The hook runs once the mail is in hand and before it is kept; SIGKILL ends the process
      // there, so no cleanup can run and the return is never reached.
      mail.OnFetched = [](TRequestMail&) {
        std::raise(SIGKILL);
        return false;
      };
      Read(mail, access, box);
      // Reached only if Read returns without calling the hook; _exit keeps the child from running
      // the test framework's exit code, and the status check below then fails.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that exited normally would mean the hook was never reached, so only death by SIGKILL
    // counts.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Nothing was deleted (POP3) or flagged seen (IMAP) before the kill, so the mail is still
    // there and unread.
    EXPECT_EQ(box.Count(), 1);
    EXPECT_EQ(box.CountUnseen(), 1);

    TRequestMail again;
    // With no hook the read goes through to the end, and only then does the mail count as seen.
    ASSERT_EQ(Read(again, access, box), 1) << log.All();
    EXPECT_EQ(again.msg.Subject(), "test mail 1");
    EXPECT_TRUE(again.Released);
    EXPECT_EQ(box.CountUnseen(), 0);
  }
}

// libcurl takes about 300 KB in answer to a command of our own: a larger
// mail is peeked at in pieces, comes whole, and is marked seen only once it
// is kept.
TEST_F(ReadMailTest, ImapTakesALargeMailWholeAndUnseenUntilItIsKept) {
  TestMailbox box(servers);
  const std::string large = LargeMail(2 * 1024 * 1024, "large");
  box.PutMail(large);
  box.PutMails(1, 1);

  TRequestMail mail;
  int unseenWhenKept = -1;
  std::string kept;
  // Records what the server shows at the moment of keeping: the number of unseen mails and the raw
  // text handed over.
  mail.OnFetched = [&](TRequestMail& fetched) {
    unseenWhenKept = box.CountUnseen();
    kept = fetched.msg.Raw();
    return true;
  };
  // Two unseen mails are offered; the large one comes first and is the one read.
  ASSERT_EQ(Read(mail, kImap, box), 2) << log.All();
  EXPECT_EQ(mail.msg.Subject(), "large");
  // Equal size and equal bytes show the pieces were joined whole and in order.
  EXPECT_EQ(kept.size(), large.size());
  EXPECT_TRUE(kept == large) << "the pieces are joined in order, nothing lost";
  // Both mails were still unseen when the hook ran, so the Seen flag was stored only after
  // keeping.
  EXPECT_EQ(unseenWhenKept, 2) << "not marked before it was kept";
  EXPECT_TRUE(mail.Released);
  EXPECT_EQ(box.CountUnseen(), 1);
  EXPECT_TRUE(log.Mentions("bytes) was fetched in pieces")) << log.All();
  // That warning must not appear: with the fetch done in pieces, the mail is not marked before it
  // is kept.
  EXPECT_FALSE(log.Mentions("marks it as read before it is kept")) << log.All();

  // The connection of the pieces goes on reading the next mail right.
  TRequestMail next;
  // Only the small mail is still unseen, so the count is 1.
  ASSERT_EQ(Read(next, kImap, box), 1) << log.All();
  EXPECT_EQ(next.msg.Subject(), "test mail 1");
}

TEST_F(ReadMailTest, ImapFetchesTheFirstUnseenMailWhichStaysSeen) {
  TestMailbox box(servers);
  // The first three mails are already seen, so only mails 4 and 5 are candidates.
  box.PutMails(5, 2);  // mails 4 and 5 are unseen

  TRequestMail mail;
  ASSERT_EQ(Read(mail, kImap, box), 2) << log.All();
  EXPECT_EQ(mail.msg.Subject(), "test mail 4");
  const std::vector<std::string> expected = {
      "Rule: Reading mails from IMAP Server " + box.user() +
          "@127.0.0.1:" + std::to_string(servers.port("imap")) + "...",
      "Rule: In Inbox are 5 Messages",
      "Rule: Found 2 unseen messages on IMAP-Server.",
      "Rule: Successfully retrieved Message 4 from IMAP-Server.",
  };
  // The debug log must be exactly these four lines, in this order.
  EXPECT_EQ(log.Debugs(), expected);
  // IMAP deletes nothing: the mail stays on the server with the Seen flag, so the count stays 5
  // and the unseen count drops to 1.
  EXPECT_EQ(box.Count(), 5);
  EXPECT_EQ(box.CountUnseen(), 1);

  TRequestMail next;
  EXPECT_EQ(Read(next, kImap, box), 1) << log.All();
  EXPECT_EQ(next.msg.Subject(), "test mail 5");
  TRequestMail none;
  // With no unseen mail left, the read gives 0 and an empty message.
  EXPECT_EQ(Read(none, kImap, box), 0) << log.All();
  EXPECT_TRUE(none.msg.Empty());
  EXPECT_EQ(box.Count(), 5);
}

TEST_F(ReadMailTest, AMailboxWithoutCandidatesGivesZero) {
  struct Case {
    const char* name;
    MailboxAccess access;
    int mails;
    int unseen;
    const char* countLine;
  };
  const std::vector<Case> cases = {
      {"IMAP, every mail seen", kImap, 3, 0, "Rule: Found 0 unseen messages on IMAP-Server."},
      {"IMAP, empty", kImap, 0, 0, "Rule: Found 0 unseen messages on IMAP-Server."},
      {"POP3, empty", kPop3, 0, 0, "Rule: Found 0 messages on POP-Server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so HasDebug cannot match a line left from an earlier case.
    log.Clear();
    TestMailbox box(servers);
    box.PutMails(c.mails, c.unseen);
    TRequestMail mail;
    EXPECT_EQ(Read(mail, c.access, box), 0) << log.All();
    EXPECT_TRUE(mail.msg.Empty());
    EXPECT_TRUE(log.HasDebug(c.countLine)) << log.All();
    EXPECT_TRUE(log.HasDebug("Rule: No messages.")) << log.All();
    // A read that finds nothing changes nothing in the mailbox.
    EXPECT_EQ(box.Count(), c.mails);
  }
}

TEST_F(ReadMailTest, TheReadLineNamesProtocolAndSecurityWords) {
  // Lets the TLS cases verify the certificate of the test servers.
  SetExtraCAFile(servers.caFile());
  struct Case {
    MailboxAccess access;
    const char* label;
  };
  // The label is POP or IMAP, then "/SSL" when SSL is on, then "(first/second)" when either word
  // is set. So "imap" with only "Require TLS" gives "IMAP/SSL(/Require TLS)"; with SSL off the
  // words are dropped.
  const std::vector<Case> cases = {
      {{0, "pop3s", true, "TLS v1", "Implicit TLS"}, "POP/SSL(TLS v1/Implicit TLS)"},
      {{1, "imaps", true, "", ""}, "IMAP/SSL"},
      {{1, "imap", true, "", "Require TLS"}, "IMAP/SSL(/Require TLS)"},
      {{0, "pop3", false, "TLS v1.2", "Implicit TLS"}, "POP"},  // words unused without SSL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.Clear();
    TestMailbox box(servers);
    box.PutMails(1, 1);
    TRequestMail mail;
    EXPECT_EQ(Read(mail, c.access, box), 1) << log.All();
    EXPECT_TRUE(
        log.HasDebug("Rule: Reading mails from " + std::string(c.label) + " Server " + box.user() +
                     "@127.0.0.1:" + std::to_string(servers.port(c.access.listener)) + "..."))
        << log.All();
  }
}

TEST_F(ReadMailTest, FailuresGiveMinus1000AndTheErrorLine) {
  // A two-second timeout keeps the stalled cases short.
  SetTimeout(2);
  struct Case {
    const char* name;
    MailboxAccess access;
    bool deniedUser;
    // nullptr stands for the mailbox's own password.
    const char* password;  // nullptr: the right one
    const char* label;
    const char* cause;  // part of the error's message
  };
  const std::vector<Case> cases = {
      {"wrong password, IMAP", kImap, false, "wrong", "IMAP", "Login denied"},
      {"wrong password, POP3", kPop3, false, "wrong", "POP", "Login denied"},
      {"refused user, IMAP", kImap, true, nullptr, "IMAP", "Login denied"},
      {"connection refused, POP3",
       {0, "refused", false, "", ""},
       false,
       nullptr,
       "POP",
       "Couldn't connect to server"},
      {"connection refused, IMAP",
       {1, "refused", false, "", ""},
       false,
       nullptr,
       "IMAP",
       "Couldn't connect to server"},
      {"silent server, IMAP",
       {1, "stall", false, "", ""},
       false,
       nullptr,
       "IMAP",
       "of the setting \"Timeout\")"},
      {"silent server, POP3 over TLS",
       {0, "stall", true, "", "Implicit TLS"},
       false,
       nullptr,
       "POP/SSL(/Implicit TLS)",
       "of the setting \"Timeout\")"},
      {"stalls after the greeting, IMAP",
       {1, "stall_imap_greeting", false, "", ""},
       false,
       nullptr,
       "IMAP",
       "of the setting \"Timeout\")"},
      {"stalls after the greeting, POP3",
       {0, "stall_pop3_greeting", false, "", ""},
       false,
       nullptr,
       "POP",
       "of the setting \"Timeout\")"},
      {"stalls inside the mail, POP3",
       {0, "stall_pop3_body", false, "", ""},
       false,
       nullptr,
       "POP",
       "Can not retrieve first message on POP3 server. ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    TestMailbox box(servers);
    box.PutMails(1, 1);
    // The denied user is refused by the server whatever the password, unlike the wrong-password
    // cases.
    const std::string user = c.deniedUser ? servers.deniedUser() : box.user();
    TRequestMail mail;
    // Every failure gives the same -1000; only the error line tells the causes apart.
    EXPECT_EQ(Read(mail, c.access, user, c.password ? c.password : box.password()), -1000)
        << log.All();
    EXPECT_TRUE(log.HasError(
        "Rule: Error at getting mail from " + std::string(c.label) + ".  Error: ", c.cause))
        << log.All();
    // The failure must come within 8 seconds, so the 2-second timeout ended the wait rather than
    // something longer.
    EXPECT_LT(seconds, 8) << "the 2 s time-out did not end the wait";
    // A failed read leaves the mail where it was.
    EXPECT_EQ(box.Count(), 1);
    // No case may write the password into the log.
    EXPECT_FALSE(log.Mentions(box.password())) << log.All();
  }
}

TEST_F(ReadMailTest, TheTraceShowsTheExchangeWithSecretsMasked) {
  TraceFile trace;
  TestMailbox box(servers);
  box.PutMails(2, 2);
  TRequestMail imap;
  ASSERT_EQ(Read(imap, kImap, box), 2) << log.All();
  TRequestMail pop3;
  ASSERT_EQ(Read(pop3, kPop3, box), 2) << log.All();
  TRequestMail wrong;
  // A refused login still goes into the trace, so its password must be masked there too.
  ASSERT_EQ(Read(wrong, kImap, box.user(), "Wrong-Pass-1"), -1000) << log.All();
  // The trace shows mail contents: only its owner may read it.
  EXPECT_EQ(std::filesystem::status(trace.Path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Sends over the SMTP listener that asks for login over implicit TLS, so AUTH PLAIN and its
  // credentials reach the trace.
  ASSERT_TRUE(SendSMTPMail("relay@vendor.example", "", "traced", {"sent line"},
                           {"someone@customer.example"}, nullptr, nullptr, nullptr, servers.host(),
                           servers.port("smtp_auth"), servers.user(), servers.password(), false,
                           SslMethod::NegotiateHighest, TlsMode::Implicit))
      << log.All();

  const std::string text = trace.Text();
  // The IMAP fetch peeks and flags Seen in a separate STORE, while POP3 runs STAT, RETR, DELE and
  // QUIT; the sent subject and body appear as client lines.
  for (const char* line :
       {" SEARCH UNSEEN\n", " FETCH 1 BODY.PEEK[]\n", " STORE 1 +FLAGS (\\Seen)\n",
        "\nS: * 2 EXISTS\n", "\nC: STAT\n", "\nC: RETR 1\n", "\nC: DELE 1\nS: +OK",
        "\nC: QUIT\nS: +OK", ".line that starts with a dot\n", "\nS: Subject: test mail 1\n",
        "\nC: AUTH PLAIN\nS: 334 \nC: ****\n", "\nC: MAIL FROM:<relay@vendor.example>",
        "\nC: Subject: traced\n", "\nC: sent line\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
  // Besides the plain passwords, checks the Base64 forms that SASL PLAIN sends: fields separated
  // by NUL, with an empty authorization name or one equal to the user.
  for (const std::string& secret :
       {box.password(), std::string("Wrong-Pass-1"), Base64(box.password()),
        Base64(std::string(1, '\0') + box.user() + std::string(1, '\0') + box.password()),
        Base64(box.user() + std::string(1, '\0') + box.user() + std::string(1, '\0') +
               box.password()),
        Base64(std::string(1, '\0') + servers.user() + std::string(1, '\0') + servers.password())})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  EXPECT_NE(text.find("****"), std::string::npos) << text;
}

}  // namespace
}  // namespace brevora

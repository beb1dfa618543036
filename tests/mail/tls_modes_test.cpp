// What the security words do to a connection, for reading (IMAP, POP3) and
// sending (SMTP): the four TLS modes against servers that offer STARTTLS and
// servers that do not, pinned TLS versions, refused SSL methods, and the
// verification of the server's certificate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mail_test_support.h"
#include "workflow/mail_connection.h"
#include "workflow/outgoing_mail.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::UniqueName;

// What a TLS connection leaves in the trace: "SSL connection using TLSv1.3 / ...".
const std::string kTlsNote = "SSL connection using ";

class TlsModesTest : public MailTest {
 protected:
  TlsModesTest() {
    // Trusting the servers' CA lets the TLS cases succeed. The certificate test swaps this setting
    // per case.
    SetExtraCAFile(servers.caFile());
    SetTimeout(2);  // a plain client on a TLS port waits for a greeting that never comes
  }

  // Reads the box's one mail; the result, and the TLS version the trace shows
  // (empty for a plain connection).
  int ReadWithTrace(const MailboxAccess& access, const TestMailbox& box, std::string& tls) {
    TraceFile trace;
    TRequestMail mail;
    const int result = Read(mail, access, box);
    const std::string text = trace.Text();
    // Only the first TLS note counts. The version runs from after the note up to the next space,
    // so "SSL connection using TLSv1.3 / ..." gives "TLSv1.3". If no space follows, substr takes
    // the rest of the text.
    const size_t at = text.find(kTlsNote);
    tls = at == std::string::npos
              ? ""
              : text.substr(at + kTlsNote.size(),
                            text.find(' ', at + kTlsNote.size()) - at - kTlsNote.size());
    return result;
  }

  // Sends one mail to a new address over the listener; the address.
  bool Send(const std::string& listener, bool useSSL, SslMethod method, TlsMode mode, bool login,
            std::string& recipient) {
    // A fresh recipient per send keeps StoredMailsTo and WaitForStoredMailTo limited to this one
    // send.
    recipient = UniqueName("tls") + "@example.test";
    // Without login, an empty account and password are passed.
    return SendSMTPMail("relay@brevora.test", "Relay", "TLS check", {"a line"}, {recipient},
                        nullptr, nullptr, nullptr, servers.host(), servers.port(listener),
                        login ? servers.user() : "", login ? servers.password() : "", useSSL,
                        method, mode);
  }
};

TEST_F(TlsModesTest, ReadingInEveryModeAgainstServersWithAndWithoutStartTls) {
  struct Case {
    const char* name;
    // access holds the protocol type (0 for POP3, 1 for IMAP, as the case names show), the
    // listener, the SSL flag, the method word and the TLS word. works says whether the read
    // succeeds, usesTls whether the trace shows a TLS note.
    MailboxAccess access;
    bool works;
    bool usesTls;
  };
  // Implicit TLS needs the TLS port. Require fails when STARTTLS is not offered, while Explicit
  // goes on without it. No TLS fails on the TLS port. With SSL off, the read stays plain whatever
  // the TLS word says.
  const std::vector<Case> cases = {
      {"IMAP implicit on the TLS port", {1, "imaps", true, "", "Implicit TLS"}, true, true},
      {"IMAP implicit on a plain port", {1, "imap", true, "", "Implicit TLS"}, false, false},
      {"IMAP require, offered", {1, "imap", true, "", "Require TLS"}, true, true},
      {"IMAP require, not offered", {1, "imap_no_starttls", true, "", "Require TLS"}, false, false},
      {"IMAP explicit, offered", {1, "imap", true, "", "Explicit TLS"}, true, true},
      {"IMAP explicit, not offered",
       {1, "imap_no_starttls", true, "", "Explicit TLS"},
       true,
       false},
      {"IMAP no TLS on a port that offers it",
       {1, "imap", true, "", "No TLS Support"},
       true,
       false},
      {"IMAP no TLS on the TLS port", {1, "imaps", true, "", "No TLS Support"}, false, false},
      {"IMAP without SSL", {1, "imap", false, "", "Require TLS"}, true, false},
      {"POP3 implicit on the TLS port", {0, "pop3s", true, "", "Implicit TLS"}, true, true},
      {"POP3 implicit on a plain port", {0, "pop3", true, "", "Implicit TLS"}, false, false},
      {"POP3 require, offered", {0, "pop3", true, "", "Require TLS"}, true, true},
      {"POP3 require, not offered", {0, "pop3_no_starttls", true, "", "Require TLS"}, false, false},
      {"POP3 explicit, offered", {0, "pop3", true, "", "Explicit TLS"}, true, true},
      {"POP3 explicit, not offered",
       {0, "pop3_no_starttls", true, "", "Explicit TLS"},
       true,
       false},
      {"POP3 no TLS", {0, "pop3", true, "", "No TLS Support"}, true, false},
      {"POP3 without SSL", {0, "pop3_no_starttls", false, "", ""}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Each case gets a new box, so a POP3 read that takes the mail away cannot affect the next
    // case.
    TestMailbox box(servers);
    box.PutMails(1, 1);
    std::string tls;
    const int result = ReadWithTrace(c.access, box, tls);
    if (c.works) {
      EXPECT_EQ(result, 1) << log.All();
      // A POP3 read leaves the box empty, while IMAP keeps the mail, so the count is 0 or 1 by
      // protocol.
      EXPECT_EQ(box.Count(), c.access.poType == 0 ? 0 : 1);
    } else {
      // -1000 is the failed read's result, and the mail stays in the box.
      EXPECT_EQ(result, -1000) << log.All();
      EXPECT_TRUE(log.HasError("Rule: Error at getting mail from ")) << log.All();
      EXPECT_EQ(box.Count(), 1);
    }
    EXPECT_EQ(!tls.empty(), c.usesTls) << tls;
    // Falling back to a plain log-in is said out loud, naming the server.
    const bool fellBack =
        c.works && c.access.useSSL && c.access.tls == "Explicit TLS" && !c.usesTls;
    EXPECT_EQ(log.HasWarning("Rule: The server " + servers.host() + ":" +
                             std::to_string(servers.port(c.access.listener)) +
                             " offers no STARTTLS: with \"Explicit TLS\" the connection went on "
                             "without encryption, and the password was sent in the clear."),
              fellBack)
        << log.All();
  }
}

TEST_F(TlsModesTest, SendingInEveryModeAgainstServersWithAndWithoutStartTls) {
  struct Case {
    const char* name;
    const char* listener;
    bool useSSL;
    TlsMode mode;
    bool login;
    bool works;
    bool usesTls;
  };
  // Fields after the name: listener, SSL flag, TLS mode, login, whether the send works, and
  // whether the stored mail shows TLS. With SSL off the mode is given but TLS is not used.
  const std::vector<Case> cases = {
      {"implicit", "smtps", true, TlsMode::Implicit, true, true, true},
      {"require, offered", "smtp", true, TlsMode::Require, false, true, true},
      {"require, not offered", "smtp_no_starttls", true, TlsMode::Require, false, false, false},
      {"explicit, offered", "smtp", true, TlsMode::Explicit, false, true, true},
      {"explicit, not offered", "smtp_no_starttls", true, TlsMode::Explicit, false, true, false},
      {"no TLS on a server that offers it", "smtp", true, TlsMode::NoTls, false, true, false},
      {"without SSL where the server demands TLS", "smtp_starttls_required", false,
       TlsMode::Implicit, true, false, false},
      {"require where the server demands TLS", "smtp_starttls_required", true, TlsMode::Require,
       true, true, true},
      {"log-in without TLS", "smtp_auth", false, TlsMode::Implicit, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    std::string recipient;
    const bool sent =
        Send(c.listener, c.useSSL, SslMethod::NegotiateHighest, c.mode, c.login, recipient);
    EXPECT_EQ(sent, c.works) << log.All();
    if (!c.works) {
      EXPECT_TRUE(log.HasError("Error sending E-Mail to SMTP")) << log.All();
      EXPECT_TRUE(servers.StoredMailsTo(recipient).empty());
      continue;
    }
    const StoredMail stored = servers.WaitForStoredMailTo(recipient);
    // The server's record shows which listener took the mail, whether TLS was used and whether a
    // login happened.
    EXPECT_EQ(stored.listener, c.listener);
    EXPECT_EQ(stored.tls, c.usesTls);
    EXPECT_EQ(stored.authenticated, c.login);
    // The STARTTLS fallback note appears only for Explicit mode without TLS.
    EXPECT_EQ(log.Mentions("offers no STARTTLS"), c.mode == TlsMode::Explicit && !c.usesTls)
        << log.All();
  }
}

TEST_F(TlsModesTest, AMethodWordPinsTheTlsVersion) {
  struct Case {
    SslMethod method;
    const char* version;
    bool obsolete;
  };
  // Pinned TLS 1.0 and 1.1 still connect to these servers but warn as obsolete. TLS 1.2 does not
  // warn, and negotiating reaches TLSv1.3 here.
  const std::vector<Case> cases = {
      {SslMethod::Tls1_0, "TLSv1", true},
      {SslMethod::Tls1_1, "TLSv1.1", true},
      {SslMethod::Tls1_2, "TLSv1.2", false},
      {SslMethod::NegotiateHighest, "TLSv1.3", false},
  };
  for (const Case& c : cases) {
    const std::string word(SslMethodWord(c.method));
    SCOPED_TRACE(word);
    log.Clear();
    std::string recipient;
    ASSERT_TRUE(Send("smtps", true, c.method, TlsMode::Implicit, true, recipient)) << log.All();
    EXPECT_EQ(servers.WaitForStoredMailTo(recipient).tlsVersion, c.version);
    const bool warned = log.Mentions("The SSL method \"" + word + "\" pins ") &&
                        log.Mentions("which is obsolete and insecure");
    EXPECT_EQ(warned, c.obsolete) << log.All();
  }

  // Reading pins the same way; the words count in any letter case.
  TestMailbox box(servers);
  // The same box is read twice, and the expected result drops from 2 to 1, so the first read
  // changes what the second finds.
  box.PutMails(2, 2);
  struct PinnedRead {
    const char* word;
    int unseen;
    const char* version;
  };
  for (const PinnedRead& r :
       {PinnedRead{"TLS v1.2", 2, "TLSv1.2"}, PinnedRead{"tls v1.1", 1, "TLSv1.1"}}) {
    SCOPED_TRACE(r.word);
    std::string tls;
    EXPECT_EQ(ReadWithTrace({1, "imaps", true, r.word, "Implicit TLS"}, box, tls), r.unseen)
        << log.All();
    EXPECT_EQ(tls, r.version);
  }
}

TEST_F(TlsModesTest, SslVersionTwoAndThreeAreRefusedWithAMessageNamingTheWord) {
  TestMailbox box(servers);
  box.PutMails(1, 1);
  // SSL v3 and v2 are refused before any read. The message names the word as
  // NormalizeSSLMethodText gives it, not as typed.
  for (const char* word : {"SSL v3", "ssl v2"}) {
    SCOPED_TRACE(word);
    log.Clear();
    TRequestMail mail;
    EXPECT_EQ(Read(mail, {1, "imaps", true, word, "Implicit TLS"}, box), -1000);
    EXPECT_TRUE(log.HasError(
        "Rule: Error at getting mail from IMAP/SSL(" + std::string(word) +
            "/Implicit TLS).  Error: ",
        "The SSL method \"" + NormalizeSSLMethodText(word) + "\" is no longer supported"))
        << log.All();
  }
  // The refused reads left the one mail unseen.
  EXPECT_EQ(box.CountUnseen(), 1);

  // Without TLS the method is never used, so nothing is refused.
  TRequestMail plain;
  // With "No TLS Support" on the plain port, the method word is never applied, so the same "SSL
  // v3" reads fine.
  EXPECT_EQ(Read(plain, {1, "imap", true, "SSL v3", "No TLS Support"}, box), 1) << log.All();

  log.Clear();
  std::string recipient;
  // Sending with Ssl2 is refused in the same way, and the error names the host, the port and the
  // user.
  EXPECT_FALSE(Send("smtps", true, SslMethod::Ssl2, TlsMode::Implicit, true, recipient));
  EXPECT_TRUE(log.HasError("Error sending E-Mail to SMTP/SSL-Server 127.0.0.1 on port " +
                               std::to_string(servers.port("smtps")) + " with user relay",
                           "The SSL method \"SSL v2\" is no longer supported"))
      << log.All();
  EXPECT_TRUE(servers.StoredMailsTo(recipient).empty());
}

TEST_F(TlsModesTest, AnUntrustedCertificateIsRefusedUntilItsCaIsInTheSetting) {
  TestMailbox box(servers);
  box.PutMails(1, 1);
  const MailboxAccess imaps{1, "imaps", true, "", ""};
  struct Case {
    const char* name;
    std::string caFile;
    const char* cause;  // nullptr: the read works
  };
  // Only the servers' own CA makes the read work. An empty setting and an unrelated CA both leave
  // the certificate untrusted. A missing file fails earlier, as a setting that can not be read.
  const std::vector<Case> cases = {
      {"system store only", "", "The server's certificate is not trusted"},
      {"an unrelated CA", servers.untrustedCaFile(), "The server's certificate is not trusted"},
      {"a missing CA file", servers.caFile() + ".missing",
       "of the setting TLSCAFile can not be read"},
      {"the servers' CA", servers.caFile(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // The setting stays in effect after the loop, so the last case leaves the servers' CA set
    // until it is cleared below.
    SetExtraCAFile(c.caFile);
    TRequestMail mail;
    const int result = Read(mail, imaps, box);
    if (c.cause) {
      EXPECT_EQ(result, -1000);
      EXPECT_TRUE(log.HasError("Rule: Error at getting mail from IMAP/SSL.  Error: ", c.cause))
          << log.All();
    } else {
      EXPECT_EQ(result, 1) << log.All();
    }
  }

  // With the extra CA cleared, sending over smtps fails on the certificate just as reading does,
  // and nothing is stored.
  SetExtraCAFile("");
  log.Clear();
  std::string recipient;
  EXPECT_FALSE(
      Send("smtps", true, SslMethod::NegotiateHighest, TlsMode::Implicit, true, recipient));
  EXPECT_TRUE(log.HasError("Error sending E-Mail to SMTP/SSL-Server",
                           "The server's certificate is not trusted"))
      << log.All();
  EXPECT_TRUE(servers.StoredMailsTo(recipient).empty());
}

}  // namespace
}  // namespace brevora

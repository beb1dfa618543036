// Sending: the responses to a requester, forwards and supervisor notices,
// read back from what the SMTP server stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/response_language.h"
#include "foundation/text_utils.h"
#include "mail/mail_test_support.h"
#include "request/activation_params.h"
#include "workflow/mime_message.h"
#include "workflow/outgoing_mail.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::UniqueName;

// Language numbers for AddLanguage and SetActiveLanguage; the response texts are chosen by them.
constexpr int kGerman = 10000;
constexpr int kJapanese = 200000;

// Every line of a stored mail fits the SMTP limit and is 7-bit.
void ExpectTransportSafe(const std::string& raw) {
  // 998 is the SMTP line limit in octets, line end not counted.
  for (const std::string& line : SplitMailLines(raw)) {
    EXPECT_LE(line.size(), 998u) << line;
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
      // Cast first: where char is signed, a byte of 0x80 or more would be negative and would pass
      // a plain < 0x80 test.
      return static_cast<unsigned char>(c) < 0x80;
    })) << line;
  }
}

// The decoded text of a stored mail, lines joined by CR LF.
std::string TextOf(const StoredMail& stored) {
  // Parsed through TRequestMail so the text is decoded the way the relay decodes incoming mail.
  TRequestMail mail;
  mail.msg.Parse(stored.raw);
  return mail.GetMessageText();
}

class OutgoingMailTest : public MailTest {
 protected:
  // rule refers to the entry rules.Add() creates; rules is declared before rule, so it is
  // initialised first.
  OutgoingMailTest() : rule(rules.Add()) {
    // The certificate authority of the test servers, needed once a case switches to SMTPS.
    SetExtraCAFile(servers.caFile());
    rule.InstanceName = "Rule";
    UsePlainSmtp();
    rule.ResponseSenderAddress = responseSender;
    // Non-ASCII names make the From header and the template values pass through header and body
    // encoding.
    rule.ResponseSenderName = "Lizenzstelle Müller";
    rule.InternalSenderAddress = internalSender;
    rule.InternalSenderName = "Relay";
    request.sEntryKey = "SER-42";
    request.sProject = "Lumen Designer";
    request.sName = "Jürgen Größmann";
    request.sEMail = UniqueName("requester") + "@customer.example";
    request.sModuleID = "MOD7";
  }

  // Clears account and password too, so a case after UseSmtps or after a wrong password goes out
  // without a login.
  void UsePlainSmtp() {
    rule.SMTPServer = servers.host();
    rule.SMTPPort = servers.port("smtp");
    rule.SMTPUseSSL = false;
    rule.SMTPAccount.clear();
    rule.SMTPPassword.clear();
  }
  // Implicit TLS on the smtps listener, with the servers' own login.
  void UseSmtps() {
    rule.SMTPPort = servers.port("smtps");
    rule.SMTPUseSSL = true;
    rule.SMTPSSLMethod = "TLS v1.2";
    rule.SMTPTLS = "Implicit TLS";
    rule.SMTPAccount = servers.user();
    rule.SMTPPassword = servers.password();
  }

  // One subject and one text for all four outcomes; the language is returned so a test can set
  // each outcome apart.
  TResponseLanguage& AddLanguage(int number, const std::string& subject, const std::string& text) {
    TResponseLanguage& language = rule.ResponseLanguages.Add();
    language.Language = number;
    for (std::string* field : {&language.EMailSubjectSuccess, &language.EMailSubjectDeniedOrLocked,
                               &language.EMailSubjectNotInList, &language.EMailSubjectGeneralError})
      *field = subject;
    for (std::string* field : {&language.EMailSuccess, &language.EMailDeniedOrLocked,
                               &language.EMailNotInList, &language.EMailGeneralError})
      *field = text;
    return language;
  }

  // The mails this test sent: the store is shared with tests running at the
  // same time, so they are told apart by this test's own sender addresses.
  size_t StoredCount() const {
    // The store also holds mails of earlier runs and of other tests, so only mails from this
    // fixture's two unique senders are counted.
    const auto mails = servers.StoredMails();
    return static_cast<size_t>(std::count_if(mails.begin(), mails.end(), [&](const auto& mail) {
      return mail.mailFrom == responseSender || mail.mailFrom == internalSender;
    }));
  }

  const std::string responseSender = UniqueName("activation") + "@vendor.example";
  const std::string internalSender = UniqueName("relay") + "@vendor.example";

  TInstances rules;
  TInstance& rule;
  TActivationParams request;
};

TEST_F(OutgoingMailTest, ResponsesInGermanAndJapaneseArriveIntact) {
  AddLanguage(kGerman, "Ihre Freischaltung für $$project – Größe",
              "Sehr geehrte(r) $$name,\r\n\r\nIhre Schlüssel:\r\n$$keys\r\n"
              "Seriennummer: $$serial, Modul $$moduleid, Adresse $$email\r\n");
  AddLanguage(kJapanese, "$$project のライセンスキー（有効化）",
              "$$name 様\r\n\r\nライセンスキーは次のとおりです。\r\n$$keys\r\n"
              "シリアル番号: $$serial\r\n");
  struct Case {
    int language;
    bool overTls;
    const char* subject;
    const char* text;
  };
  const std::vector<Case> cases = {
      {kGerman, true, "Ihre Freischaltung für Lumen Designer – Größe",
       "Sehr geehrte(r) Jürgen Größmann,\r\n\r\nIhre Schlüssel:\r\nK1\r\nK2\r\n\r\n"
       "Seriennummer: SER-42, Modul MOD7, Adresse "},
      {kJapanese, false, "Lumen Designer のライセンスキー（有効化）",
       "Jürgen Größmann 様\r\n\r\nライセンスキーは次のとおりです。\r\nK1\r\nK2\r\n\r\n"
       "シリアル番号: SER-42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    log.Clear();
    if (c.overTls)
      UseSmtps();
    else
      UsePlainSmtp();
    // A fresh requester per case, so WaitForStoredMailTo finds this case's mail and no earlier
    // one.
    request.sEMail = UniqueName("requester") + "@customer.example";
    rule.SetActiveLanguage(c.language);
    TRequestMail mail(rules);
    mail.FillReplacerWithParams(request);
    ASSERT_TRUE(mail.ReturnSuccessResponse("Rule", {"K1", "K2"}, request)) << log.All();
    // Every key ends with CR LF, so the template's "$$keys\r\n" becomes "K1\r\nK2\r\n\r\n" in the
    // expected text.
    EXPECT_EQ(mail.vars.GetVal("keys"), "K1\r\nK2\r\n");

    const StoredMail stored = servers.WaitForStoredMailTo(request.sEMail);
    EXPECT_EQ(stored.rcptTos, std::vector<std::string>{request.sEMail});
    EXPECT_EQ(stored.mailFrom, responseSender);
    // The German case goes over implicit TLS, the Japanese one over plain SMTP.
    EXPECT_EQ(stored.tls, c.overTls);
    ExpectTransportSafe(stored.raw);
    MimeMessage received;
    received.Parse(stored.raw);
    EXPECT_EQ(received.Subject(), c.subject);
    // A long header may be folded; the folding blank can be a tab.
    EXPECT_EQ(ReplaceAll(received.Header("From"), "\t", " "),
              "Lizenzstelle Müller <" + responseSender + ">");
    EXPECT_EQ(received.Header(std::string(kXMailerName)), kXMailerValue);
    // The German text ends with $$email, which differs per case, so the address is appended here;
    // the Japanese text ends with the serial.
    const std::string expectedText =
        std::string(c.text) + (c.language == kGerman ? request.sEMail : "");
    EXPECT_EQ(TextOf(stored), expectedText);

    EXPECT_TRUE(log.HasDebug("Rule: Sending response mail to " + request.sEMail + "..."))
        << log.All();
    EXPECT_TRUE(log.HasDebug("Rule: Response message \"" + std::string(c.subject) +
                             "\" successfully sent to " + request.sEMail + "."))
        << log.All();
  }
}

TEST_F(OutgoingMailTest, EachResponseTakesItsOwnTextsAndTheTemplateValues) {
  // Starts with empty texts; each outcome then gets its own subject and text, each using a
  // different template value.
  TResponseLanguage& english = AddLanguage(kEnglishLanguage, "", "");
  english.EMailSubjectSuccess = "success $$serial";
  english.EMailSuccess = "keys:\r\n$$keys";
  english.EMailSubjectDeniedOrLocked = "denied $$serial";
  english.EMailDeniedOrLocked = "denied for $$name";
  english.EMailSubjectNotInList = "not in list $$moduleid";
  english.EMailNotInList = "$$project has no $$moduleid";
  english.EMailSubjectGeneralError = "error $$project";
  // $$unknown names no value, so it must arrive unreplaced.
  english.EMailGeneralError = "sorry $$email $$unknown";

  TRequestMail mail(rules);
  using Send = bool (*)(TRequestMail&, const TActivationParams&);
  struct Case {
    const char* subject;
    const char* text;  // "%" stands for the requester's address
    Send send;
  };
  const std::vector<Case> cases = {
      {"success SER-42", "keys:",
       [](TRequestMail& m, const TActivationParams& p) {
         return m.ReturnSuccessResponse("Rule", {}, p);
       }},
      {"denied SER-42", "denied for Jürgen Größmann",
       [](TRequestMail& m, const TActivationParams& p) {
         return m.ReturnDeniedOrLockedResponse("Rule", p);
       }},
      {"not in list MOD7", "Lumen Designer has no MOD7",
       [](TRequestMail& m, const TActivationParams& p) {
         return m.ReturnNotInListResponse("Rule", p);
       }},
      {"error Lumen Designer", "sorry % $$unknown",
       [](TRequestMail& m, const TActivationParams& p) {
         return m.ReturnGeneralErrorResponse("Rule", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    request.sEMail = UniqueName("requester") + "@customer.example";
    // Refilled for every requester, since each case sends to a new address.
    mail.FillReplacerWithParams(request);
    ASSERT_TRUE(c.send(mail, request)) << log.All();
    const StoredMail stored = servers.WaitForStoredMailTo(request.sEMail);
    MimeMessage received;
    received.Parse(stored.raw);
    EXPECT_EQ(received.Subject(), c.subject);
    EXPECT_EQ(TextOf(stored), ReplaceAll(c.text, "%", request.sEMail));
  }
  // Filling starts afresh: the keys of the success answer are gone.
  const std::vector<std::pair<std::string, std::string>> expected = {{"project", "Lumen Designer"},
                                                                     {"name", "Jürgen Größmann"},
                                                                     {"email", request.sEMail},
                                                                     {"moduleid", "MOD7"},
                                                                     {"serial", "SER-42"}};
  // After the last fill the values are exactly these five in this order; the success case's keys
  // would have made six.
  ASSERT_EQ(mail.vars.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < mail.vars.Count(); ++i) {
    EXPECT_EQ(mail.vars.GetItem(i).VarName, expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(mail.vars.GetItem(i).Value, expected[static_cast<size_t>(i)].second);
  }
}

TEST_F(OutgoingMailTest, ResponseRecipientsAndBlindCopies) {
  AddLanguage(kEnglishLanguage, "Your keys", "$$keys");
  // Two blind copies in one field, split at the semicolon.
  rule.ResponseBCCAddresses = "audit@vendor.example;archive@vendor.example";
  struct Case {
    const char* name;
    bool mirror;
    bool copies;
  };
  // Two requesters in one field are refused: see AResponseGoesToExactlyOneRequester.
  const std::vector<Case> cases = {
      {"one requester, not mirrored", false, false},
      {"mirrored to the blind copies", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MirrorAllAnswers decides whether ResponseBCCAddresses join the envelope.
    rule.MirrorAllAnswers = c.mirror;
    const std::string first = UniqueName("first") + "@customer.example";
    request.sEMail = first;
    TRequestMail mail(rules);
    mail.FillReplacerWithParams(request);
    ASSERT_TRUE(mail.ReturnSuccessResponse("Rule", {"K1"}, request)) << log.All();

    const StoredMail stored = servers.WaitForStoredMailTo(first);
    std::vector<std::string> expected = {first};
    if (c.copies) {
      expected.push_back("audit@vendor.example");
      expected.push_back("archive@vendor.example");
    }
    // Envelope recipients: the requester first, then the blind copies in the order the field lists
    // them.
    EXPECT_EQ(stored.rcptTos, expected);
    MimeMessage received;
    received.Parse(stored.raw);
    EXPECT_EQ(received.Header("To"), first);
    EXPECT_EQ(received.Header("Bcc"), "");
    // Blind copies live only in the envelope: not in a Bcc header, nor anywhere else in the stored
    // mail.
    EXPECT_EQ(stored.raw.find("audit@vendor.example"), std::string::npos);
  }
}

// The answer goes to the one requester a block names, never to a list it
// smuggles in: such a field is refused for good before the SMTP server hears
// of it, and no address it names receives anything, not even a part of it.
TEST_F(OutgoingMailTest, AResponseGoesToExactlyOneRequester) {
  AddLanguage(kEnglishLanguage, "Your keys", "$$keys");
  using Field = std::string (*)(const std::string& first, const std::string& second);
  struct Case {
    const char* name;
    Field field;
  };
  // Every shape that would name more than one address, or a stray separator, in the requester
  // field.
  const std::vector<Case> refused = {
      {"semicolon list", [](auto& a, auto& b) { return a + ";" + b; }},
      {"semicolon list with blanks", [](auto& a, auto& b) { return a + " ; " + b; }},
      {"one address and a semicolon", [](auto& a, auto&) { return a + ";"; }},
      {"a semicolon and one address", [](auto&, auto& b) { return ";" + b; }},
      {"semicolon list in angle brackets",
       [](auto& a, auto& b) { return "<" + a + ">;<" + b + ">"; }},
      {"comma list", [](auto& a, auto& b) { return a + "," + b; }},
      {"line break", [](auto& a, auto& b) { return a + "\r\n" + b; }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string first = UniqueName("first") + "@customer.example";
    const std::string second = UniqueName("second") + "@other.example";
    // The whole combined text becomes the requester's address.
    request.sEMail = c.field(first, second);
    TRequestMail mail(rules);
    mail.FillReplacerWithParams(request);
    EXPECT_FALSE(mail.ReturnSuccessResponse("Rule", {"K1"}, request));
    // Permanent: the refusal is final, not a failure to retry later.
    EXPECT_TRUE(LastSmtpOutcome().Permanent()) << "never tried again";
    EXPECT_TRUE(log.Mentions("No response mail is sent: the requester's address")) << log.All();

    // A mail sent after it arrives; nothing arrived for the refused field.
    const std::string marker = UniqueName("marker") + "@customer.example";
    request.sEMail = marker;
    mail.FillReplacerWithParams(request);
    ASSERT_TRUE(mail.ReturnSuccessResponse("Rule", {"K1"}, request)) << log.All();
    EXPECT_EQ(servers.WaitForStoredMailTo(marker).rcptTos, std::vector<std::string>{marker});
    // Neither address received anything, not even the part before or after the separator.
    EXPECT_TRUE(servers.StoredMailsTo(first).empty());
    EXPECT_TRUE(servers.StoredMailsTo(second).empty());
  }
}

TEST_F(OutgoingMailTest, TheSupervisorNoticeGoesToSupervisorCopiesAndBlindCopies) {
  // Names of this run only: the store keeps the mails of earlier runs.
  const std::string boss = UniqueName("boss") + "@vendor.example";
  const std::string deputy = UniqueName("deputy") + "@vendor.example";
  const std::string copy = UniqueName("cc") + "@vendor.example";
  const std::string blindCopy = UniqueName("audit") + "@vendor.example";
  // Two supervisors in one field; they become two envelope recipients.
  rule.SupervisorAddress = boss + ";" + deputy;
  rule.CCAddresses = copy;
  rule.BCCAddresses = blindCopy;
  TRequestMail mail(rules);
  // The error number appears in the notice's subject.
  ASSERT_TRUE(mail.ErrorMailToSupervisor(3001)) << log.All();

  const StoredMail stored = servers.WaitForStoredMailTo(deputy);
  // Envelope order: supervisors, then copies, then blind copies.
  EXPECT_EQ(stored.rcptTos, (std::vector<std::string>{boss, deputy, copy, blindCopy}));
  EXPECT_EQ(stored.mailFrom, internalSender);
  MimeMessage received;
  received.Parse(stored.raw);
  EXPECT_EQ(received.Subject(), "Brevora informs: Error 3001 occurred");
  EXPECT_EQ(received.Header("Cc"), copy);
  EXPECT_EQ(received.Header("Bcc"), "") << "blind copies stay out of the header";
  EXPECT_EQ(ReplaceAll(received.Header("From"), "\t", " "), "Relay <" + internalSender + ">");
  EXPECT_EQ(TextOf(stored), "Please check logfile, and configuration");
  // The log quotes the supervisor field as set, semicolon included.
  EXPECT_TRUE(log.HasDebug("Sending supervisor mail to " + rule.SupervisorAddress + "..."));
  EXPECT_TRUE(
      log.HasDebug("Message \"Brevora informs: Error 3001 occurred\" successfully sent to " +
                   rule.SupervisorAddress + "."))
      << log.All();
}

TEST_F(OutgoingMailTest, NoSupervisorNoticeWithoutAPlausibleAddress) {
  struct Case {
    const char* address;
    const char* warning;
  };
  // An address whose domain has no dot, one without an at sign, and an empty one; each gives its
  // own single warning.
  const std::vector<Case> cases = {
      {"boss@localhost",
       "Invalid supervisor mail address \"boss@localhost\" --> can not send the supervisor "
       "information"},
      {"boss.vendor.example",
       "Invalid supervisor mail address \"boss.vendor.example\" --> can not send the supervisor "
       "information"},
      {"", "No supervisor mail address is set --> can not send the supervisor information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    log.Clear();
    rule.SupervisorAddress = c.address;
    const size_t before = StoredCount();
    EXPECT_FALSE(SendSupervisorMail(rule, "Notice", "text"));
    // Exactly one warning, and no mail counted from this fixture's senders.
    EXPECT_EQ(log.Warnings(), std::vector<std::string>{c.warning});
    EXPECT_EQ(StoredCount(), before);
  }
  // The plausibility check at its edges: text after a semicolon is accepted, a domain without a
  // dot is not.
  EXPECT_TRUE(IsMailAddressPlausible("a@b.c;d"));
  EXPECT_FALSE(IsMailAddressPlausible("a.b@c"));
}

TEST_F(OutgoingMailTest, AForwardCarriesHeaderBlockAnnotationAndBody) {
  // A folded header line is included; it must arrive as it stands.
  const std::string header =
      "From: Anna <anna@customer.example>\r\nTo: activation@vendor.example\r\n"
      "Subject: Not a request\r\nMessage-ID: <fw-1@customer.example>\r\n"
      "X-Folded: one\r\n two";
  // A blank line inside the body and a line beginning with a dot: both must come through the SMTP
  // transfer unchanged.
  const std::string single = header + "\r\n\r\nfirst line\r\n\r\n.dot line\r\nlast line\r\n";
  const std::string multipart =
      header +
      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\npart text\r\n--b--\r\n";
  // The line of 33 dashes the forward puts under an annotation.
  const std::string rule33(33, '-');
  struct Case {
    const char* name;
    std::string raw;
    std::string annotation;
    std::string body;  // exactly as it must arrive
  };
  // Without an annotation the body arrives untouched; with one, the annotation and the dash line
  // come first; a multipart mail keeps its header but loses its parts.
  const std::vector<Case> cases = {
      {"without annotation", single, "",
       header + "\r\n\r\nfirst line\r\n\r\n.dot line\r\nlast line\r\n"},
      {"with annotation", single, "Forwarded by Rule: no activation request",
       header + "\r\n\r\nForwarded by Rule: no activation request\r\n" + rule33 +
           "\r\n\r\nfirst line\r\n\r\n.dot line\r\nlast line\r\n"},
      {"multipart: the parts stay behind", multipart, "note",
       header + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"" +
           "\r\n\r\nnote\r\n" + rule33 + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    TRequestMail mail(rules);
    mail.msg.Parse(c.raw);
    mail.ForwardAnnotation = c.annotation;
    const std::string to = UniqueName("forward") + "@vendor.example";
    ASSERT_TRUE(mail.ForwardToAddress(to)) << log.All();
    EXPECT_TRUE(log.HasDebug("Forwarding mail to " + to)) << log.All();

    const StoredMail stored = servers.WaitForStoredMailTo(to);
    EXPECT_EQ(stored.rcptTos, std::vector<std::string>{to});
    EXPECT_EQ(stored.mailFrom, internalSender);
    // The body starts after the first blank line of the stored mail.
    const size_t bodyStart = stored.raw.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    EXPECT_EQ(stored.raw.substr(bodyStart + 4), c.body);  // a 7-bit body as it was sent
    MimeMessage received;
    received.Parse(stored.raw);
    EXPECT_EQ(received.Subject(), "Not a request");
    // No transfer encoding is added: the forward goes out as 7-bit text as it was received.
    EXPECT_EQ(received.Header("Content-Transfer-Encoding"), "");
  }
}

TEST_F(OutgoingMailTest, LongLinesAndAttachmentsArriveIntact) {
  TempFolder folder;
  const std::string path = folder / "licence.bin";
  // The length is given because the content starts with a NUL byte, where a plain C-string
  // constructor would stop: 3 bytes + " binary " (8) + CR LF (2) = 13.
  const std::string content("\x00\x01\xff binary \r\n", 13);
  {
    std::ofstream file(path, std::ios::binary);
    file << content;
  }
  // 1500 characters exceed the 998 limit, so the line must be encoded for transport yet decode
  // back whole.
  const std::string longLine(1500, 'x');
  const std::string to = UniqueName("attach") + "@customer.example";
  const TextList attachments = {path};
  ASSERT_TRUE(SendSMTPMail("relay@vendor.example", "", "With attachment", {"short", longLine}, {to},
                           nullptr, nullptr, &attachments, servers.host(), servers.port("smtp"), "",
                           "", false, SslMethod::NegotiateHighest, TlsMode::Implicit))
      << log.All();
  const StoredMail stored = servers.WaitForStoredMailTo(to);
  ExpectTransportSafe(stored.raw);
  MimeMessage received;
  received.Parse(stored.raw);
  // The text part and the attachment part.
  ASSERT_EQ(received.Parts().size(), 2u);
  // The two lines are joined by CR LF, with no line end after the last.
  EXPECT_EQ(received.Parts()[0].Body, "short\r\n" + longLine);
  EXPECT_EQ(received.Parts()[1].ContentType, "application/octet-stream");
  EXPECT_TRUE(received.Parts()[1].IsEncoded);
  EXPECT_NE(stored.raw.find("filename=licence.bin"), std::string::npos);
}

TEST_F(OutgoingMailTest, FailedSendsGiveFalseAndTheErrorLine) {
  AddLanguage(kEnglishLanguage, "Your keys", "$$keys");
  // The error line for the plain listener; each case appends "without user" or, for the login
  // case, names the smtp_auth port and the user.
  const std::string plainServer = "Error sending E-Mail to SMTP-Server 127.0.0.1 on port " +
                                  std::to_string(servers.port("smtp"));
  struct Case {
    const char* name;
    std::string requester;
    bool wrongPassword;
    std::string error;
    const char* cause;
  };
  // A refused recipient domain (550), a deferred one (450), an empty requester, and a wrong
  // password on the listener that asks for a login.
  const std::vector<Case> cases = {
      {"refused recipient", "someone@" + servers.smtpRejectDomain(), false,
       plainServer + " without user", "550"},
      {"deferred recipient", "someone@" + servers.smtpDeferDomain(), false,
       plainServer + " without user", "450"},
      {"no requester address", "", false, plainServer + " without user", "no recipient"},
      {"wrong password", "someone@customer.example", true,
       "Error sending E-Mail to SMTP-Server 127.0.0.1 on port " +
           std::to_string(servers.port("smtp_auth")) + " with user relay",
       "Login denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Reset first, so the login of the wrong-password case does not carry over into the next case.
    UsePlainSmtp();
    if (c.wrongPassword) {
      rule.SMTPPort = servers.port("smtp_auth");
      rule.SMTPAccount = servers.user();
      rule.SMTPPassword = "Wrong-Pass-2";
    }
    request.sEMail = c.requester;
    const size_t before = StoredCount();
    TRequestMail mail(rules);
    mail.FillReplacerWithParams(request);
    EXPECT_FALSE(mail.ReturnSuccessResponse("Rule", {"K1"}, request));
    // The error line is the case's text, then " Error: ", then the cause.
    EXPECT_TRUE(log.HasError(c.error + " Error: ", c.cause)) << log.All();
    EXPECT_TRUE(log.HasWarning("Rule: Failed sending response message \"Your keys\" to " +
                               c.requester + "."))
        << log.All();
    EXPECT_EQ(StoredCount(), before);
    // The wrong password must never be written to the log.
    EXPECT_FALSE(log.Mentions("Wrong-Pass-2"));
  }
}

TEST_F(OutgoingMailTest, NothingIsSentWithoutAResponseLanguageOrARule) {
  TRequestMail mail(rules);
  mail.FillReplacerWithParams(request);
  const size_t before = StoredCount();
  EXPECT_FALSE(mail.ReturnGeneralErrorResponse("Rule", request));
  // The rule has no response language at all, so the only result is this one warning naming the
  // requester.
  EXPECT_EQ(log.Warnings(),
            std::vector<std::string>{
                "Rule: The rule has no response language --> no response mail is sent to " +
                request.sEMail});

  // Built without rules: the forward fails with an error line and stores nothing.
  TRequestMail unbound;
  unbound.msg.Parse("Subject: x\r\n\r\nbody\r\n");
  EXPECT_FALSE(unbound.ForwardToAddress("someone@vendor.example"));
  EXPECT_TRUE(log.HasError("Error forwarding SMTP mail to someone@vendor.example.")) << log.All();
  EXPECT_EQ(StoredCount(), before);
}

}  // namespace
}  // namespace brevora

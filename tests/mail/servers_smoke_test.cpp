// The test servers themselves, driven with bare libcurl: each listener does what the mail
// tests will rely on, and the harness helpers see what the servers see.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/sandbox.h"
#include "support/test_servers.h"

namespace brevora {
namespace {

using test_support::JsonField;
using test_support::ParseFlatJson;
using test_support::StoredMail;
using test_support::TempFolder;
using test_support::TestMailbox;
using test_support::TestServers;
using test_support::UniqueName;

// One libcurl easy handle (one connection) that collects the body, the server's reply lines
// and libcurl's informational text. Every option is checked as it is set.
class Transfer {
 public:
  // Creates the handle, then sets every option through Set so a refused option throws at once.
  // Body and reply lines share the Collect callback and are told apart only by their target
  // string. The debug callback gets called only because CURLOPT_VERBOSE is on, and it keeps just
  // libcurl's own text lines.
  explicit Transfer(const std::string& url) : fHandle(curl_easy_init()) {
    if (!fHandle)
      throw std::runtime_error("curl_easy_init failed");
    Set(CURLOPT_URL, url.c_str());
    Set(CURLOPT_WRITEFUNCTION, &Transfer::Collect);
    Set(CURLOPT_WRITEDATA, &body);
    Set(CURLOPT_HEADERFUNCTION, &Transfer::Collect);
    Set(CURLOPT_HEADERDATA, &replies);
    Set(CURLOPT_DEBUGFUNCTION, &Transfer::Debug);
    Set(CURLOPT_DEBUGDATA, &info);
    Set(CURLOPT_VERBOSE, 1L);
    // libcurl writes its error text into this buffer for the handle's whole life, so it must be a
    // member and not a local.
    Set(CURLOPT_ERRORBUFFER, fError);
    // Keeps libcurl from using signals for its timeouts, which matters when the test runner has
    // more than one thread.
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_CONNECTTIMEOUT, 10L);
    Set(CURLOPT_TIMEOUT, 30L);  // a safety net: no test here waits that long
  }
  ~Transfer() { curl_easy_cleanup(fHandle); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Passes the value straight to curl_easy_setopt, so T must already be the type the option
  // expects: hence the 1L literals and the static_cast<long> at call sites. A plain int here could
  // be read wrongly by libcurl's variadic setter.
  template <typename T>
  void Set(CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(fHandle, option, value);
    if (result != CURLE_OK)
      throw std::runtime_error(std::string("curl_easy_setopt: ") + curl_easy_strerror(result));
  }
  // Sets the user name and password for whatever log-in the protocol does during the connection
  // phase. The strings are handed over with c_str(), straight from the caller's arguments.
  void Login(const std::string& user, const std::string& password) {
    Set(CURLOPT_USERNAME, user.c_str());
    Set(CURLOPT_PASSWORD, password.c_str());
  }
  // Sends text as the mail (SMTP) or the file (FTP).
  void Upload(const std::string& text) {
    fUpload = text;
    fUploaded = 0;
    Set(CURLOPT_UPLOAD, 1L);
    Set(CURLOPT_READFUNCTION, &Transfer::Feed);
    Set(CURLOPT_READDATA, this);
    Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fUpload.size()));
  }
  // Frees any earlier list before building the new one, so calling this twice does not leak.
  // release() nulls the owner's pointer first, so the member's destructor cannot free the same
  // list again. The list must outlive Perform, which is why it is held in a member.
  void Recipients(const std::vector<std::string>& recipients) {
    curl_slist_free_all(fRecipients.release());
    for (const std::string& recipient : recipients)
      fRecipients.list = curl_slist_append(fRecipients.list, recipient.c_str());
    Set(CURLOPT_MAIL_RCPT, fRecipients.list);
  }

  // Clears the error buffer so Explain never shows text left from an earlier Perform. The elapsed
  // wall time goes into seconds, which the tests use to check that refusals are quick and timeouts
  // end on the short limit.
  CURLcode Perform() {
    fError[0] = '\0';
    const auto start = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(fHandle);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  }
  // Returns the last numeric reply the server sent, such as 550 for SMTP. The getinfo result is
  // not checked, so a failed query leaves the code at 0.
  long ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(fHandle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // For failure messages: libcurl's error text and what the server said.
  std::string Explain(CURLcode result) const {
    // fError may be empty when libcurl had nothing to add; replies and info hold everything
    // gathered over the whole transfer.
    return std::string("curl ") + std::to_string(result) + " (" + curl_easy_strerror(result) +
           ") " + fError + "\nserver said:\n" + replies + "\ninfo:\n" + info;
  }

  // Data from the write callback: for IMAP, the lines answering a custom request such as SEARCH.
  std::string body;
  // Server reply lines from the header callback, for example the "* 5 EXISTS" sent after SELECT or
  // the "+OK" answer to STAT.
  std::string replies;
  // libcurl's informational lines only, such as the "SSL connection using ..." line that the TLS
  // version test searches.
  std::string info;
  // Wall time of the last Perform, in seconds.
  double seconds = 0;

 private:
  // Owns one curl_slist and frees it on destruction. release() hands over ownership and leaves the
  // list null.
  struct SlistOwner {
    curl_slist* list = nullptr;
    curl_slist* release() { return std::exchange(list, nullptr); }
    ~SlistOwner() { curl_slist_free_all(list); }
  };

  // Appends every byte it is offered and reports all of them as used. If it returned less, libcurl
  // would end the transfer with a write error.
  static size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  }
  // Copies at most what the buffer holds from the current offset. Example: 10 bytes read through a
  // 4-byte buffer return 4, 4, 2, then 0. The 0 tells libcurl that the upload is finished.
  static size_t Feed(char* buffer, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t length = std::min(size * count, transfer->fUpload.size() - transfer->fUploaded);
    std::memcpy(buffer, transfer->fUpload.data() + transfer->fUploaded, length);
    transfer->fUploaded += length;
    return length;
  }
  // Keeps only CURLINFO_TEXT and drops header and data dumps, so info stays readable. It must
  // return 0, or libcurl stops the transfer.
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* target) {
    if (type == CURLINFO_TEXT)
      static_cast<std::string*>(target)->append(data, size);
    return 0;
  }

  // Owned by this object and released in the destructor.
  CURL* fHandle;
  char fError[CURL_ERROR_SIZE] = {};
  std::string fUpload;
  size_t fUploaded = 0;
  SlistOwner fRecipients;
};

// Returns what follows "* SEARCH" (8 characters) on that line, keeping the leading space. "*
// SEARCH 4 5\r\n" gives " 4 5", and a search with no hits gives "". If no line end follows, end is
// npos and substr simply takes the rest of the body.
std::string SearchHits(const std::string& body) {
  const size_t at = body.find("* SEARCH");
  if (at == std::string::npos)
    return "(no SEARCH line)";
  const size_t end = body.find_first_of("\r\n", at);
  return body.substr(at + 8, end - at - 8);
}

// ------------------------------------------------------------------ the harness itself

TEST(FlatJsonTest, ReadsWhatTheServersWriteAndRefusesTheRest) {
  // Each case says whether ParseFlatJson must accept the text. The table accepts one level of
  // object holding strings, numbers, literals and lists of scalars. It requires nested objects or
  // nested lists to be refused.
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"string and number", R"({"a": "x", "port": 4242})", true},
      {"escapes", R"({"p": "C:\\dir\"q\"\/\n\u00e9\ud83d\ude00"})", true},
      {"list", R"({"to": ["a@x", "b@y"], "none": []})", true},
      {"literals", R"({"t": true, "f": false, "n": null, "x": -1.5e3})", true},
      {"nested object", R"({"a": {"b": 1}})", false},
      {"nested list", R"({"a": [[1]]})", false},
      {"unterminated string", R"({"a": "x)", false},
      {"missing colon", R"({"a" 1})", false},
      {"trailing text", R"({"a": 1} x)", false},
      {"bare word", R"({"a": yes})", false},
      {"lone low surrogate", R"({"a": "\udc00"})", false},
      {"bad escape", R"({"a": "\q"})", false},
      {"missing brace", R"({"a": 1)", false},
  };
  // A rejected case must throw std::runtime_error in particular, not just any exception.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.valid)
      EXPECT_NO_THROW(ParseFlatJson(c.text));
    else
      EXPECT_THROW(ParseFlatJson(c.text), std::runtime_error);
  }
  const auto fields = ParseFlatJson(R"({"p": "C:\\dir\"q\"\/\n\u00e9\ud83d\ude00", "port": 4242,
                                        "to": ["a@x", "b@y"], "ok": true})");
  EXPECT_EQ(fields.at("p").text, "C:\\dir\"q\"/\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(fields.at("p").isString);
  EXPECT_EQ(fields.at("port").text, "4242");
  EXPECT_FALSE(fields.at("port").isString);
  EXPECT_EQ(fields.at("to").items, (std::vector<std::string>{"a@x", "b@y"}));
  EXPECT_TRUE(fields.at("to").isList);
  EXPECT_EQ(fields.at("ok").text, "true");
}

// With an empty folder, the constructor must throw a message that says "not running" and names the
// start command to run.
TEST(TestServersTest, SaysClearlyWhenTheServersAreNotRunning) {
  TempFolder folder;
  try {
    TestServers servers(folder.path());
    // FAIL returns from the test body and does not throw, so the catch below cannot swallow it.
    FAIL() << "no servers in an empty folder, yet no complaint";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("not running"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("servers.sh start"), std::string::npos)
        << error.what();
  }
  // A server that has gone since the start is named.
  std::ofstream(folder.path() / "ports.json")
      << R"({"imap": 1, "logs": "/x", "processes": ["dovecot 999999999 1"]})";
  try {
    TestServers servers(folder.path());
    FAIL() << "a dead server process, yet no complaint";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("\"dovecot\""), std::string::npos) << error.what();
  }
}

// Waits for an address no one has mailed. It must throw "no matching mail", and it must do so in
// well under 3 seconds, which shows the 200 ms limit is kept.
TEST(TestServersTest, WaitingForAMailThatNeverComesEndsWithTheStoreListed) {
  const TestServers servers = TestServers::Get();
  const auto start = std::chrono::steady_clock::now();
  try {
    servers.WaitForStoredMailTo(UniqueName("nobody") + "@example.test",
                                std::chrono::milliseconds(200));
    FAIL() << "a mail no one sent was found";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no matching mail"), std::string::npos)
        << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// ------------------------------------------------------------------ IMAP and POP3

struct MailboxCase {
  const char* name;
  const char* scheme;
  const char* listener;
  // Passed to CURLOPT_USE_SSL. ALL demands STARTTLS on a plain port. NONE is used both for plain
  // text and for the implicit-TLS schemes, which speak TLS from the first byte anyway.
  long useSsl;
};

const MailboxCase kImapCases[] = {
    {"plain", "imap", "imap", CURLUSESSL_NONE},
    {"starttls", "imap", "imap", CURLUSESSL_ALL},
    {"implicit_tls", "imaps", "imaps", CURLUSESSL_NONE},
    {"no_starttls_instance", "imap", "imap_no_starttls", CURLUSESSL_NONE},
};

// Each case gets a fresh mailbox with 5 mails, 2 of them unseen. The /INBOX path makes libcurl
// SELECT the folder, whose EXISTS line lands in replies. The SEARCH result lands in body, and " 4
// 5" means the unseen mails are the last two by sequence number.
TEST(ServersSmokeTest, ImapSelectAndSearchUnseenSeeThePutMails) {
  const TestServers servers = TestServers::Get();
  for (const MailboxCase& c : kImapCases) {
    SCOPED_TRACE(c.name);
    TestMailbox mailbox(servers);
    mailbox.PutMails(5, 2);
    EXPECT_EQ(mailbox.Count(), 5);
    EXPECT_EQ(mailbox.CountUnseen(), 2);
    Transfer imap(servers.url(c.scheme, c.listener, "/INBOX"));
    imap.Login(mailbox.user(), mailbox.password());
    imap.Set(CURLOPT_CAINFO, servers.caFile().c_str());
    imap.Set(CURLOPT_USE_SSL, c.useSsl);
    imap.Set(CURLOPT_CUSTOMREQUEST, "SEARCH UNSEEN");
    const CURLcode result = imap.Perform();
    ASSERT_EQ(result, CURLE_OK) << imap.Explain(result);
    EXPECT_NE(imap.replies.find("* 5 EXISTS"), std::string::npos) << imap.replies;
    EXPECT_EQ(SearchHits(imap.body), " 4 5") << imap.body;
  }
}

// Puts in 3 mails, all unseen, and fetches mail 1, which must mark it seen.
TEST(ServersSmokeTest, ImapFetchMarksTheMailSeenAndTheMailboxFilesShowIt) {
  const TestServers servers = TestServers::Get();
  TestMailbox mailbox(servers);
  mailbox.PutMails(3, 3);
  {
    Transfer imap(servers.url("imap", "imap", "/INBOX/;MAILINDEX=1"));
    imap.Login(mailbox.user(), mailbox.password());
    const CURLcode result = imap.Perform();
    ASSERT_EQ(result, CURLE_OK) << imap.Explain(result);
    EXPECT_NE(imap.body.find("Subject: test mail 1\r\n"), std::string::npos) << imap.body;
    // A line starting with a dot must reach the client as it stands.
    EXPECT_NE(imap.body.find("\r\n.line that starts with a dot\r\n"), std::string::npos);
  }  // LOGOUT
  // The Transfer's scope has ended and its connection is closed. The loop then polls for up to 5
  // seconds, every 20 ms, rather than assuming the flag is visible at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mailbox.CountUnseen() != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(mailbox.CountUnseen(), 2);
  EXPECT_EQ(mailbox.Count(), 3);
}

const MailboxCase kPop3Cases[] = {
    {"plain", "pop3", "pop3", CURLUSESSL_NONE},
    {"starttls", "pop3", "pop3", CURLUSESSL_ALL},
    {"implicit_tls", "pop3s", "pop3s", CURLUSESSL_NONE},
    {"no_starttls_instance", "pop3", "pop3_no_starttls", CURLUSESSL_NONE},
};

// STAT with NOBODY sends the command without reading a message body. The space after "+OK 3" makes
// a count of 30 fail.
TEST(ServersSmokeTest, Pop3StatCountsThePutMails) {
  const TestServers servers = TestServers::Get();
  for (const MailboxCase& c : kPop3Cases) {
    SCOPED_TRACE(c.name);
    TestMailbox mailbox(servers);
    mailbox.PutMails(3, 1);
    Transfer pop3(servers.url(c.scheme, c.listener, "/"));
    pop3.Login(mailbox.user(), mailbox.password());
    pop3.Set(CURLOPT_CAINFO, servers.caFile().c_str());
    pop3.Set(CURLOPT_USE_SSL, c.useSsl);
    pop3.Set(CURLOPT_CUSTOMREQUEST, "STAT");
    pop3.Set(CURLOPT_NOBODY, 1L);
    const CURLcode result = pop3.Perform();
    ASSERT_EQ(result, CURLE_OK) << pop3.Explain(result);
    EXPECT_NE(pop3.replies.find("+OK 3 "), std::string::npos) << pop3.replies;
  }
}

// Two mailboxes from the same servers must have different users. The empty one must report "+OK 0
// 0" even though the other holds 2 mails.
TEST(ServersSmokeTest, EveryTestHasAMailboxOfItsOwn) {
  const TestServers servers = TestServers::Get();
  TestMailbox full(servers);
  TestMailbox empty(servers);
  full.PutMails(2, 2);
  ASSERT_NE(full.user(), empty.user());
  Transfer pop3(servers.url("pop3", "pop3", "/"));
  pop3.Login(empty.user(), empty.password());
  pop3.Set(CURLOPT_CUSTOMREQUEST, "STAT");
  pop3.Set(CURLOPT_NOBODY, 1L);
  const CURLcode result = pop3.Perform();
  ASSERT_EQ(result, CURLE_OK) << pop3.Explain(result);
  EXPECT_NE(pop3.replies.find("+OK 0 0"), std::string::npos) << pop3.replies;
}

// ------------------------------------------------------------------ SMTP

TEST(ServersSmokeTest, SmtpStoresEveryMailWithItsEnvelope) {
  struct Case {
    const char* name;
    const char* scheme;
    const char* listener;
    long useSsl;
    bool login;
    bool expectTls;
  };
  // Covers each SMTP listener. login says whether to authenticate, and expectTls is what the store
  // must record for the session.
  const Case cases[] = {
      {"open", "smtp", "smtp", CURLUSESSL_NONE, false, false},
      {"open_starttls", "smtp", "smtp", CURLUSESSL_ALL, false, true},
      {"starttls_required", "smtp", "smtp_starttls_required", CURLUSESSL_ALL, true, true},
      {"implicit_tls", "smtps", "smtps", CURLUSESSL_NONE, true, true},
      {"auth_without_tls", "smtp", "smtp_auth", CURLUSESSL_NONE, true, false},
      {"no_starttls", "smtp", "smtp_no_starttls", CURLUSESSL_NONE, false, false},
  };
  const TestServers servers = TestServers::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = UniqueName("first") + "@example.test";
    const std::string second = UniqueName("second") + "@example.test";
    // The stored raw text must equal this string byte for byte. The line starting with a dot
    // therefore checks that any escaping done on the wire is undone by the server.
    const std::string mail = "From: <sender@example.test>\r\nTo: <" + first +
                             ">\r\nSubject: smoke " + c.name +
                             "\r\n\r\nfirst line\r\n.a line that starts with a dot\r\nend\r\n";
    // libcurl uses the URL path as its HELO/EHLO name, and the store must record "client.example".
    Transfer smtp(servers.url(c.scheme, c.listener, "/client.example"));
    smtp.Set(CURLOPT_CAINFO, servers.caFile().c_str());
    smtp.Set(CURLOPT_USE_SSL, c.useSsl);
    if (c.login)
      smtp.Login(servers.user(), servers.password());
    smtp.Set(CURLOPT_MAIL_FROM, "<sender@example.test>");
    // Both recipients go into one envelope. The mail is looked up by the first, and rcptTos must
    // list both in order.
    smtp.Recipients({"<" + first + ">", "<" + second + ">"});
    smtp.Upload(mail);
    const CURLcode result = smtp.Perform();
    ASSERT_EQ(result, CURLE_OK) << smtp.Explain(result);

    // Checked right after Perform with no waiting, so the mail must already be stored when the
    // transfer ends.
    const std::vector<StoredMail> stored = servers.StoredMailsTo(first);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].listener, c.listener);
    EXPECT_EQ(stored[0].mailFrom, "sender@example.test");
    EXPECT_EQ(stored[0].rcptTos, (std::vector<std::string>{first, second}));
    EXPECT_EQ(stored[0].helo, "client.example");
    EXPECT_EQ(stored[0].tls, c.expectTls);
    EXPECT_EQ(stored[0].authenticated, c.login);
    EXPECT_EQ(stored[0].authLogin, c.login ? servers.user() : "");
    EXPECT_EQ(stored[0].raw, mail);
  }
}

TEST(ServersSmokeTest, SmtpRefusesWhatItIsToldToRefuse) {
  struct Case {
    const char* name;
    const char* listener;
    const char* senderDomain;
    const char* recipientDomain;
    bool login;
    long code;
  };
  const TestServers servers = TestServers::Get();
  const std::string reject = servers.smtpRejectDomain();
  const std::string defer = servers.smtpDeferDomain();
  // The pointers from c_str() point into reject and defer, which live until the end of the test,
  // so the table stays valid. Expected codes: 550 refused, 450 deferred, 530 for a needed TLS or
  // log-in that was skipped.
  const Case cases[] = {
      {"recipient_rejected", "smtp", "example.test", reject.c_str(), false, 550},
      {"recipient_deferred", "smtp", "example.test", defer.c_str(), false, 450},
      {"sender_rejected", "smtp", reject.c_str(), "example.test", false, 550},
      {"tls_required", "smtp_starttls_required", "example.test", "example.test", false, 530},
      {"auth_required", "smtp_auth", "example.test", "example.test", false, 530},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recipient = UniqueName("refused") + "@" + c.recipientDomain;
    Transfer smtp(servers.url("smtp", c.listener));
    if (c.login)
      smtp.Login(servers.user(), servers.password());
    smtp.Set(CURLOPT_MAIL_FROM, (std::string("<sender@") + c.senderDomain + ">").c_str());
    smtp.Recipients({"<" + recipient + ">"});
    smtp.Upload("Subject: refused\r\n\r\nbody\r\n");
    const CURLcode result = smtp.Perform();
    // The transfer must fail, ResponseCode must hold the server's refusal code, and nothing may be
    // stored for the recipient.
    EXPECT_NE(result, CURLE_OK);
    EXPECT_EQ(smtp.ResponseCode(), c.code) << smtp.Explain(result);
    EXPECT_TRUE(servers.StoredMailsTo(recipient).empty());
  }
}

// ------------------------------------------------------------------ log-in and TLS

TEST(ServersSmokeTest, WrongPasswordsAndTheDeniedUserAreRefused) {
  struct Case {
    const char* name;
    const char* scheme;
    const char* listener;
    bool deniedUser;
  };
  const Case cases[] = {
      {"imap", "imap", "imap", false},
      {"imaps", "imaps", "imaps", false},
      {"pop3", "pop3", "pop3", false},
      {"pop3s", "pop3s", "pop3s", false},
      {"smtp_auth", "smtp", "smtp_auth", false},
      {"smtps", "smtps", "smtps", false},
      {"ftp", "ftp", "ftp", false},
      {"imap_denied_user", "imap", "imap", true},
      {"pop3_denied_user", "pop3", "pop3", true},
  };
  const TestServers servers = TestServers::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scheme = c.scheme;
    // CONNECT_ONLY stops libcurl after its connection phase, which includes the log-in for these
    // protocols. A refused log-in therefore shows up as CURLE_LOGIN_DENIED, and it must come in
    // under 2 seconds.
    Transfer transfer(servers.url(c.scheme, c.listener, scheme == "ftp" ? "/ridir/" : "/"));
    transfer.Set(CURLOPT_CAINFO, servers.caFile().c_str());
    transfer.Set(CURLOPT_CONNECT_ONLY, 1L);
    // The denied user is given the right password, so only the user name can cause the refusal.
    if (c.deniedUser)
      transfer.Login(servers.deniedUser(), servers.password());
    else
      transfer.Login(servers.user(), "not-the-password");
    const CURLcode result = transfer.Perform();
    EXPECT_EQ(result, CURLE_LOGIN_DENIED) << transfer.Explain(result);
    EXPECT_LT(transfer.seconds, 2.0) << "a refused log-in should be answered at once";
  }
}

struct TlsCase {
  const char* name;
  const char* scheme;
  const char* listener;
  long useSsl;
};

const TlsCase kTlsCases[] = {
    {"imaps", "imaps", "imaps", CURLUSESSL_NONE},
    {"imap_starttls", "imap", "imap", CURLUSESSL_ALL},
    {"pop3s", "pop3s", "pop3s", CURLUSESSL_NONE},
    {"pop3_starttls", "pop3", "pop3", CURLUSESSL_ALL},
    {"smtps", "smtps", "smtps", CURLUSESSL_NONE},
    {"smtp_starttls", "smtp", "smtp", CURLUSESSL_ALL},
    {"smtp_starttls_required", "smtp", "smtp_starttls_required", CURLUSESSL_ALL},
};

// Log-in included (libcurl's connection phase).
CURLcode ConnectAndLogIn(const TestServers& servers, const TlsCase& c, const char* caFile,
                         std::string* explanation = nullptr) {
  // Builds a new Transfer on each call, so no connection is reused between the trust setups. A
  // null caFile leaves CURLOPT_CAINFO unset, and libcurl uses its default CA store.
  Transfer transfer(servers.url(c.scheme, c.listener));
  transfer.Set(CURLOPT_USE_SSL, c.useSsl);
  transfer.Set(CURLOPT_CONNECT_ONLY, 1L);
  transfer.Login(servers.user(), servers.password());
  if (caFile)
    transfer.Set(CURLOPT_CAINFO, caFile);
  const CURLcode result = transfer.Perform();
  if (explanation)
    *explanation = transfer.Explain(result);
  return result;
}

// For each TLS path, only the test CA may verify the server. An unrelated CA and the default store
// must both fail with CURLE_PEER_FAILED_VERIFICATION.
TEST(ServersSmokeTest, TlsIsTrustedThroughTheTestCaOnly) {
  const TestServers servers = TestServers::Get();
  const std::string testCa = servers.caFile();
  const std::string unrelatedCa = servers.untrustedCaFile();
  for (const TlsCase& c : kTlsCases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(ConnectAndLogIn(servers, c, testCa.c_str(), &why), CURLE_OK) << why;
    EXPECT_EQ(ConnectAndLogIn(servers, c, unrelatedCa.c_str(), &why),
              CURLE_PEER_FAILED_VERIFICATION)
        << why;
    EXPECT_EQ(ConnectAndLogIn(servers, c, nullptr, &why), CURLE_PEER_FAILED_VERIFICATION)
        << "the system's CA store\n"
        << why;
  }
}

// Demanding TLS on these listeners must fail with CURLE_USE_SSL_FAILED. With CURLUSESSL_TRY, the
// same log-in must succeed in plain text.
TEST(ServersSmokeTest, PortsWithoutStarttlsFailRequiredTlsAndServeWithoutIt) {
  const TestServers servers = TestServers::Get();
  for (const char* listener :
       {"imap_no_starttls", "pop3_no_starttls", "smtp_no_starttls", "smtp_auth"}) {
    SCOPED_TRACE(listener);
    const std::string name = listener;
    // The scheme is the name up to the first underscore: "smtp_auth" gives "smtp". A name with no
    // underscore would be used whole. scheme lives through the iteration, so the c_str() stored in
    // the cases stays valid.
    const std::string scheme = name.substr(0, name.find('_'));
    TlsCase required{listener, scheme.c_str(), listener, CURLUSESSL_ALL};
    std::string why;
    EXPECT_EQ(ConnectAndLogIn(servers, required, servers.caFile().c_str(), &why),
              CURLE_USE_SSL_FAILED)
        << why;
    TlsCase whenOffered{listener, scheme.c_str(), listener, CURLUSESSL_TRY};
    EXPECT_EQ(ConnectAndLogIn(servers, whenOffered, servers.caFile().c_str(), &why), CURLE_OK)
        << why;
  }
}

TEST(ServersSmokeTest, OldTlsVersionsCanBePinned) {
  struct Version {
    const char* name;
    long option;
  };
  // Each option sets both the lowest and the highest version, which pins the session to exactly
  // one.
  const Version versions[] = {
      {"TLSv1", long{CURL_SSLVERSION_TLSv1_0} | long{CURL_SSLVERSION_MAX_TLSv1_0}},
      {"TLSv1.1", long{CURL_SSLVERSION_TLSv1_1} | long{CURL_SSLVERSION_MAX_TLSv1_1}},
      {"TLSv1.2", long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2}},
  };
  const TestServers servers = TestServers::Get();
  for (const char* listener : {"imaps", "pop3s", "smtps"}) {
    for (const Version& version : versions) {
      SCOPED_TRACE(std::string(listener) + " " + version.name);
      Transfer transfer(servers.url(listener, listener));
      transfer.Set(CURLOPT_CONNECT_ONLY, 1L);
      transfer.Login(servers.user(), servers.password());
      transfer.Set(CURLOPT_CAINFO, servers.caFile().c_str());
      transfer.Set(CURLOPT_SSLVERSION, version.option);
      // OpenSSL's default security level refuses the old versions' signatures on our side.
      transfer.Set(CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
      const CURLcode result = transfer.Perform();
      ASSERT_EQ(result, CURLE_OK) << transfer.Explain(result);
      // The " /" after the version name keeps "TLSv1" from matching a "TLSv1.2" session.
      EXPECT_NE(transfer.info.find(std::string("SSL connection using ") + version.name + " /"),
                std::string::npos)
          << transfer.info;
    }
  }
}

// ------------------------------------------------------------------ misbehaving servers

TEST(ServersSmokeTest, StallingServersRunIntoTimeOuts) {
  struct Case {
    const char* name;
    const char* url;
    const char* listener;
    CURLoption option;
  };
  // Each case sets one limit to 1 second. The transfer must time out between 0.9 and 5 seconds,
  // well before the 10-second CURLOPT_TIMEOUT safety net.
  const Case cases[] = {
      {"silent_connect_timeout", "pop3", "stall", CURLOPT_CONNECTTIMEOUT},
      {"silent_tls_connect_timeout", "imaps", "stall", CURLOPT_CONNECTTIMEOUT},
      {"greeting_then_silent", "imap", "stall_imap_greeting", CURLOPT_SERVER_RESPONSE_TIMEOUT},
      {"body_stalls", "pop3", "stall_pop3_body", CURLOPT_LOW_SPEED_TIME},
  };
  const TestServers servers = TestServers::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pop3 body-stall case asks for message 1 so a body is transferred. The other cases use
    // the root path.
    const std::string url = std::string(c.url) == "pop3" && std::string(c.listener) != "stall"
                                ? servers.url(c.url, c.listener, "/1")
                                : servers.url(c.url, c.listener, "/");
    Transfer transfer(url);
    transfer.Set(CURLOPT_TIMEOUT, 10L);
    transfer.Login(servers.user(), servers.password());
    transfer.Set(c.option, 1L);
    // LOW_SPEED_TIME has no effect without a LOW_SPEED_LIMIT. Together they mean below 1 byte per
    // second for 1 second.
    if (c.option == CURLOPT_LOW_SPEED_TIME)
      transfer.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The IMAP case runs NOOP as its request instead of a listing.
    if (std::string(c.url) == "imap")
      transfer.Set(CURLOPT_CUSTOMREQUEST, "NOOP");
    const CURLcode result = transfer.Perform();
    EXPECT_EQ(result, CURLE_OPERATION_TIMEDOUT) << transfer.Explain(result);
    EXPECT_GE(transfer.seconds, 0.9);
    EXPECT_LT(transfer.seconds, 5.0) << "the one-second limit, not the safety net, should end it";
  }
}

// Connecting to the refused port must fail with CURLE_COULDNT_CONNECT in under 1 second, not by
// running into a timeout.
TEST(ServersSmokeTest, TheRefusedPortRefusesAtOnce) {
  const TestServers servers = TestServers::Get();
  Transfer transfer(servers.url("pop3", "refused"));
  transfer.Set(CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode result = transfer.Perform();
  EXPECT_EQ(result, CURLE_COULDNT_CONNECT) << transfer.Explain(result);
  EXPECT_LT(transfer.seconds, 1.0);
}

// ------------------------------------------------------------------ FTP

TEST(ServersSmokeTest, FtpUploadLandsInRidir) {
  struct Case {
    const char* name;
    bool epsv;
    bool active;
  };
  // Covers the three ways to open the data connection: EPSV, PASV, and active mode. With "-",
  // libcurl uses the control connection's local address for the active mode.
  const Case cases[] = {
      {"passive_epsv", true, false},
      {"passive_pasv", false, false},
      {"active", true, true},
  };
  const TestServers servers = TestServers::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A unique folder keeps cases and runs apart. CURLFTP_CREATE_DIR makes the server create it
    // before the upload.
    const std::string folder = UniqueName("upload");
    const std::string content = std::string("uploaded ") + c.name + "\r\nsecond line\r\n";
    Transfer ftp(servers.url("ftp", "ftp", "/ridir/" + folder + "/rules.xml"));
    ftp.Login(servers.value("ftp_user"), servers.value("ftp_password"));
    ftp.Set(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    ftp.Set(CURLOPT_FTP_USE_EPSV, c.epsv ? 1L : 0L);
    if (c.active)
      ftp.Set(CURLOPT_FTPPORT, "-");
    ftp.Upload(content);
    const CURLcode result = ftp.Perform();
    ASSERT_EQ(result, CURLE_OK) << ftp.Explain(result);
    // The file is read back in binary mode and must match exactly, CRLF line ends included.
    std::ifstream stored(servers.ftpRidir() / folder / "rules.xml", std::ios::binary);
    std::stringstream text;
    text << stored.rdbuf();
    EXPECT_EQ(text.str(), content);
  }
}

}  // namespace
}  // namespace brevora

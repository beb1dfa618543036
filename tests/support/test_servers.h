#pragma once
// The real servers the mail tests talk to (started by tests/servers/servers.sh, through the
// CTest fixture "mail_servers"): where they listen, the test CA and account, mailboxes of a
// test's own on the IMAP/POP3 server, what the SMTP server stored, and the FTP folder.
//
// Everything here throws std::runtime_error with a message that says what is wrong (servers
// not running, a mail that never arrived); thrown inside a test, that fails the test.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brevora::test_support {

// One value of a flat JSON object: a string, a number/true/false/null as written, or a list
// of those.
struct JsonField {
  std::string text;
  std::vector<std::string> items;
  bool isString = false;
  bool isList = false;
};

// Reads {"key": value, ...} whose values are strings, numbers, true, false, null or lists of
// those (no nested objects); throws std::runtime_error naming the offset of the first fault.
std::map<std::string, JsonField> ParseFlatJson(std::string_view text);

// A name no other test uses, in lower case (IMAP/POP3 user names are folded to lower case):
// prefix-<process id>-<counter>.
std::string UniqueName(const std::string& prefix);

// One mail the SMTP server received: its envelope and the mail as it arrived (dots unstuffed).
struct StoredMail {
  std::string id;        // "000001", in the order of arrival
  std::string listener;  // "smtp", "smtp_starttls_required", "smtps", "smtp_auth", ...
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  std::string helo;
  bool authenticated = false;
  std::string authLogin;
  std::string authMechanism;  // "XOAUTH2" or "OAUTHBEARER" for a token log-in
  bool tls = false;
  std::string tlsVersion;  // "TLSv1.3", empty without TLS
  std::string raw;
};

class TestServers {
 public:
  // The servers of this build: the run folder named by BREVORA_TEST_SERVERS (CTest sets it),
  // else the build's own. Checks that every server process is still running.
  static TestServers Get();
  explicit TestServers(const std::filesystem::path& runFolder);

  // The port of a listener of ports.json: "imap", "imaps", "pop3", "pop3s",
  // "imap_no_starttls", "pop3_no_starttls", "smtp", "smtp_starttls_required", "smtps",
  // "smtp_auth", "smtp_no_starttls", "ftp", "stall", "stall_pop3_greeting",
  // "stall_imap_greeting", "stall_smtp_greeting", "stall_pop3_body", "refused".
  int port(const std::string& listener) const;
  // "scheme://127.0.0.1:port" followed by path, e.g. url("imaps", "imaps", "/INBOX").
  std::string url(const std::string& scheme, const std::string& listener,
                  const std::string& path = "/") const;
  // Any entry of ports.json as text (throws when missing).
  std::string value(const std::string& key) const;

  std::string host() const { return value("host"); }
  // The CA that signed every server's certificate (localhost, 127.0.0.1, ::1), and an
  // unrelated CA that signed nothing here.
  std::string caFile() const { return value("ca_file"); }
  std::string untrustedCaFile() const { return value("untrusted_ca_file"); }
  std::string user() const { return value("user"); }
  std::string password() const { return value("password"); }
  // A user name the IMAP/POP3 server refuses whatever the password.
  std::string deniedUser() const { return value("denied_user"); }
  // Senders and recipients in this domain are refused with 550, recipients in the defer
  // domain with 450.
  std::string smtpRejectDomain() const { return value("smtp_reject_domain"); }
  std::string smtpDeferDomain() const { return value("smtp_defer_domain"); }
  std::filesystem::path mailRoot() const { return value("mail_root"); }
  std::filesystem::path smtpStore() const { return value("smtp_store"); }
  std::filesystem::path ftpRidir() const { return value("ftp_ridir"); }
  std::filesystem::path logs() const { return value("logs"); }
  const std::filesystem::path& runFolder() const { return fRunFolder; }

  // Every mail in the SMTP server's store, in the order of arrival. The server stores a mail
  // before it answers 250, so a mail the client saw accepted is there at once.
  std::vector<StoredMail> StoredMails() const;
  std::vector<StoredMail> StoredMailsTo(const std::string& recipient) const;
  // Waits up to timeout for the first stored mail that matches; throws, listing the store,
  // when none arrives.
  StoredMail WaitForStoredMail(const std::function<bool(const StoredMail&)>& match,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  StoredMail WaitForStoredMailTo(const std::string& recipient,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path fRunFolder;
  std::map<std::string, JsonField> fValues;
};

// A mailbox of a test's own on the IMAP/POP3 server (both Dovecot instances serve it), so
// tests running in parallel never see each other's mails. Any user name logs in with the
// servers' password; the mailbox is made empty when the object is made.
class TestMailbox {
 public:
  // A new user name of its own.
  explicit TestMailbox(const TestServers& servers);
  // A given user name, e.g. the servers' user(); its mailbox is emptied.
  TestMailbox(const TestServers& servers, const std::string& user);

  const std::string& user() const { return fUser; }
  const std::string& password() const { return fPassword; }
  const std::filesystem::path& maildir() const { return fMaildir; }

  // Puts count sample mails: the first count - unseen ones seen, the last unseen ones unseen.
  // Mail n (counted from 1 over the life of the object) has the subject "test mail n", the
  // sender sender<n>@example.test and a body line that starts with a dot.
  void PutMails(int count, int unseen);
  // Puts one mail exactly as given; the server numbers mails in the order they were put.
  // Returns the file's path.
  std::filesystem::path PutMail(const std::string& raw, bool seen = false);
  // The sample mail PutMails writes as number n.
  std::string SampleMail(int n) const;
  void Clear();

  // Mails in the mailbox, and those without the seen flag, as the files show them now.
  int Count() const;
  int CountUnseen() const;

 private:
  void MakeFolders() const;
  void Own(const std::filesystem::path& path) const;

  std::string fUser;
  std::string fPassword;
  std::filesystem::path fMaildir;
  int fMailUid;
  int fMailGid;
  int fNumber = 0;
};

}  // namespace brevora::test_support

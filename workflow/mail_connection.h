#pragma once
// MailConnection: one connection to a POP3, IMAP or SMTP server, over libcurl
// (one easy handle is one connection). It is opened by the first step and
// closed when the object goes (QUIT for POP3 and SMTP, LOGOUT for IMAP).
//
// What it does with the rule's security words:
//   use-SSL off, or "No TLS Support": plain TCP, never STARTTLS;
//   "Implicit TLS" (also an empty or unknown word): TLS from the first byte;
//   "Require TLS": STARTTLS (STLS for POP3), failing when it is not offered;
//   "Explicit TLS": STARTTLS when the server offers it.
// The method word pins the TLS version: "TLS v1", "TLS v1.1" (allowed, with a
// warning that they are obsolete), "TLS v1.2"; "SSL v2.3", an empty or an
// unknown word negotiate the highest version both sides support; "SSL v2" and
// "SSL v3" are refused before anything is sent.
// Peers are verified against the system's CA store and the extra CA file of
// the setting "TLSCAFile". The log-in is libcurl's choice: SASL when the
// server offers it, else LOGIN or USER/PASS.
//
// Setting BREVORA_MAIL_TRACE to a file name appends every exchange to that
// file, one line per protocol line: "C: " what we sent, "S: " what the server
// sent, "# " notes; passwords, tokens and log-in secrets are masked.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/security_words.h"

namespace brevora {

enum class MailProtocol { Pop3, Imap, Smtp };

// A failure of a mail connection or of one of its steps; the message says
// what went wrong in words for the log.
class MailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MailConnectionSettings {
  MailProtocol protocol = MailProtocol::Imap;
  std::string host;
  int port = 0;
  std::string user;  // empty: no log-in
  std::string password;
  // An OAuth 2.0 access token: when set, the log-in is OAUTHBEARER where the
  // server offers it, else XOAUTH2, and the password is not used.
  std::string bearerToken;
  // Asked once for a new token when the server refuses the log-in with the
  // token; the step is then tried once more. An empty answer ends there.
  std::function<std::string()> renewBearerToken;
  bool useSSL = false;
  SslMethod sslMethod = SslMethod::NegotiateHighest;
  TlsMode tlsMode = TlsMode::Implicit;
  // The connect, server-response and low-speed limits, in seconds; 0 or less
  // stands for the bound every step keeps (EffectiveMailTimeout).
  int timeoutSeconds = 0;
  // A PEM file of extra trusted CAs; empty for the system's store alone.
  std::string extraCAFile;
  // Put ahead of the warnings the connection logs ("Rule: ").
  std::string logPrefix;
  // The receive buffer in bytes (0: libcurl's default). A server line longer
  // than the buffer is cut, which matters where whole mails come as lines.
  long receiveBufferBytes = 0;
};

// The "Timeout" setting in seconds, and the "TLSCAFile" setting (0 and empty
// when the settings cannot be read).
int MailTimeoutSetting();
// How long a mail connection waits for each step at most: the setting when
// it is above 0, else 60 s, so a stalled server never holds a run forever.
int EffectiveMailTimeout(int timeoutSetting);
inline constexpr int kDefaultMailTimeoutSeconds = 60;
std::string ExtraCAFileSetting();

// The method word as the rule file writes it ("TLS v1.1").
std::string_view SslMethodWord(SslMethod method);

class MailConnection {
 public:
  // Prepares the connection; nothing is sent yet. Throws MailError when the
  // settings cannot work (a refused SSL method, an unreadable CA file).
  explicit MailConnection(const MailConnectionSettings& settings);
  // Closes the connection (QUIT or LOGOUT).
  ~MailConnection();
  MailConnection(const MailConnection&) = delete;
  MailConnection& operator=(const MailConnection&) = delete;

  // One POP3 or IMAP step: the path below the server ("/", "/1", "/INBOX",
  // "/INBOX/;MAILINDEX=3"), a command that replaces the one the path stands
  // for (empty for none), and whether the answer has a body to collect.
  // Returns false when the step failed; Failure() then says why.
  bool Perform(std::string_view path, std::string_view command, bool withBody);

  // Sends one mail: the envelope sender, the envelope recipients and the
  // mail as it is to be transmitted (CR LF line breaks).
  bool SendMail(std::string_view from, const std::vector<std::string>& recipients,
                std::string_view mail);

  // What the last step collected: the body, every line the server answered
  // (the greeting and the log-in included on the first step), and the lines
  // after the last command we sent.
  const std::string& Body() const;
  const std::vector<std::string>& StepReplies() const;
  const std::vector<std::string>& CommandReplies() const;
  // The server's lines after the last command we sent, exactly as they came
  // (line breaks kept): where a reply carries a literal of a known size.
  const std::string& CommandReplyBytes() const;
  // The last command we sent, first word upper-cased ("SELECT", "RETR");
  // for IMAP without its tag.
  const std::string& LastCommand() const;

  // The last reply code the server sent (SMTP 250, 450, 550); 0 when it
  // sent none (no connection).
  int ReplyCode() const;

  // Why the last step failed, for the log.
  std::string Failure() const;

  // The libcurl result of the last step (a CURLcode; 0 when it went well),
  // for callers that tell the kinds of failure apart.
  int ResultCode() const;
  // Every command word sent on this connection so far, in order
  // ("CAPABILITY", "STARTTLS", "AUTHENTICATE", "SELECT"), so a caller can
  // tell how far a failed step got.
  const std::vector<std::string>& CommandsSent() const;

 private:
  struct State;
  std::unique_ptr<State> fState;
};

}  // namespace brevora

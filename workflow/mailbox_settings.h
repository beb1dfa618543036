#pragma once
// MailboxSettings: how a rule's incoming mailbox is reached, as one value.
// A run, the look into the mailbox that changes nothing and the connection
// doctor all start from it, so the rule's fields and the "Timeout" and
// "TLSCAFile" settings are read in one place.

#include <functional>
#include <string>

#include "workflow/mail_connection.h"

namespace brevora {

class TInstance;

struct MailboxSettings {
  std::string ruleName;                        // the rule's selector name, ahead of every log line
  MailProtocol protocol = MailProtocol::Imap;  // Pop3 or Imap
  std::string server;
  int port = 0;
  std::string account;
  std::string password;
  // An OAuth 2.0 access token; when set it logs in instead of the password.
  std::string bearerToken;
  std::function<std::string()> renewBearerToken;
  // Why the rule cannot log in (no OAuth 2.0 token to be had): Connection()
  // throws it as a MailError instead of connecting.
  std::string loginProblem;
  bool useSSL = false;
  // The security words as the rule file writes them (only used with useSSL).
  std::string sslMethod;
  std::string tls;
  // The "Timeout" setting in seconds (0: the bound every step keeps).
  int timeoutSeconds = 0;
  // The "TLSCAFile" setting; empty for the system's store alone.
  std::string extraCAFile;
  // What becomes of an IMAP mail once kept and seen (answered_mail.h); empty
  // keeps it.
  std::string afterAnswering;
  std::string afterAnsweringFolder;

  // The rule's mailbox fields with the current settings.
  static MailboxSettings FromRule(const TInstance& rule);

  bool Imap() const { return protocol == MailProtocol::Imap; }
  // "IMAP", "POP/SSL", "POP/SSL(TLS v1/Implicit TLS)": the words are shown
  // only where TLS is used and one of them is set.
  std::string Label() const;
  // "user@server:port".
  std::string Address() const;
  // The settings of one connection to the mailbox; throws MailError with
  // loginProblem when there is one.
  MailConnectionSettings Connection() const;
};

}  // namespace brevora

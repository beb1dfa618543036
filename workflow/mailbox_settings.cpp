/*
 * Builds a MailboxSettings from a rule's incoming-mail fields and the "Timeout" and "TLSCAFile"
 * settings, and turns it into the settings of one connection. FromRule works out the login
 * (password or bearer token) up front and keeps any problem with it as text, so building the
 * settings never fails. Connection() is where that problem surfaces, as a thrown MailError. Label
 * and Address only format the fields for messages.
 */
#include "workflow/mailbox_settings.h"

#include "config/instance.h"
#include "workflow/mail_login.h"
#include "workflow/mailbox_steps.h"

namespace brevora {

MailboxSettings MailboxSettings::FromRule(const TInstance& rule) {
  MailboxSettings settings;
  settings.ruleName = rule.GetInstanceComboName();
  // Any nonzero IncEMailPOType means IMAP; only zero means POP3.
  settings.protocol = rule.IncEMailPOType != 0 ? MailProtocol::Imap : MailProtocol::Pop3;
  settings.server = rule.IncEMailServer;
  settings.port = rule.IncEMailPort;
  settings.account = rule.IncEMailAccount;
  // The login is worked out once here. A failure is kept in loginProblem rather than thrown, so a
  // rule without a usable token still yields settings that can be labelled and logged.
  const MailLogin login = RuleMailLogin(rule, MailDirection::Incoming);
  settings.password = login.password;
  settings.bearerToken = login.bearerToken;
  settings.renewBearerToken = login.renewBearerToken;
  settings.loginProblem = login.problem;
  settings.useSSL = rule.IncEMailUseSSL;
  settings.sslMethod = rule.IncEMailSSLMethod;
  settings.tls = rule.IncEMailTLS;
  settings.afterAnswering = rule.IMAPAfterAnswering;
  settings.afterAnsweringFolder = rule.IMAPAfterAnsweringFolder;
  settings.timeoutSeconds = MailTimeoutSetting();
  // The CA file is read only under SSL, the only case in which Connection() copies it on.
  if (settings.useSSL)
    settings.extraCAFile = ExtraCAFileSetting();
  return settings;
}

std::string MailboxSettings::Label() const {
  std::string label = Imap() ? "IMAP" : "POP";
  if (useSSL) {
    label += "/SSL";
    // The two words are joined even when one is empty: sslMethod "TLS v1" with tls empty gives
    // "POP/SSL(TLS v1/)".
    if (!sslMethod.empty() || !tls.empty())
      label += "(" + sslMethod + "/" + tls + ")";
  }
  return label;
}

std::string MailboxSettings::Address() const {
  return account + "@" + server + ":" + std::to_string(port);
}

MailConnectionSettings MailboxSettings::Connection() const {
  // Checked before anything is built, so no connection settings ever exist for a rule that cannot
  // log in.
  if (!loginProblem.empty())
    throw MailError(loginProblem);
  MailConnectionSettings settings;
  settings.protocol = protocol;
  settings.host = server;
  settings.port = port;
  settings.user = account;
  settings.password = password;
  settings.bearerToken = bearerToken;
  settings.renewBearerToken = renewBearerToken;
  settings.useSSL = useSSL;
  if (useSSL) {
    // The words are turned into values only under SSL; without it the connection's own defaults
    // for method, mode and CA file stand.
    settings.sslMethod = SSLMethodFromText(sslMethod);
    settings.tlsMode = TLSModeFromText(tls);
    settings.extraCAFile = extraCAFile;
  }
  settings.timeoutSeconds = timeoutSeconds;
  // For example, rule "Sales" gives every log line the prefix "Sales: ".
  settings.logPrefix = ruleName + ": ";
  // Only IMAP gets the larger receive buffer; POP3 keeps the connection's default.
  if (Imap())
    settings.receiveBufferBytes = kImapReceiveBufferBytes;
  return settings;
}

}  // namespace brevora

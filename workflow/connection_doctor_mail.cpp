// The connection doctor's look at the mail servers of a rule: the mailbox
// (IMAP or POP3) and the SMTP server, step by step on one connection each.

#include "workflow/connection_doctor.h"
#include "workflow/doctor_report.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/instance.h"
#include "foundation/security_words.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "oauth/access_token_source.h"
#include "workflow/mail_connection.h"
#include "workflow/mail_login.h"
#include "workflow/mailbox_settings.h"
#include "workflow/mailbox_steps.h"

namespace brevora {

namespace {

using namespace doctor;

// ---- the mail servers -------------------------------------------------------

// How far a mail connection got, in the order of its steps.
enum class MailStage { Connect, Tls, Ehlo, Login, Work, Done };

// One mail server of a rule: its settings and the names of their elements,
// which the advice names.
struct MailServer {
  // Report name under which the steps of this server appear.
  std::string service;
  MailProtocol protocol = MailProtocol::Imap;
  std::string server;
  int port = 0;
  std::string account;
  std::string password;
  bool useSSL = false;
  // Raw SSL method text from the rule; turned into a setting only when SSL is on.
  std::string method;
  // Raw TLS mode text; Tls() and ImplicitTls() read it on each call.
  std::string tls;
  // Each element pointer below is set from a string literal and names the rule setting that the
  // advice tells the user to change.
  const char* serverElement;
  const char* portElement;
  const char* accountElement;
  const char* passwordElement;
  const char* useSslElement;
  const char* methodElement;
  const char* tlsElement;
  // The connection a run makes, before the doctor's time limit.
  MailConnectionSettings connection;
  MailDirection direction = MailDirection::Incoming;
  // Why the password cannot be had (its command or file failed).
  std::string loginProblem;

  // TLS is used only when SSL is on and the mode is anything but "No TLS Support".
  bool Tls() const { return useSSL && TLSModeFromText(tls) != TlsMode::NoTls; }
  bool ImplicitTls() const { return Tls() && TLSModeFromText(tls) == TlsMode::Implicit; }
  std::string Where() const { return server + ":" + std::to_string(port); }
  std::string ServerAndPort() const { return std::string(serverElement) + "/" + portElement; }
  std::string AccountAndPassword() const {
    return std::string(accountElement) + "/" + passwordElement;
  }
};

// Builds the mailbox from MailboxSettings, which picks the protocol and derives the connection a
// run would make.
MailServer Mailbox(const TInstance& rule) {
  MailboxSettings box = MailboxSettings::FromRule(rule);
  // Takes the login problem out of the settings so that it is kept only on the MailServer, in its
  // last field.
  const std::string problem = std::exchange(box.loginProblem, {});
  MailServer mailbox{"mailbox",
                     box.protocol,
                     box.server,
                     box.port,
                     box.account,
                     box.password,
                     box.useSSL,
                     box.sslMethod,
                     box.tls,
                     "IncEMailServer",
                     "IncEMailPort",
                     "IncEMailAccount",
                     "IncEMailPassword",
                     "IncEMailUseSSL",
                     "IncEMailSSLMethod",
                     "IncEMailTLS",
                     box.Connection(),
                     MailDirection::Incoming,
                     problem};
  return mailbox;
}

// Unlike the mailbox, the SMTP connection is assembled here field by field from the rule's SMTP
// settings.
MailServer SmtpServer(const TInstance& rule) {
  MailServer smtp{"smtp",
                  MailProtocol::Smtp,
                  rule.SMTPServer,
                  rule.SMTPPort,
                  rule.SMTPAccount,
                  rule.SMTPPassword,
                  rule.SMTPUseSSL,
                  rule.SMTPSSLMethod,
                  rule.SMTPTLS,
                  "SMTPServer",
                  "SMTPPort",
                  "SMTPAccount",
                  "SMTPPassword",
                  "SMTPUseSSL",
                  "SMTPSSLMethod",
                  "SMTPTLS",
                  {},
                  MailDirection::Outgoing,
                  {}};
  MailConnectionSettings& settings = smtp.connection;
  settings.protocol = MailProtocol::Smtp;
  settings.host = smtp.server;
  settings.port = smtp.port;
  settings.user = smtp.account;
  // The outgoing login fills in the credential (which may come from a command or a file) and
  // reports why it failed, if it did.
  const MailLogin login = RuleMailLogin(rule, MailDirection::Outgoing);
  login.ApplyTo(settings);
  smtp.loginProblem = login.problem;
  settings.useSSL = smtp.useSSL;
  // The SSL method, TLS mode and extra CA file are set only with SSL on; otherwise they keep their
  // defaults.
  if (smtp.useSSL) {
    settings.sslMethod = SSLMethodFromText(smtp.method);
    settings.tlsMode = TLSModeFromText(smtp.tls);
    settings.extraCAFile = ExtraCAFileSetting();
  }
  return smtp;
}

// The connection settings a run uses for the server, with the step limit.
MailConnectionSettings ConnectionSettings(const MailServer& mail, int seconds) {
  MailConnectionSettings settings = mail.connection;
  // Replaces whatever timeout the run would use, so each connection is bounded by the step limit.
  settings.timeoutSeconds = seconds;
  settings.logPrefix = "Connection doctor: ";
  return settings;
}

int MailStepSeconds(const DoctorLimits& limits) {
  // The smaller of the effective mail timeout and the step limit, at least 1. For example, 60 and
  // 20 give 20, and 0 and 0 give 1.
  return std::max(1, std::min(EffectiveMailTimeout(MailTimeoutSetting()), limits.stepSeconds));
}

// Maps a command word to the step it belongs to. CAPABILITY or CAPA counts toward TLS only when it
// follows STARTTLS, because that is the re-query after the upgrade. An empty word means nothing
// was sent yet.
MailStage StageOfCommand(std::string_view word, bool afterStartTls) {
  if (word.empty())
    return MailStage::Connect;
  if (word == "CAPABILITY" || word == "CAPA")
    return afterStartTls ? MailStage::Tls : MailStage::Connect;
  if (word == "STARTTLS" || word == "STLS")
    return MailStage::Tls;
  if (word == "EHLO" || word == "HELO")
    return MailStage::Ehlo;
  if (word == "AUTHENTICATE" || word == "LOGIN" || word == "AUTH" || word == "USER" ||
      word == "PASS" || word == "APOP")
    return MailStage::Login;
  return MailStage::Work;
}

// A word counts as known if it maps to a step other than Work, or if it is a listed work command.
// An empty word maps to Connect and so counts as known; login continuation lines and anything
// unlisted do not.
bool IsKnownCommand(std::string_view word) {
  static constexpr std::string_view kWork[] = {"SELECT", "EXAMINE", "SEARCH", "STAT", "NOOP",
                                               "LIST",   "RETR",    "FETCH",  "MAIL", "RCPT"};
  return StageOfCommand(word, false) != MailStage::Work ||
         std::find(std::begin(kWork), std::end(kWork), word) != std::end(kWork);
}

// The step the last known command belongs to (log-in continuation lines,
// which carry no command word, are passed over).
MailStage StageOfCommands(const std::vector<std::string>& commands) {
  // Tracks whether STARTTLS has been seen yet, so a later CAPABILITY is placed in the TLS step.
  // For example, CAPABILITY, STARTTLS, CAPABILITY, LOGIN and a continuation line end in Login.
  MailStage stage = MailStage::Connect;
  bool startTls = false;
  for (const std::string& word : commands) {
    if (!IsKnownCommand(word))
      continue;
    stage = StageOfCommand(word, startTls);
    startTls = startTls || stage == MailStage::Tls;
  }
  return stage;
}

// Includes an unreadable CA file, so a bad file found while connecting is treated as a TLS failure
// and gets the TLSCAFile advice in MailAdvice::Tls.
bool IsTlsFailure(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
      return true;
    default:
      return false;
  }
}

// The step a failed connection stopped at.
MailStage FailedStage(const MailConnection& connection) {
  // The specific curl codes are checked first. Only for other codes is the stage inferred from the
  // last known command sent. Success maps to Done, which is in no step list, so every step is
  // treated as passed.
  const int code = connection.ResultCode();
  if (code == CURLE_OK)
    return MailStage::Done;
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
      code == CURLE_URL_MALFORMAT)
    return MailStage::Connect;
  if (IsTlsFailure(code))
    return MailStage::Tls;
  if (code == CURLE_LOGIN_DENIED)
    return MailStage::Login;
  return StageOfCommands(connection.CommandsSent());
}

// Compares each sent command word exactly with the given words.
bool Sent(const MailConnection& connection, std::initializer_list<std::string_view> words) {
  for (const std::string& sent : connection.CommandsSent()) {
    if (std::find(words.begin(), words.end(), sent) != words.end())
      return true;
  }
  return false;
}

std::string InboxCounts(const MailConnection& connection) {
  const ImapInbox inbox = ImapInboxOf(connection);
  // A negative count means the server gave no EXISTS number, so "?" is shown.
  return "INBOX selected: " + (inbox.exists < 0 ? std::string("?") : std::to_string(inbox.exists)) +
         " mail(s), " + std::to_string(inbox.unseen.size()) + " unseen";
}

std::string StatCount(const MailConnection& connection) {
  if (const std::optional<long> count = Pop3StatCountOf(connection))
    return "the mailbox holds " + std::to_string(*count) + " mail(s)";
  return "the mailbox answered STAT";
}

// The EHLO name, as a sent mail gives it.
std::string GreetingName() {
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // gethostname truncates it.
  char name[256] = {};
  // The name goes into the SMTP URL path, which libcurl uses as the EHLO name. A name with URL
  // separators, an at sign or a blank, or an empty name, falls back to "localhost".
  if (gethostname(name, sizeof name - 1) != 0 || !*name ||
      std::string_view(name).find_first_of("/?#@ ") != std::string_view::npos)
    return "localhost";
  return name;
}

// What a failure of each step means and what to change.
class MailAdvice {
 public:
  // Holds references only; the server and the connection must outlive the advice, as they do in
  // ExamineMailServer.
  MailAdvice(const MailServer& mail, const MailConnection& connection, int seconds)
      : fMail(mail), fConnection(connection), fSeconds(seconds) {}

  std::string Connect() const {
    switch (fConnection.ResultCode()) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return "the server name " + Quoted(fMail.server) + " is not known: check " +
               fMail.serverElement;
      case CURLE_COULDNT_CONNECT:
        return "connection refused (" + fConnection.Failure() + "): check " +
               fMail.ServerAndPort() + ", and that the server runs";
      case CURLE_OPERATION_TIMEDOUT:
        return "no answer within " + Seconds() + " (no greeting): check " + fMail.ServerAndPort() +
               " (is this the server's port for " + Protocol() + "?)";
      default:
        return fConnection.Failure() + ": check " + fMail.ServerAndPort();
    }
  }

  std::string Tls() const {
    const std::string failure = fConnection.Failure();
    switch (fConnection.ResultCode()) {
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_ISSUER_ERROR:
        // Without the connection's own advice, which this one replaces.
        return "certificate not trusted (" +
               failure.substr(0, failure.find(". The server's certificate")) + "): " + kSetCaFile +
               ", or check that " + fMail.serverElement + " is the name the certificate is for";
      case CURLE_SSL_CACERT_BADFILE:
        return "the CA file of the setting TLSCAFile cannot be used: set TLSCAFile to a "
               "readable PEM file";
      case CURLE_USE_SSL_FAILED:
        return "the server offers no STARTTLS: set " + std::string(fMail.tlsElement) +
               " to \"Implicit TLS\" and " + fMail.portElement +
               " to the server's TLS port, or to \"Explicit TLS\" to go on unencrypted";
      case CURLE_OPERATION_TIMEDOUT:
        return "no answer to the TLS handshake within " + Seconds() + ": check " +
               fMail.portElement + " and " + fMail.tlsElement;
      default:
        break;
    }
    // This text, with Implicit TLS set, means the server answered in plain text on the port, so
    // STARTTLS or a different port is advised.
    if (failure.find("wrong version number") != std::string::npos && fMail.ImplicitTls())
      return "the server does not speak TLS on this port: set " + std::string(fMail.tlsElement) +
             " to \"Require TLS\" (STARTTLS), or " + fMail.portElement +
             " to the server's TLS port";
    return "TLS failed (" + failure + "): check " + fMail.methodElement + " (\"SSL v2.3\" takes " +
           "the highest version both sides support) and " + fMail.tlsElement;
  }

  std::string Ehlo() const {
    if (fConnection.ResultCode() == CURLE_OPERATION_TIMEDOUT)
      return "no answer to EHLO within " + Seconds() + ": check " + fMail.ServerAndPort();
    return "the server refused EHLO (" + fConnection.Failure() + "): check " +
           fMail.ServerAndPort() + " (is it an SMTP server?)";
  }

  std::string Login() const {
    // With a bearer token, every login failure is blamed on the token and its scope, whatever the
    // curl code.
    if (!fMail.connection.bearerToken.empty())
      return "the server refused the access token (" + fConnection.Failure() + "): check that " +
             fMail.accountElement +
             " is the mailbox the token is for and that the application's registration has "
             "the mail permission (" +
             (fMail.direction == MailDirection::Incoming ? "IncEMail" : "SMTP") + "OAuthScope)";
    switch (fConnection.ResultCode()) {
      case CURLE_LOGIN_DENIED:
        return "login refused (" + fConnection.Failure() + "): check " + fMail.AccountAndPassword();
      case CURLE_OPERATION_TIMEDOUT:
        return "no answer to the log-in within " + Seconds() + ": check " +
               fMail.AccountAndPassword();
      default:
        return "the log-in failed (" + fConnection.Failure() + "): check " +
               fMail.AccountAndPassword();
    }
  }

  std::string Work() const {
    // A timeout is described by the capped limit in seconds; any other failure uses the
    // connection's own text.
    const std::string failure = fConnection.ResultCode() == CURLE_OPERATION_TIMEDOUT
                                    ? "no answer within " + Seconds()
                                    : fConnection.Failure();
    if (fMail.protocol == MailProtocol::Imap)
      return "INBOX cannot be selected or searched (" + failure + "): check that " +
             fMail.accountElement + " names the mailbox that receives the requests";
    if (fMail.protocol == MailProtocol::Pop3)
      return "the mailbox cannot be counted (STAT: " + failure + "): check " + fMail.accountElement;
    // Reached only for SMTP, whose last step is the NOOP after the login.
    return "the server refused NOOP after the log-in (" + failure + ")";
  }

 private:
  std::string Seconds() const { return std::to_string(fSeconds) + " s"; }
  std::string Protocol() const {
    switch (fMail.protocol) {
      case MailProtocol::Pop3:
        return "POP3";
      case MailProtocol::Imap:
        return "IMAP";
      case MailProtocol::Smtp:
        return "SMTP";
    }
    return {};
  }

  const MailServer& fMail;
  const MailConnection& fConnection;
  int fSeconds;
};

// The step names of a mail server, stage by stage.
struct MailSteps {
  // Step names in order; SMTP has an ehlo step and no work step, while IMAP and POP3 have no ehlo
  // step.
  std::vector<std::pair<MailStage, std::string_view>> stages;

  static MailSteps For(MailProtocol protocol) {
    switch (protocol) {
      case MailProtocol::Imap:
        return {{{MailStage::Connect, "connect"},
                 {MailStage::Tls, "tls"},
                 {MailStage::Login, "login"},
                 {MailStage::Work, "select"}}};
      case MailProtocol::Pop3:
        return {{{MailStage::Connect, "connect"},
                 {MailStage::Tls, "tls"},
                 {MailStage::Login, "login"},
                 {MailStage::Work, "stat"}}};
      case MailProtocol::Smtp:
        break;
    }
    // Reached for SMTP, and for any protocol value not listed above.
    return {{{MailStage::Connect, "connect"},
             {MailStage::Tls, "tls"},
             {MailStage::Ehlo, "ehlo"},
             {MailStage::Login, "auth"}}};
  }

  // Names of the steps after index. After(0) lists every step but "connect"; the last index gives
  // an empty list.
  std::vector<std::string_view> After(size_t index) const {
    std::vector<std::string_view> names;
    for (size_t i = index + 1; i < stages.size(); ++i)
      names.push_back(stages[i].second);
    return names;
  }
};

// What the settings alone say against the server (nothing contacted); empty
// when they can work.
std::string UnusableMailSettings(const MailServer& mail) {
  if (IsBlankText(mail.server))
    return "no server name: set " + std::string(mail.serverElement);
  // IsPortNumber rejects anything outside 1 to 65535, including the default 0 when no port is set.
  if (!IsPortNumber(mail.port))
    return std::string(mail.portElement) + " " + std::to_string(mail.port) +
           " is no port number (1 to 65535): set " + mail.portElement;
  return {};
}

std::string TlsOkDetail(const MailServer& mail, const MailConnection& connection) {
  if (mail.ImplicitTls())
    return "TLS from the first byte (\"Implicit TLS\"), certificate trusted";
  if (Sent(connection, {"STARTTLS", "STLS"}))
    return "STARTTLS, certificate trusted";
  // Reached only when TLS is on but not implicit and no STARTTLS or STLS was sent, so the session
  // stayed unencrypted. The password clause is added only when there is an account.
  return "warning: the server offers no STARTTLS, so \"Explicit TLS\" went on unencrypted " +
         std::string(mail.account.empty() ? "" : "and the password went in the clear") + ": set " +
         mail.tlsElement + " to \"Require TLS\" to refuse that";
}

std::string TlsOffDetail(const MailServer& mail) {
  if (!mail.useSSL)
    return "not used: " + std::string(mail.useSslElement) + " is off" +
           (mail.account.empty() ? "" : " (the password goes in the clear)");
  return "not used: " + std::string(mail.tlsElement) + " is \"No TLS Support\"";
}

std::string OkDetail(MailStage stage, const MailServer& mail, const MailConnection& connection) {
  switch (stage) {
    case MailStage::Connect:
      return mail.Where() + " answered";
    case MailStage::Tls:
      return TlsOkDetail(mail, connection);
    case MailStage::Ehlo:
      return "the server took EHLO";
    case MailStage::Login:
      return "logged in as " + Quoted(mail.account);
    case MailStage::Work:
      return mail.protocol == MailProtocol::Imap ? InboxCounts(connection) : StatCount(connection);
    // Done is in no step list, so the loop never asks for it; it yields an empty text.
    case MailStage::Done:
      break;
  }
  return {};
}

std::string FailDetail(MailStage stage, const MailAdvice& advice) {
  switch (stage) {
    case MailStage::Connect:
      return advice.Connect();
    case MailStage::Tls:
      return advice.Tls();
    case MailStage::Ehlo:
      return advice.Ehlo();
    case MailStage::Login:
      return advice.Login();
    case MailStage::Work:
    // Work, Done and any value not listed all get the work advice.
    case MailStage::Done:
      break;
  }
  return advice.Work();
}

// ---- the OAuth 2.0 token ------------------------------------------------

// What a refused or failed token request means, naming the setting.
std::string TokenAdvice(const std::string& prefix, const OAuthSettings& settings,
                        const std::string& problem) {
  // Matched by substring on the provider's error text, in this order. For example, a text with
  // both "invalid_client" and "invalid_scope" gets the client advice. "invalid_request" gets
  // tenant advice only for Microsoft; otherwise it falls to the generic advice.
  const auto says = [&](std::string_view word) { return problem.find(word) != std::string::npos; };
  if (says("invalid_client"))
    return "the provider refused the client ID or its secret (" + problem + "): check " + prefix +
           "OAuthClientId and " + prefix + "OAuthClientSecret";
  if (says("invalid_scope"))
    return "the provider refused the scope (" + problem + "): check " + prefix + "OAuthScope";
  if (says("unauthorized_client") || says("unsupported_grant_type"))
    return "the provider does not allow this grant for the application (" + problem + "): check " +
           prefix + "OAuthGrant and the registration's permissions";
  if (says("invalid_request") && settings.provider == OAuthProvider::Microsoft)
    return "the provider refused the request (" + problem + "): check " + prefix +
           "OAuthTenant and " + prefix + "OAuthClientId";
  return "the provider refused the grant (" + problem + "): check " + prefix + "OAuthGrant, " +
         prefix + "OAuthClientId and " + prefix + "OAuthClientSecret";
}

// The steps before the log-in of an OAuth 2.0 direction: the fields, the
// token endpoint and the grant. A new token is asked for (and kept in the
// rule's token file), so the endpoint and the grant are really tried; the
// log-in then uses it. False when no token came.
bool ExamineOAuthToken(const TInstance& rule, MailServer& mail, StepReport& report) {
  // Prefix of the setting names for this direction, as in "IncEMailOAuthScope" or
  // "SMTPOAuthScope".
  const std::string prefix = mail.direction == MailDirection::Incoming ? "IncEMail" : "SMTP";
  const RuleOAuth oauth = RuleOAuthSettings(rule, mail.direction);
  if (!oauth.ok) {
    // An empty client ID alone gets the registration advice. Any other problem advises the text up
    // to its first blank or colon, or the whole text when there is neither.
    const bool unregistered =
        TrimControlAndBlank(mail.direction == MailDirection::Incoming ? rule.IncEMailOAuthClientId
                                                                      : rule.SMTPOAuthClientId)
            .empty();
    report.Fail("oauth", DoctorFault::Configuration,
                unregistered ? "only the provider's registration is missing: register the "
                               "application at the provider (docs/oauth2.md), then set " +
                                   prefix + "OAuthClientId (and " + prefix +
                                   "OAuthClientSecret for a confidential client)"
                             : oauth.problem + ": check " +
                                   oauth.problem.substr(0, oauth.problem.find_first_of(" :")));
    report.SkipAfter("oauth", {"token"});
    return false;
  }
  report.Ok("oauth", "provider " + std::string(ProviderWord(oauth.settings.provider)) + ", grant " +
                         std::string(GrantWord(oauth.settings.grant)));
  OAuthSettings settings = oauth.settings;
  settings.extraCAFile = ExtraCAFileSetting();
  // Caps the token request at 20 seconds, whatever the settings say.
  settings.timeoutSeconds = std::min(settings.timeoutSeconds, 20);
  AccessTokenSource source(settings, RuleTokenFile(rule, mail.direction));
  const AccessTokenResult token = source.Renewed();
  if (!token.ok) {
    const std::string name = rule.GetInstanceComboName();
    // The start of the problem text decides between refusal advice and unreachable-endpoint
    // advice; a needed sign-in is checked before either.
    const bool refused = token.problem.starts_with("the token endpoint refused");
    std::string detail;
    if (token.signInNeeded)
      detail = "no usable sign-in (" + token.problem + "): sign in with \"" +
               SignInCommand(name, mail.direction) + "\"";
    else if (refused)
      detail = TokenAdvice(prefix, settings, token.problem);
    else
      detail = "the token endpoint " + Quoted(settings.endpoints.tokenUrl) +
               " can not be reached (" + token.problem + "): check " + prefix + "OAuthTokenUrl" +
               (settings.provider == OAuthProvider::Microsoft ? " and " + prefix + "OAuthTenant"
                                                              : std::string());
    report.Fail("token", DoctorFault::Service, detail);
    return false;
  }
  // A token that came with a problem text is still ok, and the text is shown as a warning.
  report.Ok("token", "an access token came from " + settings.endpoints.tokenUrl +
                         (token.problem.empty() ? "" : "; warning: " + token.problem));
  mail.connection.bearerToken = token.token;
  // Leaves the connection with only the token just obtained, so the login step tests that token.
  mail.connection.renewBearerToken = nullptr;
  return true;
}

// One connection through every step the run needs: IMAP selects and searches
// INBOX, POP3 counts, SMTP says NOOP after the log-in. Without an account
// the connection goes only as far as the server allows before a log-in.
std::unique_ptr<MailConnection> TryMailServer(const MailServer& mail, int seconds) {
  // The connection stays open across all steps; failures are read afterwards from its result code
  // and sent commands, and not from an exception.
  auto connection = std::make_unique<MailConnection>(ConnectionSettings(mail, seconds));
  const bool account = !mail.account.empty();
  switch (mail.protocol) {
    case MailProtocol::Imap:
      // The local inbox lives only within the if; InboxCounts later reads the counts back through
      // the connection.
      if (ImapInbox inbox; account)
        ImapSelectSearchUnseen(*connection, inbox);
      else
        connection->Perform("/", "CAPABILITY", true);
      break;
    case MailProtocol::Pop3:
      if (account)
        Pop3Stat(*connection);
      else
        connection->Perform("/", "CAPA", true);
      break;
    case MailProtocol::Smtp:
      // SMTP always ends with NOOP, with the greeting name as the URL path; no mail is sent.
      connection->Perform("/" + GreetingName(), "NOOP", false);
      break;
  }
  return connection;
}

std::vector<DoctorStep> ExamineMailServer(MailServer mail, const TInstance& rule,
                                          const DoctorLimits& limits) {
  StepReport report(mail.service);
  const MailSteps steps = MailSteps::For(mail.protocol);
  // Every step name, including "connect", for failures that happen before any connection is tried.
  std::vector<std::string_view> allSteps{"connect"};
  for (const std::string_view later : steps.After(0))
    allSteps.push_back(later);
  // With OAuth, the token steps take the place of the password check; without it, a password that
  // cannot be had stops everything before connect.
  const bool oauth = UsesOAuth(rule, mail.direction);
  if (oauth && !ExamineOAuthToken(rule, mail, report)) {
    report.SkipAfter("token", allSteps);
    return std::move(report).Steps();
  }
  if (!oauth && !mail.loginProblem.empty()) {
    report.Fail("password", DoctorFault::Configuration, mail.loginProblem);
    report.SkipAfter("password", allSteps);
    return std::move(report).Steps();
  }
  if (const std::string unusable = UnusableMailSettings(mail); !unusable.empty()) {
    report.Fail("connect", DoctorFault::Configuration, unusable);
    report.SkipAfter("connect", steps.After(0));
    return std::move(report).Steps();
  }

  const int seconds = MailStepSeconds(limits);
  std::unique_ptr<MailConnection> connection;
  // A MailError means the settings could not even make a connection. The advice is chosen from
  // substrings of its text, and any other text points to the server setting.
  try {
    connection = TryMailServer(mail, seconds);
  } catch (const MailError& error) {
    // The settings cannot make a connection (a refused SSL method, an
    // unreadable CA file, no host name).
    const std::string what = error.what();
    const std::string advice =
        what.find("TLSCAFile") != std::string::npos ? "set TLSCAFile to a readable PEM file"
        : what.find("SSL method") != std::string::npos
            ? "set " + std::string(mail.methodElement) + " to \"SSL v2.3\" or \"TLS v1.2\""
            : "check " + std::string(mail.serverElement);
    report.Fail("connect", DoctorFault::Configuration, what + ": " + advice);
    report.SkipAfter("connect", steps.After(0));
    return std::move(report).Steps();
  }

  MailStage failed = FailedStage(*connection);
  // SMTP: a NOOP refused after the log-in counts against the log-in.
  if (mail.protocol == MailProtocol::Smtp && failed == MailStage::Work)
    failed = MailStage::Login;
  const MailAdvice advice(mail, *connection, seconds);
  for (size_t i = 0; i < steps.stages.size(); ++i) {
    const auto [stage, name] = steps.stages[i];
    // The failing step gets the advice for its stage, and every later step is skipped.
    if (stage == failed) {
      report.Fail(name, DoctorFault::Service, FailDetail(stage, advice));
      report.SkipAfter(name, steps.After(i));
      break;
    }
    // The connection got past this step.
    if (stage == MailStage::Tls && !mail.Tls()) {
      report.Skip(name, TlsOffDetail(mail));
    } else if (stage == MailStage::Login && mail.account.empty()) {
      // SMTP without an account goes on without a login and sends mail, so the auth step is only
      // skipped. IMAP and POP3 need an account, so their login step fails as a configuration
      // fault.
      if (mail.protocol == MailProtocol::Smtp) {
        report.Skip(name, "no log-in: " + std::string(mail.accountElement) +
                              " is empty, mail goes without one");
        continue;
      }
      report.Fail(name, DoctorFault::Configuration,
                  "no account: set " + std::string(mail.accountElement));
      report.SkipAfter(name, steps.After(i));
      break;
    } else if (stage == MailStage::Login && mail.protocol == MailProtocol::Smtp &&
               !Sent(*connection, {"AUTH"})) {
      report.Fail(name, DoctorFault::Service,
                  "the server offered no log-in (AUTH), so " + std::string(mail.accountElement) +
                      " was not used and the server may refuse the mail: set " + mail.tlsElement +
                      " to \"Require TLS\" when it offers AUTH only after STARTTLS, or clear " +
                      mail.accountElement + " when it needs no log-in");
    } else {
      report.Ok(name, OkDetail(stage, mail, *connection));
    }
  }
  return std::move(report).Steps();
}

}  // namespace

// Each examiner logs its own steps, the way the activation and hosting checks do.
std::vector<DoctorStep> ExamineMailbox(const TInstance& rule, const DoctorLimits& limits) {
  std::vector<DoctorStep> steps = ExamineMailServer(Mailbox(rule), rule, limits);
  LogSteps(steps);
  return steps;
}

std::vector<DoctorStep> ExamineSmtpServer(const TInstance& rule, const DoctorLimits& limits) {
  std::vector<DoctorStep> steps = ExamineMailServer(SmtpServer(rule), rule, limits);
  LogSteps(steps);
  return steps;
}

}  // namespace brevora

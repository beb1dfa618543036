#include "workflow/connection_doctor.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "config/instance.h"
#include "foundation/security_words.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "service/activation_request.h"
#include "service/service_proxy.h"
#include "service/soap_envelope.h"
#include "service/soap_transport.h"
#include "workflow/configuration_upload.h"
#include "workflow/mail_connection.h"
#include "workflow/mailbox_settings.h"
#include "workflow/mailbox_steps.h"

namespace brevora {

namespace {

constexpr const char* kSetCaFile =
    "set TLSCAFile (brevora settings set user 'Software\\Tolvane\\Brevora\\TLSCAFile' string "
    "FILE) to the CA certificate that signed the server's certificate";

bool IsBlankText(std::string_view text) {
  return TrimControlAndBlank(text).empty();
}

bool IsPortNumber(int port) {
  return port >= 1 && port <= 65535;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The steps of one service, filled in their order.
class StepReport {
 public:
  explicit StepReport(std::string service) : fService(std::move(service)) {}

  void Ok(std::string_view step, std::string detail) {
    Add(step, DoctorStatus::Ok, DoctorFault::None, std::move(detail));
  }
  void Fail(std::string_view step, DoctorFault fault, std::string detail) {
    Add(step, DoctorStatus::Failed, fault, std::move(detail));
  }
  void Skip(std::string_view step, std::string detail) {
    Add(step, DoctorStatus::Skipped, DoctorFault::None, std::move(detail));
  }
  // The steps after a failed one.
  void SkipAfter(std::string_view failedStep, const std::vector<std::string_view>& steps) {
    for (std::string_view step : steps)
      Skip(step, "not tried: the step \"" + std::string(failedStep) + "\" failed");
  }

  std::vector<DoctorStep> Steps() && { return std::move(fSteps); }

 private:
  void Add(std::string_view step, DoctorStatus status, DoctorFault fault, std::string detail) {
    fSteps.push_back({fService, std::string(step), status, fault, std::move(detail)});
  }

  std::string fService;
  std::vector<DoctorStep> fSteps;
};

// ---- the mail servers -------------------------------------------------------

// How far a mail connection got, in the order of its steps.
enum class MailStage { Connect, Tls, Ehlo, Login, Work, Done };

// One mail server of a rule: its settings and the names of their elements,
// which the advice names.
struct MailServer {
  std::string service;
  MailProtocol protocol = MailProtocol::Imap;
  std::string server;
  int port = 0;
  std::string account;
  std::string password;
  bool useSSL = false;
  std::string method;
  std::string tls;
  const char* serverElement;
  const char* portElement;
  const char* accountElement;
  const char* passwordElement;
  const char* useSslElement;
  const char* methodElement;
  const char* tlsElement;
  // The connection a run makes, before the doctor's time limit.
  MailConnectionSettings connection;

  bool Tls() const { return useSSL && TLSModeFromText(tls) != TlsMode::NoTls; }
  bool ImplicitTls() const { return Tls() && TLSModeFromText(tls) == TlsMode::Implicit; }
  std::string Where() const { return server + ":" + std::to_string(port); }
  std::string ServerAndPort() const { return std::string(serverElement) + "/" + portElement; }
  std::string AccountAndPassword() const {
    return std::string(accountElement) + "/" + passwordElement;
  }
};

MailServer Mailbox(const TInstance& rule) {
  const MailboxSettings box = MailboxSettings::FromRule(rule);
  return {
      "mailbox",      box.protocol,      box.server,         box.port,         box.account,
      box.password,   box.useSSL,        box.sslMethod,      box.tls,          "IncEMailServer",
      "IncEMailPort", "IncEMailAccount", "IncEMailPassword", "IncEMailUseSSL", "IncEMailSSLMethod",
      "IncEMailTLS",  box.Connection()};
}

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
                  {}};
  MailConnectionSettings& settings = smtp.connection;
  settings.protocol = MailProtocol::Smtp;
  settings.host = smtp.server;
  settings.port = smtp.port;
  settings.user = smtp.account;
  settings.password = smtp.password;
  settings.useSSL = smtp.useSSL;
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
  settings.timeoutSeconds = seconds;
  settings.logPrefix = "Connection doctor: ";
  return settings;
}

int MailStepSeconds(const DoctorLimits& limits) {
  return std::max(1, std::min(EffectiveMailTimeout(MailTimeoutSetting()), limits.stepSeconds));
}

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

bool IsKnownCommand(std::string_view word) {
  static constexpr std::string_view kWork[] = {"SELECT", "EXAMINE", "SEARCH", "STAT", "NOOP",
                                               "LIST",   "RETR",    "FETCH",  "MAIL", "RCPT"};
  return StageOfCommand(word, false) != MailStage::Work ||
         std::find(std::begin(kWork), std::end(kWork), word) != std::end(kWork);
}

// The step the last known command belongs to (log-in continuation lines,
// which carry no command word, are passed over).
MailStage StageOfCommands(const std::vector<std::string>& commands) {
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

bool Sent(const MailConnection& connection, std::initializer_list<std::string_view> words) {
  for (const std::string& sent : connection.CommandsSent()) {
    if (std::find(words.begin(), words.end(), sent) != words.end())
      return true;
  }
  return false;
}

std::string InboxCounts(const MailConnection& connection) {
  const ImapInbox inbox = ImapInboxOf(connection);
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
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !*name ||
      std::string_view(name).find_first_of("/?#@ ") != std::string_view::npos)
    return "localhost";
  return name;
}

// What a failure of each step means and what to change.
class MailAdvice {
 public:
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
    const std::string failure = fConnection.ResultCode() == CURLE_OPERATION_TIMEDOUT
                                    ? "no answer within " + Seconds()
                                    : fConnection.Failure();
    if (fMail.protocol == MailProtocol::Imap)
      return "INBOX cannot be selected or searched (" + failure + "): check that " +
             fMail.accountElement + " names the mailbox that receives the requests";
    if (fMail.protocol == MailProtocol::Pop3)
      return "the mailbox cannot be counted (STAT: " + failure + "): check " + fMail.accountElement;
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
    return {{{MailStage::Connect, "connect"},
             {MailStage::Tls, "tls"},
             {MailStage::Ehlo, "ehlo"},
             {MailStage::Login, "auth"}}};
  }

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
    case MailStage::Done:
      break;
  }
  return advice.Work();
}

// One connection through every step the run needs: IMAP selects and searches
// INBOX, POP3 counts, SMTP says NOOP after the log-in. Without an account
// the connection goes only as far as the server allows before a log-in.
std::unique_ptr<MailConnection> TryMailServer(const MailServer& mail, int seconds) {
  auto connection = std::make_unique<MailConnection>(ConnectionSettings(mail, seconds));
  const bool account = !mail.account.empty();
  switch (mail.protocol) {
    case MailProtocol::Imap:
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
      connection->Perform("/" + GreetingName(), "NOOP", false);
      break;
  }
  return connection;
}

std::vector<DoctorStep> ExamineMailServer(const MailServer& mail, const DoctorLimits& limits) {
  StepReport report(mail.service);
  const MailSteps steps = MailSteps::For(mail.protocol);
  if (const std::string unusable = UnusableMailSettings(mail); !unusable.empty()) {
    report.Fail("connect", DoctorFault::Configuration, unusable);
    report.SkipAfter("connect", steps.After(0));
    return std::move(report).Steps();
  }

  const int seconds = MailStepSeconds(limits);
  std::unique_ptr<MailConnection> connection;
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
    if (stage == failed) {
      report.Fail(name, DoctorFault::Service, FailDetail(stage, advice));
      report.SkipAfter(name, steps.After(i));
      break;
    }
    // The connection got past this step.
    if (stage == MailStage::Tls && !mail.Tls()) {
      report.Skip(name, TlsOffDetail(mail));
    } else if (stage == MailStage::Login && mail.account.empty()) {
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

// ---- the activation service -------------------------------------------------

std::string UnusableServiceSettings(const TInstance& rule) {
  const std::string url = LowerAscii(TrimControlAndBlank(rule.WebServiceAddress));
  if (url.empty())
    return "no service address: set WebServiceAddress";
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return "WebServiceAddress " + Quoted(rule.WebServiceAddress) +
           " is no http:// or https:// address: set WebServiceAddress";
  if (rule.UseLocalProxy && !rule.UseLocalIEProxy && IsBlankText(rule.LocalProxyServer))
    return "UseLocalProxy is on but LocalProxyServer is empty: set LocalProxyServer and "
           "LocalProxyPort, or turn UseLocalProxy off";
  return {};
}

std::string ProxyElements(const TInstance& rule) {
  return rule.UseLocalIEProxy ? "the system's proxy (http_proxy; UseLocalIEProxy is on)"
                              : "LocalProxyServer/LocalProxyPort";
}

std::string ReachFailure(const HttpTransportError& error, const SoapHttpSettings& settings,
                         const TInstance& rule) {
  const std::string what = error.what();
  switch (error.CurlCode()) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's name is not known (" + what + "): check " + ProxyElements(rule);
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server name is not known (" + what + "): check WebServiceAddress";
    case CURLE_COULDNT_CONNECT:
      if (settings.useProxy)
        return "cannot connect to the proxy " + settings.proxy + " (" + what + "): check " +
               ProxyElements(rule);
      return "connection refused (" + what +
             "): check WebServiceAddress (server and port), and that the service runs";
    case CURLE_OPERATION_TIMEDOUT:
      return "no answer within " + std::to_string(settings.totalTimeoutSeconds) +
             " s: check WebServiceAddress" +
             (settings.useProxy ? " and " + ProxyElements(rule) : std::string());
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      return "certificate not trusted (" + what + "): " + kSetCaFile +
             ", or check the server name in WebServiceAddress";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS failed (" + what + "): check WebServiceAddress (http:// or https://, the port)";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "the server closed the connection without an HTTP answer (" + what +
             "): check WebServiceAddress (http:// or https://, the port)";
    default:
      return what + ": check WebServiceAddress";
  }
}

std::string SoapAnswerDetail(const SoapHttpAnswer& answer) {
  try {
    const SoapResponseMessage message(answer.body);
    const std::string version = message.HasResult() ? message.ResultText() : std::string();
    return "the service answered the version request" +
           (version.empty() ? std::string() : " (" + version + ")");
  } catch (const SoapFault& fault) {
    return "the service answered with a SOAP fault, so it is alive (" + std::string(fault.what()) +
           ")";
  }
}

// ---- the hosting server -------------------------------------------------------

std::string HostingFailure(const HostingServerProbe& probe, int seconds) {
  using Stage = HostingServerProbe::Stage;
  if (probe.unusable)
    return probe.problem + ": set FTPServer";
  switch (probe.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server name is not known (" + probe.problem + "): check FTPServer";
    case CURLE_COULDNT_CONNECT:
      return "connection refused (" + probe.problem + "): check FTPServer and the port";
    case CURLE_OPERATION_TIMEDOUT:
      return "no answer within " + std::to_string(seconds) + " s (" + probe.problem +
             "): check FTPServer and the port";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      return "certificate not trusted (" + probe.problem + "): " + kSetCaFile +
             ", or check FTPServer";
    case CURLE_LOGIN_DENIED:
      return "login refused (" + probe.problem + "): check HostingNumber/HostingPassword";
    case CURLE_USE_SSL_FAILED:
      return "the server offers no TLS: " + probe.problem;
    default:
      break;
  }
  switch (probe.failedAt) {
    case Stage::Login:
      return probe.problem + ": check HostingNumber/HostingPassword";
    case Stage::Folder:
      return probe.problem +
             ": the hosting account has no upload folder ridir; check HostingNumber";
    default:
      return probe.problem + ": check FTPServer";
  }
}

void LogSteps(const std::vector<DoctorStep>& steps) {
  for (const DoctorStep& step : steps)
    applog::Debug("Connection doctor: " + step.service + " " + step.step + ": " +
                  std::string(DoctorStatusWord(step.status)) +
                  (step.detail.empty() ? "" : ": " + step.detail));
}

}  // namespace

std::string_view DoctorStatusWord(DoctorStatus status) {
  switch (status) {
    case DoctorStatus::Ok:
      return "ok";
    case DoctorStatus::Failed:
      return "fail";
    case DoctorStatus::Skipped:
      return "skipped";
  }
  return {};
}

std::vector<DoctorStep> ExamineMailbox(const TInstance& rule, const DoctorLimits& limits) {
  std::vector<DoctorStep> steps = ExamineMailServer(Mailbox(rule), limits);
  LogSteps(steps);
  return steps;
}

std::vector<DoctorStep> ExamineSmtpServer(const TInstance& rule, const DoctorLimits& limits) {
  std::vector<DoctorStep> steps = ExamineMailServer(SmtpServer(rule), limits);
  LogSteps(steps);
  return steps;
}

std::vector<DoctorStep> ExamineActivationService(const TInstance& rule,
                                                 const DoctorLimits& limits) {
  StepReport report("service");
  const auto result = [&] {
    std::vector<DoctorStep> steps = std::move(report).Steps();
    LogSteps(steps);
    return steps;
  };
  if (const std::string unusable = UnusableServiceSettings(rule); !unusable.empty()) {
    report.Fail("reach", DoctorFault::Configuration, unusable);
    report.SkipAfter("reach", {"answer"});
    return result();
  }
  // The binding a run makes: the rule's proxy, the extra CA file.
  TActivationRequest request(ServiceProxySettings::FromRule(rule));
  const std::shared_ptr<ActivationServiceBinding> binding =
      request.GetAndPrepareConnection(rule.WebServiceAddress);
  if (!binding) {
    report.Fail("reach", DoctorFault::Configuration,
                "no SOAP client can be made for WebServiceAddress " +
                    Quoted(rule.WebServiceAddress) + ": check WebServiceAddress");
    report.SkipAfter("reach", {"answer"});
    return result();
  }
  SoapHttpSettings settings = binding->Settings();
  const int seconds = std::max(1, limits.stepSeconds);
  settings.connectTimeoutSeconds = std::clamp(settings.connectTimeoutSeconds, 1, seconds);
  settings.totalTimeoutSeconds = std::clamp(settings.totalTimeoutSeconds, 1, seconds);

  // The version request asks for nothing: unlike a key request it uses up
  // no activation.
  SoapRequestWriter writer("Version");
  writer.AddBoolean("fullInfo", false);
  SoapHttpAnswer answer;
  try {
    SoapHttpClient client(settings);
    answer = client.Post(SoapAction("Version"), writer.Text());
  } catch (const HttpTransportError& error) {
    const bool unusable = error.CurlCode() == CURLE_SSL_CACERT_BADFILE;
    report.Fail("reach", unusable ? DoctorFault::Configuration : DoctorFault::Service,
                unusable ? std::string(error.what()) + ": set TLSCAFile to a readable PEM file"
                         : ReachFailure(error, settings, rule));
    report.SkipAfter("reach", {"answer"});
    return result();
  }
  report.Ok("reach", "HTTP " + std::to_string(answer.status) + " from " + settings.url +
                         (settings.useProxy ? " through the proxy " + settings.proxy : ""));
  try {
    report.Ok("answer", SoapAnswerDetail(answer));
  } catch (const std::exception& error) {
    report.Fail("answer", DoctorFault::Service,
                "not a SOAP answer (" +
                    (answer.statusLine.empty() ? "HTTP " + std::to_string(answer.status)
                                               : answer.statusLine) +
                    (answer.contentType.empty() ? "" : ", " + answer.contentType) + ": " +
                    error.what() +
                    "): check WebServiceAddress, it names something other than the "
                    "activation service");
  }
  return result();
}

std::vector<DoctorStep> ExamineHostingServer(const TInstance& rule, const DoctorLimits& limits) {
  using Stage = HostingServerProbe::Stage;
  StepReport report("ftp");
  const int seconds = std::max(1, limits.stepSeconds);
  const HostingServerProbe probe = ProbeHostingServer(rule, limits.ftpPort, seconds);
  const std::vector<std::pair<Stage, std::string_view>> stages = {
      {Stage::Connect, "connect"}, {Stage::Login, "login"}, {Stage::Folder, "folder"}};
  for (size_t i = 0; i < stages.size(); ++i) {
    const auto [stage, name] = stages[i];
    if (stage == probe.failedAt) {
      report.Fail(name, probe.unusable ? DoctorFault::Configuration : DoctorFault::Service,
                  HostingFailure(probe, seconds));
      for (size_t j = i + 1; j < stages.size(); ++j)
        report.Skip(stages[j].second, "not tried: the step \"" + std::string(name) + "\" failed");
      break;
    }
    switch (stage) {
      case Stage::Connect:
        report.Ok(name, TrimControlAndBlank(rule.FTPServer) + ":" + std::to_string(limits.ftpPort) +
                            " answered" +
                            (probe.encrypted ? ", with TLS (AUTH TLS)"
                                             : "; warning: it offers no TLS, so the log-in and "
                                               "the rule file go in the clear"));
        break;
      case Stage::Login:
        report.Ok(name, "logged in as " + Quoted(probe.user));
        break;
      default:
        report.Ok(name, probe.mailFolderExists
                            ? "ridir/mail entered"
                            : "ridir entered; the first upload creates its folder mail");
        break;
    }
  }
  std::vector<DoctorStep> steps = std::move(report).Steps();
  LogSteps(steps);
  return steps;
}

std::vector<DoctorStep> ExamineConnections(const TInstance& rule, const DoctorLimits& limits) {
  std::vector<DoctorStep> steps = ExamineMailbox(rule, limits);
  for (auto* examine : {&ExamineSmtpServer, &ExamineActivationService, &ExamineHostingServer}) {
    std::vector<DoctorStep> more = examine(rule, limits);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  return steps;
}

}  // namespace brevora

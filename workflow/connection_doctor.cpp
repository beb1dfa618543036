/*
 * Checks the activation service and the hosting server of a rule, and joins them with the mail
 * checks into one list of steps. Each examiner builds a StepReport under its service name, reports
 * its steps in order as ok, failed or skipped, turns the report into DoctorStep values and logs
 * them before returning. The activation check first rejects settings that cannot work, then posts
 * a SOAP version request through the run's binding, with its timeouts capped at the step limit.
 * The hosting check runs one probe and maps the stage where it stopped onto connect, login and
 * folder. Each failure text names the rule setting to change.
 */
#include "workflow/connection_doctor.h"
#include "workflow/doctor_report.h"

#include <curl/curl.h>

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

namespace brevora {

namespace {

using namespace doctor;

// ---- the activation service -------------------------------------------------

std::string UnusableServiceSettings(const TInstance& rule) {
  const std::string url = LowerAscii(TrimControlAndBlank(rule.WebServiceAddress));
  if (url.empty())
    return "no service address: set WebServiceAddress";
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return "WebServiceAddress " + Quoted(rule.WebServiceAddress) +
           " is no http:// or https:// address: set WebServiceAddress";
  // With UseLocalIEProxy on, the system proxy is used, so an empty LocalProxyServer is accepted.
  if (rule.UseLocalProxy && !rule.UseLocalIEProxy && IsBlankText(rule.LocalProxyServer))
    return "UseLocalProxy is on but LocalProxyServer is empty: set LocalProxyServer and "
           "LocalProxyPort, or turn UseLocalProxy off";
  return {};
}

// Names the setting the advice points to, which depends on which proxy source the rule picks.
std::string ProxyElements(const TInstance& rule) {
  return rule.UseLocalIEProxy ? "the system's proxy (http_proxy; UseLocalIEProxy is on)"
                              : "LocalProxyServer/LocalProxyPort";
}

// Maps a transport error's curl code to advice for the activation service. The proxy cases matter
// only when the settings route through a proxy; any code not listed gets the raw error text plus a
// pointer to WebServiceAddress.
std::string ReachFailure(const HttpTransportError& error, const SoapHttpSettings& settings,
                         const TInstance& rule) {
  const std::string what = error.what();
  switch (error.CurlCode()) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's name is not known (" + what + "): check " + ProxyElements(rule);
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server name is not known (" + what + "): check WebServiceAddress";
    // A refused connection means the proxy when one is in use, and otherwise the service itself.
    case CURLE_COULDNT_CONNECT:
      if (settings.useProxy)
        return "cannot connect to the proxy " + settings.proxy + " (" + what + "): check " +
               ProxyElements(rule);
      return "connection refused (" + what +
             "): check WebServiceAddress (server and port), and that the service runs";
    case CURLE_OPERATION_TIMEDOUT:
      // The number shown is the capped total timeout, not the rule's own value, because
      // ExamineActivationService clamps it before posting.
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

// Any parse error other than a SOAP fault escapes from here and is caught by the caller, which
// then fails the answer step. A fault still proves that a SOAP service answered, so it counts as
// ok.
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
  // A probe marked unusable never reached the server, so only FTPServer is advised, whatever its
  // curl code.
  if (probe.unusable)
    return probe.problem + ": set FTPServer";
  // Known curl codes give specific advice whatever the stage. For example, CURLE_LOGIN_DENIED
  // points to the hosting credentials even if the stage is different. Only unlisted codes fall
  // through to the stage-based advice below.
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

}  // namespace

// Gives the word for each status; the empty view at the end is returned only for a value outside
// the enum.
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

std::vector<DoctorStep> ExamineActivationService(const TInstance& rule,
                                                 const DoctorLimits& limits) {
  StepReport report("service");
  // Called once on each return path. Moving the report out leaves it unusable, so no step may be
  // added after the call.
  const auto result = [&] {
    std::vector<DoctorStep> steps = std::move(report).Steps();
    LogSteps(steps);
    return steps;
  };
  // Nothing is contacted when the settings alone cannot work; "answer" is still reported, after
  // "reach".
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
  // Guards against a zero or negative limit. With stepSeconds 20, a rule's connect timeout of 30
  // becomes 20, and 0 becomes 1.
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
    // An unreadable CA file is a local setting problem and not a service one, so it is reported as
    // Configuration with its own advice.
    const bool unusable = error.CurlCode() == CURLE_SSL_CACERT_BADFILE;
    report.Fail("reach", unusable ? DoctorFault::Configuration : DoctorFault::Service,
                unusable ? std::string(error.what()) + ": set TLSCAFile to a readable PEM file"
                         : ReachFailure(error, settings, rule));
    report.SkipAfter("reach", {"answer"});
    return result();
  }
  // Any HTTP status counts as reached; for example, an HTTP 500 still passes this step, and
  // whether the body is SOAP is judged in the answer step.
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
  // The same floor of one second applies here; the probe gets it as its time limit, and
  // HostingFailure quotes it in its timeout advice.
  const int seconds = std::max(1, limits.stepSeconds);
  const HostingServerProbe probe = ProbeHostingServer(rule, limits.ftpPort, seconds);
  const std::vector<std::pair<Stage, std::string_view>> stages = {
      {Stage::Connect, "connect"}, {Stage::Login, "login"}, {Stage::Folder, "folder"}};
  // Stages are reported in order until the one where the probe stopped. That one fails and every
  // later one is skipped; when failedAt matches none of the three, all are reported ok.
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
        // The address is shown trimmed, with the doctor's port and not a port from the rule. A
        // server without TLS still passes, with a warning.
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
        // A missing mail folder is not a failure here; the doctor creates nothing, and the text
        // says the first upload makes it.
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
  // Runs in a fixed order: mailbox, smtp, service, ftp. Each examiner logs its own steps already,
  // so the combined list is not logged again.
  for (auto* examine : {&ExamineSmtpServer, &ExamineActivationService, &ExamineHostingServer}) {
    std::vector<DoctorStep> more = examine(rule, limits);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  return steps;
}

}  // namespace brevora

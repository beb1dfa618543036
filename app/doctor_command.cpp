/*
 * Runs the connection doctor from the command line. ReadArguments turns the words into
 * DoctorArguments, and ChooseRule picks the named or default rule. Examine runs one examiner per
 * server in the order of kServers, and the collected DoctorStep lines are then printed as columns
 * or as JSON. ExitCode derives the exit code from the faults of those lines. A usage error returns
 * before any rule is looked up, and the count of failed steps goes to err only after the output is
 * flushed.
 */
#include "app/doctor_command.h"

#include <sysexits.h>

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "app/rule_choice.h"
#include "config/instance.h"
#include "logging/app_log.h"
#include "process/process_objects.h"
#include "workflow/configuration_upload.h"
#include "workflow/connection_doctor.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora doctor [NAME] [--json] [--timeout SECONDS] [--ftp-port N] [--skip SERVER]\n"
    "Tries every server the rule NAME (default: the active rule) talks to, with the\n"
    "connection settings its run and its upload use, and prints one line per step:\n"
    "  mailbox  connect, tls, login, select (IMAP) or stat (POP3)\n"
    "  smtp     connect, tls, ehlo, auth (no mail is sent)\n"
    "  service  reach (HTTP or TLS, through the rule's proxy), answer (a version\n"
    "           request: it asks for no keys and uses up no activation)\n"
    "  ftp      connect, login (\"ar\" and HostingNumber), folder (ridir)\n"
    "A mailbox or SMTP server that logs in with OAuth 2.0 first gets \"oauth\" (the\n"
    "rule's OAuth fields) and \"token\" (a new access token from the token endpoint by\n"
    "the rule's grant, kept in the rule's token file); the log-in then uses it. A\n"
    "password from a command or a file gets \"password\" when it cannot be had.\n"
    "each with ok, fail or skipped; a failed step says what it means and which\n"
    "setting to change, and the later steps of that server are skipped. Nothing is\n"
    "changed: no mail is fetched, marked, deleted or sent, no folder is created.\n"
    "  --json             one JSON document with the same fields as the lines\n"
    "  --timeout SECONDS  the most any one step waits (default 20; the setting\n"
    "                     Timeout applies when it is lower)\n"
    "  --ftp-port N       the hosting server's port when it is not 21\n"
    "  --skip SERVER      do not try this server (mailbox, smtp, service or ftp; may\n"
    "                     be given more than once). The hosting server of a new rule,\n"
    "                     ftp.hosting.example, is a placeholder and never tried.\n"
    "Exit code 0 when every step went well, 78 when a setting cannot work as it is\n"
    "(no server name, no port, an unreadable CA file), else 69 when a server could\n"
    "not be reached or failed a step; 66 when the rule does not exist.\n";

// The default wait of one step, and the largest value --timeout accepts.
constexpr int kDefaultStepSeconds = 20;
constexpr int kMostStepSeconds = 600;

// The position in this list picks examiners[i] in Examine and sets the order of the printed lines.
// --skip accepts only these words.
constexpr std::string_view kServers[] = {"mailbox", "smtp", "service", "ftp"};

// Starts at 20 seconds and kFtpDefaultPort; --timeout and --ftp-port overwrite these values. The
// name stays empty when no NAME was given. skipped may hold the same server twice, which is
// harmless because Examine only tests membership.
struct DoctorArguments {
  std::string_view name;
  bool json = false;
  std::vector<std::string_view> skipped;
  DoctorLimits limits{kDefaultStepSeconds, kFtpDefaultPort};
};

// The whole text must be read and must lie in [lowest, highest]. "20s" fails because end stops at
// 's', "0" fails the lower bound, and too many digits fail on the error code. number may already
// be changed when false is returned, as with "20s" or "0".
bool ReadNumber(std::string_view text, int lowest, int highest, int& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= lowest &&
         number <= highest;
}

// The arguments; false (with the reason on err) for a usage error.
bool ReadArguments(const std::vector<std::string_view>& args, DoctorArguments& read,
                   std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // valued is true only when another word follows, so a trailing "--timeout" or "--ftp-port"
    // (like a trailing "--skip") falls through to the last branch as an unexpected argument.
    const bool valued = (arg == "--timeout" || arg == "--ftp-port") && i + 1 < args.size();
    if (arg == "--json") {
      read.json = true;
    } else if (arg == "--skip" && i + 1 < args.size()) {
      const std::string_view server = args[++i];
      if (std::find(std::begin(kServers), std::end(kServers), server) == std::end(kServers)) {
        err << "brevora doctor: \"" << server
            << "\" is no server to skip (mailbox, smtp, service, ftp)\n";
        return false;
      }
      read.skipped.push_back(server);
    } else if (valued && arg == "--timeout") {
      if (!ReadNumber(args[++i], 1, kMostStepSeconds, read.limits.stepSeconds)) {
        err << "brevora doctor: \"" << args[i] << "\" is no number of seconds (1 to "
            << kMostStepSeconds << ")\n";
        return false;
      }
    } else if (valued) {
      if (!ReadNumber(args[++i], 1, 65535, read.limits.ftpPort)) {
        err << "brevora doctor: \"" << args[i] << "\" is no port number (1 to 65535)\n";
        return false;
      }
    } else if (read.name.empty() && !arg.empty() && !arg.starts_with("-")) {
      read.name = arg;
    } else {
      err << "brevora doctor: unexpected argument \"" << arg << "\"\n" << kUsage;
      return false;
    }
  }
  return true;
}

// The line of a server that is not tried, and why.
DoctorStep SkippedServer(std::string_view server, std::string why) {
  DoctorStep step;
  step.service = std::string(server);
  step.step = "-";
  step.status = DoctorStatus::Skipped;
  step.detail = std::move(why);
  return step;
}

// Every server's steps, but for those skipped: named on the line, or the
// hosting server a new rule names as a placeholder (trying it would only
// fail on a name that exists nowhere).
std::vector<DoctorStep> Examine(const TInstance& rule, const DoctorArguments& read) {
  using Examiner = std::vector<DoctorStep> (*)(const TInstance&, const DoctorLimits&);
  // Must stay in the same order as kServers, since both are indexed by i.
  const Examiner examiners[] = {ExamineMailbox, ExamineSmtpServer, ExamineActivationService,
                                ExamineHostingServer};
  std::vector<DoctorStep> steps;
  // The placeholder test compares with the FTPServer of a default-constructed TInstance, so a rule
  // that still holds that value is skipped without --skip. When both apply, the --skip reason is
  // the one shown.
  for (size_t i = 0; i < std::size(kServers); ++i) {
    const std::string_view server = kServers[i];
    std::vector<DoctorStep> found;
    if (std::find(read.skipped.begin(), read.skipped.end(), server) != read.skipped.end())
      found = {SkippedServer(server, "not tried: --skip " + std::string(server))};
    else if (server == "ftp" && rule.FTPServer == TInstance().FTPServer)
      found = {SkippedServer(server, "not tried: " + rule.FTPServer +
                                         " is the placeholder of a new rule (set FTPServer "
                                         "to upload the rule file)")};
    else
      found = examiners[i](rule, read.limits);
    // Each server's lines are appended in turn, so the output follows kServers.
    steps.insert(steps.end(), found.begin(), found.end());
  }
  return steps;
}

// A Configuration fault outranks a Service fault: steps with both give 78, not 69. Only steps with
// neither fault leave 0.
int ExitCode(const std::vector<DoctorStep>& steps) {
  const auto has = [&](DoctorFault fault) {
    return std::any_of(steps.begin(), steps.end(),
                       [&](const DoctorStep& step) { return step.fault == fault; });
  };
  if (has(DoctorFault::Configuration))
    return EX_CONFIG;
  return has(DoctorFault::Service) ? EX_UNAVAILABLE : EX_OK;
}

// std::left stays set, while setw applies only to the next field, so each of the first three
// columns is padded to 9 characters. A longer value is not cut and shifts the rest of its line.
void PrintLines(const std::vector<DoctorStep>& steps, std::ostream& out) {
  for (const DoctorStep& step : steps) {
    out << std::left << std::setw(9) << step.service << std::setw(9) << step.step << std::setw(9)
        << DoctorStatusWord(step.status) << step.detail << "\n";
  }
}

// ordered_json keeps insertion order, so each step object lists service, step, status and detail
// as written. exitCode is the same value the command returns.
void PrintJson(const std::string& rule, const std::vector<DoctorStep>& steps, int exitCode,
               std::ostream& out) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const DoctorStep& step : steps) {
    lines.push_back({{"service", step.service},
                     {"step", step.step},
                     {"status", DoctorStatusWord(step.status)},
                     {"detail", step.detail}});
  }
  const nlohmann::ordered_json document = {
      {"rule", rule}, {"steps", lines}, {"exitCode", exitCode}};
  // Server answers may hold bytes that are no UTF-8: they are replaced.
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

// --help or -h works only as the sole word. Among other words it reaches ReadArguments and is an
// unexpected argument.
int RunDoctorCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                     std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return EX_OK;
  }
  DoctorArguments read;
  if (!ReadArguments(args, read, err))
    return EX_USAGE;

  const TInstance* rule = ChooseRule(process, read.name, "doctor", err);
  // A null rule means there is none for the name, which gives 66.
  if (!rule)
    return EX_NOINPUT;
  const std::string name = rule->GetInstanceComboName();
  applog::Debug("Connection doctor for rule " + name + " from the command line");

  const std::vector<DoctorStep> steps = Examine(*rule, read);
  const int exitCode = ExitCode(steps);
  if (read.json)
    PrintJson(name, steps, exitCode, out);
  else
    PrintLines(steps, out);
  // Flushed first so the step lines reach out before the failure summary is written to err.
  out.flush();
  // Only Failed steps count; skipped lines never do.
  const auto failed = std::count_if(steps.begin(), steps.end(), [](const DoctorStep& step) {
    return step.status == DoctorStatus::Failed;
  });
  if (failed > 0)
    err << "brevora doctor: rule " << name << ": " << failed << " step(s) failed\n";
  return exitCode;
}

std::string_view DoctorCommandUsage() {
  return kUsage;
}

}  // namespace brevora

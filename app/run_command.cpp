/*
 * Runs the workflow once for one rule from the command line, or, with --dry-run, only forecasts
 * what a run would do. After the options are parsed and the rule chosen, ProcessInstanceAction
 * runs with an OutputLines sink picked by the options: plain lines, a JSON collection, or nothing.
 * Meanwhile a ProblemMirror copies the log's problems to err, and StopSignals turns SIGINT and
 * SIGTERM into a stop request. The finished WorkflowRunResult becomes problem lines, an exit code
 * and a three-lamp summary, printed as text or as one JSON document. The supervisor statistics are
 * stopped last.
 */
#include "app/run_command.h"

#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/rule_choice.h"
#include "config/instance.h"
#include "foundation/qs_ini.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "process/process_objects.h"
#include "workflow/dry_run.h"
#include "workflow/mail_login.h"
#include "workflow/run_output.h"
#include "workflow/spool.h"
#include "workflow/stop_request.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n"
    "Runs the workflow once for the rule NAME: reads its mailbox until it is empty, passes\n"
    "every activation request to the activation service and mails the responses. Each\n"
    "line about a mail names it: [from SENDER, \"SUBJECT\"].\n"
    "NAME is the rule's selector name: \"Standard\", or \"Shop-->Main (3)\" for rule Main\n"
    "of manager 3 (\"brevora rules\" lists them). Without NAME, the active rule.\n"
    "  --dry-run      look into the mailbox without deleting or marking anything and print\n"
    "                 what the run would do with each mail (answer, forward, ignore,\n"
    "                 quarantine); no service is called, nothing is sent, no spool entry\n"
    "                 and no count is written\n"
    "  --json         print one JSON document instead of the lines (the problems still go\n"
    "                 to the error output as well)\n"
    "  -q, --quiet    print nothing but errors\n"
    "  -v, --verbose  print the log's lines on the error output as they are written (the\n"
    "                 log must be switched on)\n";

// An empty name is passed on to ChooseRule unchanged.
struct RunOptions {
  std::string name;
  bool dryRun = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
};

// The words after "run"; nullopt for a usage error.
std::optional<RunOptions> ParseRunOptions(const std::vector<std::string_view>& args) {
  // Flags may repeat and come in any order. Only one non-dash word is taken as the name, so a
  // second one, an empty word or an unknown option is a usage error, as is -q together with -v.
  RunOptions options;
  bool named = false;
  for (const std::string_view arg : args) {
    if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (!named && !arg.empty() && !arg.starts_with("-")) {
      options.name = std::string(arg);
      named = true;
    } else {
      return std::nullopt;
    }
  }
  if (options.quiet && options.verbose)
    return std::nullopt;
  return options;
}

// The window's hedged lines about the answers, said as what happened: the
// SMTP server took the mails. An empty replacement drops the line (the
// summary below the lines says it).
struct PlainWording {
  std::string_view window;
  std::string_view commandLine;
};
// Lines are matched whole and exactly; any line not listed passes through unchanged.
constexpr PlainWording kPlainWordings[] = {
    {"Answer-E-Mail seems to be successfully sent.", "The SMTP server took the answer mail(s)."},
    {"Please check if the answer E-Mail has reached the recipient. Notice that mail servers need "
     "some time to process sent E-Mails.",
     ""},
};

std::string_view PlainLine(std::string_view line) {
  for (const PlainWording& wording : kPlainWordings) {
    if (line == wording.window)
      return wording.commandLine;
  }
  return line;
}

// The progress lines, printed as they come, each line about a mail with
// the mail's name ahead of it; nothing to clear on a terminal.
class StreamOutputLines : public OutputLines {
 public:
  explicit StreamOutputLines(std::ostream& out) : fOut(out) {}
  void Clear() override {}
  // Each line is flushed at once with std::endl, so progress shows while the run still works. The
  // mail name set by AboutMail prefixes every line until it is cleared.
  void Add(std::string_view line) override {
    line = PlainLine(line);
    if (line.empty())
      return;
    if (fMail)
      fOut << fMail->Text() << " ";
    fOut << line << std::endl;
  }
  // The MailName is copied, so the pointer need only live for the call; nullptr ends the prefix.
  void AboutMail(const MailName* mail) override {
    fMail = mail ? std::optional(*mail) : std::nullopt;
  }

 private:
  std::ostream& fOut;
  std::optional<MailName> fMail;
};

// The progress lines kept for the JSON document.
class JsonOutputLines : public OutputLines {
 public:
  void Clear() override { lines = nlohmann::ordered_json::array(); }
  // The JSON keeps the window's own wording, since PlainLine is not applied here, and puts sender
  // and subject in fields of their own instead of a prefix.
  void Add(std::string_view line) override {
    nlohmann::ordered_json item = {{"text", line}};
    if (fMail) {
      item["sender"] = fMail->sender;
      item["subject"] = fMail->subject;
    }
    lines.push_back(std::move(item));
  }
  void AboutMail(const MailName* mail) override {
    fMail = mail ? std::optional(*mail) : std::nullopt;
  }

  // Read by RunRunCommand after the run; Clear resets it to an empty array.
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();

 private:
  std::optional<MailName> fMail;
};

// Swallows the lines (-q).
class NoOutputLines : public OutputLines {
 public:
  void Clear() override {}
  void Add(std::string_view) override {}
};

// The text of a warning or error line of the log ("warning: ...", "error:
// ..."), without its moment and the prefix; nothing for other lines.
std::optional<std::string> ProblemOfLogLine(const std::string& line) {
  struct Tag {
    const char* header;
    const char* word;
  };
  // The tags are tried in this order, so a line holding both counts as a warning, and a header
  // without a closing "]" is skipped. Example: "[*****Error]{Shop} timeout" gives "error:
  // timeout".
  for (const Tag& tag : {Tag{"[>>>WARN", "warning: "}, Tag{"[*****Error", "error: "}}) {
    const size_t at = line.find(tag.header);
    if (at == std::string::npos)
      continue;
    const size_t end = line.find(']', at);
    if (end == std::string::npos)
      continue;
    size_t text = end + 1;
    // "{prefix} " while the run has set a prefix.
    if (text < line.size() && line[text] == '{') {
      const size_t close = line.find("} ", text);
      if (close != std::string::npos)
        text = close + 1;
    }
    while (text < line.size() && line[text] == ' ')
      ++text;
    return tag.word + line.substr(text);
  }
  return std::nullopt;
}

enum class Mirroring { Problems, ErrorsOnly, Everything };

// Mirrors the log's lines to the error output while it lives: its warnings
// and errors, only its errors (-q), or every line as the log writes it (-v).
class ProblemMirror {
 public:
  // The callback holds err by reference, so err must outlive the mirror. The destructor stops the
  // viewer, so no line reaches err after the scope ends.
  ProblemMirror(TLog& log, std::ostream& err, Mirroring mirroring) : fLog(log) {
    fLog.StartMemoViewer([&err, mirroring](const std::string& line) {
      // With -v every line but the viewer's banner is copied raw. Otherwise only parsed problems
      // are copied, and with -q only the errors, each prefixed "brevora run: ".
      if (mirroring == Mirroring::Everything) {
        if (!IsMemoViewerBanner(line))
          err << line << std::endl;
        return;
      }
      const std::optional<std::string> problem = ProblemOfLogLine(line);
      if (!problem || (mirroring == Mirroring::ErrorsOnly && !problem->starts_with("error: ")))
        return;
      err << "brevora run: " << *problem << std::endl;
    });
  }
  ~ProblemMirror() { fLog.StopMemoViewer(); }
  ProblemMirror(const ProblemMirror&) = delete;
  ProblemMirror& operator=(const ProblemMirror&) = delete;

 private:
  TLog& fLog;
};

Mirroring MirroringOf(const RunOptions& options) {
  // -v is checked first, though ParseRunOptions already refuses it together with -q.
  if (options.verbose)
    return Mirroring::Everything;
  return options.quiet ? Mirroring::ErrorsOnly : Mirroring::Problems;
}

// SIGINT and SIGTERM during a run: the first asks the run to stop after the
// mail in hand, a second one stops the program at once (the spool keeps what
// was read).
void OnStopSignal(int signal) {
  // The handler touches only the stop flag and write(2), which may be called from a signal
  // handler. On the second signal the default action is restored and the signal raised again, so
  // the program ends as it would without the handler.
  if (StopRequested()) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  RequestStop();
  constexpr char kLine[] =
      "brevora run: stopping after the mail in hand (a second signal stops at once)\n";
  // sizeof counts the closing NUL, hence the minus one. The result is ignored, since a failed
  // write can't be handled here.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

class StopSignals {
 public:
  // The stop flag is cleared first, so a request left from before does not stop this run at once.
  // SA_RESTART resumes system calls the signal interrupts, and the old dispositions are saved for
  // the destructor to put back.
  StopSignals() {
    ClearStopRequest();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &fOldInt);
    sigaction(SIGTERM, &action, &fOldTerm);
  }
  ~StopSignals() {
    sigaction(SIGINT, &fOldInt, nullptr);
    sigaction(SIGTERM, &fOldTerm, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction fOldInt {};
  struct sigaction fOldTerm {};
};

// Where the operator finds the details of a failure.
std::string WhereDetailsAre(TLog& log) {
  // There are three answers: logging is off (with the settings command that turns it on), logging
  // is on but no file was written, or the current file's name.
  if (!log.GetLoggingEnabled())
    return "the log is switched off, so it holds no details; switch it on with\n"
           "  brevora settings set machine '" +
           std::string(kLogSettingsKey.substr(1)) + "\\LoggingEnabled' boolean true";
  const std::string file = log.CurrentFileName();
  if (file.empty())
    return "the log file could not be written, so it holds no details";
  return "details are in the log file " + file;
}

}  // namespace

// Checks run from the gravest cause down, and the first match decides. Example: 2 deferred and 1
// quarantined mail give EX_TEMPFAIL. A stopped run returns EX_OK whatever its counts, but a needed
// sign-in outranks that.
int RunExitCode(const WorkflowRunResult& result) {
  if (!result.ruleFound)
    return EX_NOINPUT;
  if (result.locked)
    return EX_TEMPFAIL;
  if (result.spoolFailed)
    return EX_CANTCREAT;
  if (!result.refusedField.empty())
    return EX_CONFIG;
  if (!result.signInsNeeded.empty())
    return kSignInNeededExitCode;
  if (result.stopped)
    return EX_OK;
  // Failing to read the mailbox or to reach the service, the SMTP server or a forward target ranks
  // above deferred and quarantined mails.
  if (result.lastReadResult < 0 || result.mailRepeated || result.serviceUnreachable > 0 ||
      result.smtpUnreachable > 0 || result.forwardsFailed > 0)
    return EX_UNAVAILABLE;
  if (result.deferred > 0)
    return EX_TEMPFAIL;
  if (result.quarantined > 0)
    return EX_DATAERR;
  // Answers of earlier runs still wait for their next try.
  if (result.waiting > 0)
    return EX_TEMPFAIL;
  return EX_OK;
}

// kFromWorst ranks the codes, and the first listed code held by either argument wins. For codes
// not listed, a wins when it is nonzero, else b. Example: EX_DATAERR and EX_TEMPFAIL give
// EX_DATAERR; EX_OK and EX_USAGE give EX_USAGE.
int WorseExitCode(int a, int b) {
  constexpr int kFromWorst[] = {EX_SOFTWARE, EX_CANTCREAT,   kSignInNeededExitCode,
                                EX_CONFIG,   EX_UNAVAILABLE, EX_DATAERR,
                                EX_NOINPUT,  EX_TEMPFAIL};
  for (const int code : kFromWorst) {
    if (a == code || b == code)
      return code;
  }
  return a != EX_OK ? a : b;
}

namespace {

// What went wrong in a finished run, one line each (empty when all went well).
std::vector<std::string> ProblemsOf(const WorkflowRunResult& result, const TInstance& rule,
                                    const std::string& name, TLog& log) {
  // A lock, a spool failure, a refused field or a stop ends the list with that single line.
  // Otherwise needed sign-ins come first, and a run that succeeded with nothing deferred,
  // quarantined or waiting adds nothing more.
  std::vector<std::string> problems;
  if (result.locked) {
    problems.push_back("another run of rule " + name +
                       " is in progress; this run did not start (try again later)");
    return problems;
  }
  if (result.spoolFailed) {
    problems.push_back("the spool of rule " + name + " (" + Spool(name).Folder() +
                       ") can not be written; " + WhereDetailsAre(log));
    return problems;
  }
  if (!result.refusedField.empty()) {
    problems.push_back("rule " + name + " was not run: " + result.refusedField +
                       " holds no port from 1 to 65535 (\"brevora check " + name +
                       "\" names what to mend)");
    return problems;
  }
  if (result.stopped) {
    problems.push_back(
        "stopped on request after the mail in hand; the rest is left for the next run");
    return problems;
  }
  problems.insert(problems.end(), result.signInsNeeded.begin(), result.signInsNeeded.end());
  if (result.Succeeded() && result.deferred == 0 && result.quarantined == 0 && result.waiting == 0)
    return problems;
  if (!result.ruleFound)
    problems.push_back("no rule \"" + name + "\"");
  if (result.lastReadResult < 0)
    problems.push_back("reading the mailbox failed (error " +
                       std::to_string(result.lastReadResult) + ")");
  if (result.mailRepeated)
    problems.push_back(
        "the mailbox gave the same mail twice; it neither deletes nor marks read mails");
  if (result.serviceUnreachable > 0)
    problems.push_back("the activation service could not be reached for " +
                       std::to_string(result.serviceUnreachable) +
                       " request(s); they were answered with the general error");
  if (result.responsesFailed > 0)
    problems.push_back(std::to_string(result.responsesFailed) +
                       " response mail(s) could not be sent");
  if (result.deferred > 0)
    problems.push_back(std::to_string(result.deferred) +
                       " response(s) wait in the spool; a later run sends them (\"brevora spool "
                       "list\")");
  if (result.quarantined > 0) {
    // Example: 3 quarantined mails with 1 notice sent and a supervisor address set give "the
    // supervisor could not be told of 2".
    const std::string told =
        result.quarantineNotices == result.quarantined ? "the supervisor was told"
        : rule.SupervisorAddress.empty()
            ? "the rule has no supervisor address (\"SupervisorAddress\") to tell"
            : "the supervisor could not be told of " +
                  std::to_string(result.quarantined - result.quarantineNotices);
    problems.push_back(std::to_string(result.quarantined) + " mail(s) went to the quarantine; " +
                       told + " (\"brevora spool list\")");
  }
  if (result.waiting > 0)
    problems.push_back(std::to_string(result.waiting) +
                       " answer(s) of earlier runs wait in the spool for their next try "
                       "(\"brevora spool list\")");
  if (result.forwardsFailed > 0)
    problems.push_back(std::to_string(result.forwardsFailed) + " mail(s) could not be forwarded");
  // Without a log file the log's error lines were not shown: the causes are.
  if (!log.GetLoggingEnabled() || log.CurrentFileName().empty()) {
    for (const std::string& cause : result.causes)
      problems.push_back("cause: " + cause);
  }
  // Every list that gets this far ends with where the details are.
  problems.push_back(WhereDetailsAre(log));
  return problems;
}

// What the run's three lamps say, in words: the mailbox, the service, the
// answers. A dark lamp, or one lit grey, means that step was not reached.
struct RunSummary {
  std::string mailbox;
  std::string service;
  std::string answers;
};

// Each lamp counts only when lit, and then by its on colour. The answers lamp has no blue meaning,
// so blue or dark reads "none" there.
RunSummary SummaryOf(const PlainStatusLamp& mailbox, const PlainStatusLamp& service,
                     const PlainStatusLamp& answers) {
  const auto litIn = [](const PlainStatusLamp& lamp, LampColour colour) {
    return lamp.lit && lamp.onColour == colour;
  };
  RunSummary summary;
  summary.mailbox = litIn(mailbox, kLampGreen)  ? "read"
                    : litIn(mailbox, kLampBlue) ? "empty"
                    : litIn(mailbox, kLampRed)  ? "could not be read"
                                                : "not read";
  summary.service = litIn(service, kLampGreen)  ? "answered"
                    : litIn(service, kLampBlue) ? "refused a request"
                    : litIn(service, kLampRed)  ? "failed"
                                                : "not asked";
  summary.answers = litIn(answers, kLampGreen) ? "sent"
                    : litIn(answers, kLampRed) ? "could not be sent"
                                               : "none";
  return summary;
}

// Key names of the JSON counts; the spam counter appears as "not_a_request".
nlohmann::ordered_json CountsOf(const TSupervisorStatistic& counts) {
  return {{"check", counts.iCheckCounter},
          {"read", counts.iReadCounter},
          {"success", counts.iSuccessCounter},
          {"denied", counts.iDeniedCounter},
          {"server_error", counts.iServerErrorCounter},
          {"not_a_request", counts.iSpamCounter}};
}

void PrintJson(const nlohmann::ordered_json& document, std::ostream& out) {
  // Indented by two spaces, with non-ASCII kept as is; invalid UTF-8 is replaced instead of making
  // dump throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void TellVerboseWithoutLog(const RunOptions& options, TLog& log, std::ostream& err) {
  if (options.verbose && (!log.GetLoggingEnabled() || log.CurrentFileName().empty()))
    err << "brevora run: -v shows the log's lines, but " << WhereDetailsAre(log) << "\n";
}

// Sender, subject, action and text always appear; each other detail only when it is not empty.
nlohmann::ordered_json ForecastJson(const MailForecast& forecast) {
  nlohmann::ordered_json mail = {{"sender", forecast.mail.sender},
                                 {"subject", forecast.mail.subject},
                                 {"action", forecast.action},
                                 {"text", forecast.text}};
  const std::pair<const char*, const std::string*> details[] = {
      {"language", &forecast.language},
      {"project", &forecast.project},
      {"module", &forecast.module},
      {"answer_to", &forecast.answerTo},
      {"service", &forecast.service},
      {"forward_to", &forecast.forwardTo},
      {"forward_when_successful", &forecast.forwardWhenSuccessful},
      {"forward_when_refused", &forecast.forwardWhenRefused}};
  for (const auto& [key, value] : details) {
    if (!value->empty())
      mail[key] = *value;
  }
  return mail;
}

// "run --dry-run": what the run would do with each mail, and nothing done.
int DryRun(ProcessObjects& process, TInstance& rule, const RunOptions& options, std::ostream& out,
           std::ostream& err) {
  const std::string name = rule.GetInstanceComboName();
  const std::string mailbox = rule.GetIncEMailInfoString();
  DryRunResult result;
  {
    // The mirror lives only around DryRunRule, so log lines written while the results are printed
    // are not copied to err.
    ProblemMirror mirror(process.Log(), err, MirroringOf(options));
    TellVerboseWithoutLog(options, process.Log(), err);
    result = DryRunRule(rule);
  }
  // Only an unreadable mailbox makes a dry run fail; the forecasts never change the code.
  const int exitCode = result.mailbox.ok ? EX_OK : EX_UNAVAILABLE;
  if (options.json) {
    nlohmann::ordered_json mails = nlohmann::ordered_json::array();
    for (const MailForecast& forecast : result.mails)
      mails.push_back(ForecastJson(forecast));
    nlohmann::ordered_json document = {{"rule", name},       {"dry_run", true},
                                       {"mailbox", mailbox}, {"mailbox_read", result.mailbox.ok},
                                       {"mails", mails},     {"exit_code", exitCode}};
    // In JSON mode the failure appears both under "problems" and on err.
    if (!result.mailbox.ok)
      document["problems"] = {"reading the mailbox failed: " + result.mailbox.error};
    PrintJson(document, out);
  } else if (!options.quiet) {
    out << "Dry run of rule " << name << ": nothing is deleted, marked, sent or counted.\n";
    if (result.mailbox.ok)
      out << "The post box on " << mailbox << " holds " << result.mailbox.candidates
          << " mail(s) a run would read.\n";
    for (const MailForecast& forecast : result.mails)
      out << forecast.mail.Text() << " " << forecast.text << "\n";
  }
  if (!result.mailbox.ok)
    err << "brevora run: reading the mailbox failed: " << result.mailbox.error << "\n";
  return exitCode;
}

}  // namespace

int RunRunCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                  std::ostream& out, std::ostream& err) {
  // --help is honoured only as the sole word; anywhere else ParseRunOptions refuses it as an
  // unknown option.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  const std::optional<RunOptions> options = ParseRunOptions(args);
  if (!options) {
    err << kUsage;
    return EX_USAGE;
  }

  TInstance* rule = ChooseRule(process, options->name, "run", err);
  if (!rule)
    return EX_NOINPUT;
  // A dry run never touches the statistics, so it branches off before the entry is made.
  if (options->dryRun)
    return DryRun(process, *rule, *options, out, err);
  const std::string name = rule->GetInstanceComboName();

  TSupervisorStatistics& statistics = process.SupervisorStatistics();
  // The entry is made before the run, so the lookup after it, which dereferences its result, finds
  // it.
  if (!statistics.FindInstance(name))
    statistics.Add().sInstanceComboName = name;

  // All three sinks live for the whole call, and lines points at one of them; --json wins over -q.
  StreamOutputLines streamLines(out);
  JsonOutputLines jsonLines;
  NoOutputLines noLines;
  OutputLines* lines = &streamLines;
  if (options->json)
    lines = &jsonLines;
  else if (options->quiet)
    lines = &noLines;
  PlainStatusLamp mailboxLamp;
  PlainStatusLamp serviceLamp;
  PlainStatusLamp answerLamp;
  WorkflowRunResult result;
  // The mirror is built before the signal handlers. The handlers are therefore restored first and
  // the mirror stops last, also when an exception leaves the block.
  try {
    ProblemMirror mirror(process.Log(), err, MirroringOf(*options));
    TellVerboseWithoutLog(*options, process.Log(), err);
    const StopSignals signals;
    result = ProcessInstanceAction(process.Instances(), statistics, name, lines, &mailboxLamp,
                                   &serviceLamp, &answerLamp);
  } catch (const std::exception& error) {
    applog::Error("The workflow run of rule " + name + " ended with an error", error);
    err << "brevora run: the run of rule " << name << " ended with an error: " << error.what()
        << "\n";
    // The statistics are stopped on this path too, as at the normal end.
    statistics.StopNow();
    return EX_SOFTWARE;
  }

  const TSupervisorStatistic& counts = *statistics.FindInstance(name);
  const std::vector<std::string> problems = ProblemsOf(result, *rule, name, process.Log());
  const int exitCode = RunExitCode(result);
  const RunSummary summary = SummaryOf(mailboxLamp, serviceLamp, answerLamp);
  // In JSON mode the problems still go to err below, after the document.
  if (options->json) {
    PrintJson({{"rule", name},
               {"dry_run", false},
               {"lines", jsonLines.lines},
               {"mailbox", summary.mailbox},
               {"service", summary.service},
               {"answers", summary.answers},
               {"mailbox_lamp", mailboxLamp.Text()},
               {"service_lamp", serviceLamp.Text()},
               {"answer_lamp", answerLamp.Text()},
               {"counts", CountsOf(counts)},
               {"problems", problems},
               {"exit_code", exitCode}},
              out);
  } else if (!options->quiet) {
    out << "\n"
        << "Mailbox: " << summary.mailbox << "\n"
        << "Service: " << summary.service << "\n"
        << "Answers: " << summary.answers << "\n"
        << "Counts:  " << counts.CountersText() << "\n";
  }
  // Stopped only after the counts have been printed.
  statistics.StopNow();
  for (const std::string& problem : problems)
    err << "brevora run: " << problem << "\n";
  return exitCode;
}

std::string_view RunCommandUsage() {
  return kUsage;
}

}  // namespace brevora

#include "app/run_command.h"

#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/process_objects.h"
#include "config/instance.h"
#include "foundation/qs_ini.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "workflow/run_output.h"
#include "workflow/spool.h"
#include "workflow/stop_request.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora run NAME\n"
    "Runs the workflow once for the rule NAME: reads its mailbox until it is empty, passes\n"
    "every activation request to the activation service and mails the responses.\n"
    "NAME is the rule's selector name: \"Standard\", or \"Shop-->Main (3)\" for rule Main\n"
    "of manager 3 (\"brevora rules\" lists them).\n";

// The progress lines, printed as they come; nothing to clear on a terminal.
class StreamOutputLines : public OutputLines {
 public:
  explicit StreamOutputLines(std::ostream& out) : fOut(out) {}
  void Clear() override {}
  void Add(std::string_view line) override { fOut << line << std::endl; }

 private:
  std::ostream& fOut;
};

// The text of a warning or error line of the log ("warning: ...", "error:
// ..."), without its moment and the prefix; nothing for other lines.
std::optional<std::string> ProblemOfLogLine(const std::string& line) {
  struct Tag {
    const char* header;
    const char* word;
  };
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

// Mirrors the log's warnings and errors to the error output while it lives.
class ProblemMirror {
 public:
  ProblemMirror(TLog& log, std::ostream& err) : fLog(log) {
    fLog.StartMemoViewer([&err](const std::string& line) {
      if (const std::optional<std::string> problem = ProblemOfLogLine(line))
        err << "brevora run: " << *problem << std::endl;
    });
  }
  ~ProblemMirror() { fLog.StopMemoViewer(); }
  ProblemMirror(const ProblemMirror&) = delete;
  ProblemMirror& operator=(const ProblemMirror&) = delete;

 private:
  TLog& fLog;
};

// SIGINT and SIGTERM during a run: the first asks the run to stop after the
// mail in hand, a second one stops the program at once (the spool keeps what
// was read).
void OnStopSignal(int signal) {
  if (StopRequested()) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  RequestStop();
  constexpr char kLine[] =
      "brevora run: stopping after the mail in hand (a second signal stops at once)\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

class StopSignals {
 public:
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

int RunExitCode(const WorkflowRunResult& result) {
  if (!result.ruleFound)
    return EX_NOINPUT;
  if (result.locked)
    return EX_TEMPFAIL;
  if (result.spoolFailed)
    return EX_CANTCREAT;
  if (result.stopped)
    return EX_OK;
  if (result.lastReadResult < 0 || result.mailRepeated || result.serviceUnreachable > 0 ||
      result.smtpUnreachable > 0 || result.forwardsFailed > 0)
    return EX_UNAVAILABLE;
  if (result.deferred > 0)
    return EX_TEMPFAIL;
  if (result.quarantined > 0)
    return EX_DATAERR;
  return EX_OK;
}

int RunRunCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                  std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  if (args.size() != 1 || args[0].empty() || args[0].starts_with("-")) {
    err << kUsage;
    return EX_USAGE;
  }

  const TInstance* rule = process.Instances().FindInstanceByComboname(args[0]);
  if (!rule) {
    const std::string text = "no rule \"" + std::string(args[0]) + "\"";
    applog::Error("Run from the command line: " + text);
    err << "brevora run: " << text << " (\"brevora rules\" lists the selector names)\n";
    return EX_NOINPUT;
  }
  const std::string name = rule->GetInstanceComboName();

  TSupervisorStatistics& statistics = process.SupervisorStatistics();
  if (!statistics.FindInstance(name))
    statistics.Add().sInstanceComboName = name;

  StreamOutputLines lines(out);
  PlainStatusLamp mailboxLamp;
  PlainStatusLamp serviceLamp;
  PlainStatusLamp answerLamp;
  WorkflowRunResult result;
  try {
    ProblemMirror mirror(process.Log(), err);
    const StopSignals signals;
    result = ProcessInstanceAction(process.Instances(), statistics, name, &lines, &mailboxLamp,
                                   &serviceLamp, &answerLamp);
  } catch (const std::exception& error) {
    applog::Error("The workflow run of rule " + name + " ended with an error", error);
    err << "brevora run: the run of rule " << name << " ended with an error: " << error.what()
        << "\n";
    statistics.StopNow();
    return EX_SOFTWARE;
  }

  out << "\n"
      << "Mailbox lamp: " << mailboxLamp.Text() << "\n"
      << "Service lamp: " << serviceLamp.Text() << "\n"
      << "Answer lamp:  " << answerLamp.Text() << "\n"
      << "Counts:       " << statistics.GetItem(0).CountersText() << "\n";
  statistics.StopNow();

  if (result.locked) {
    err << "brevora run: another run of rule " << name
        << " is in progress; this run did not start (try again later)\n";
    return EX_TEMPFAIL;
  }
  if (result.spoolFailed) {
    err << "brevora run: the spool of rule " << name << " (" << Spool(name).Folder()
        << ") can not be written; " << WhereDetailsAre(process.Log()) << "\n";
    return EX_CANTCREAT;
  }
  if (result.stopped) {
    err << "brevora run: stopped on request after the mail in hand; the rest is left for the "
           "next run\n";
    return EX_OK;
  }
  if (result.Succeeded() && result.deferred == 0 && result.quarantined == 0 &&
      result.serviceUnreachable == 0)
    return EX_OK;
  if (!result.ruleFound)
    err << "brevora run: no rule \"" << name << "\"\n";
  if (result.lastReadResult < 0)
    err << "brevora run: reading the mailbox failed (error " << result.lastReadResult << ")\n";
  if (result.mailRepeated)
    err << "brevora run: the mailbox gave the same mail twice; it neither deletes nor marks "
           "read mails\n";
  if (result.serviceUnreachable > 0)
    err << "brevora run: the activation service could not be reached for "
        << result.serviceUnreachable << " request(s); they were answered with the general error\n";
  if (result.responsesFailed > 0)
    err << "brevora run: " << result.responsesFailed << " response mail(s) could not be sent\n";
  if (result.deferred > 0)
    err << "brevora run: " << result.deferred
        << " response(s) wait in the spool; a later run sends them (\"brevora spool list\")\n";
  if (result.quarantined > 0)
    err << "brevora run: " << result.quarantined
        << " mail(s) went to the quarantine; the supervisor was told (\"brevora spool list\")\n";
  if (result.forwardsFailed > 0)
    err << "brevora run: " << result.forwardsFailed << " mail(s) could not be forwarded\n";
  // Without a log file the log's error lines were not shown: the causes are.
  if (!process.Log().GetLoggingEnabled() || process.Log().CurrentFileName().empty()) {
    for (const std::string& cause : result.causes)
      err << "brevora run: cause: " << cause << "\n";
  }
  err << "brevora run: " << WhereDetailsAre(process.Log()) << "\n";
  return RunExitCode(result);
}

std::string_view RunCommandUsage() {
  return kUsage;
}

}  // namespace brevora

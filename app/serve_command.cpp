#include "app/serve_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/systemd_notify.h"
#include "config/instance.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "process/process_objects.h"
#include "workflow/relay_service.h"
#include "workflow/stop_request.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora serve [--once | --dry-run] [--refresh SECONDS] [-q | -v]\n"
    "Runs every workflow rule at the moments its schedules give, until stopped\n"
    "(SIGTERM or SIGINT: the mail in hand is finished first; SIGHUP: read changed rule\n"
    "files now).\n"
    "  --once             run the rules that are due now, then exit (for a timer)\n"
    "  --dry-run          print when each rule is due in the next 24 hours; run nothing\n"
    "  --refresh SECONDS  how often changed rule and manager files are read (default 60)\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print the log's lines on the error output as they are written\n"
    "                     (the log must be switched on)\n";

constexpr int kDefaultRefreshSeconds = 60;

// Signals only set flags and wake the sleep; the loop does the work. The
// first SIGTERM or SIGINT lets the run in hand finish its mail (the run
// looks at the same stop request), a second one stops at once (the spool
// keeps what was read).
std::atomic<bool> gReload{false};
int gWakePipe[2] = {-1, -1};

void OnSignal(int signal) {
  if (signal == SIGHUP) {
    gReload = true;
  } else if (StopRequested()) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  } else {
    RequestStop();
  }
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(gWakePipe[1], &byte, 1);
  }
}

class SignalHandlers {
 public:
  SignalHandlers() {
    if (::pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
      gWakePipe[0] = gWakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      ::sigaction(signal, &action, nullptr);
  }
  ~SignalHandlers() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      ::signal(signal, SIG_DFL);
    for (int& fd : gWakePipe) {
      if (fd >= 0)
        ::close(fd);
      fd = -1;
    }
  }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // Sleeps up to milliseconds, less when a signal comes.
  static void Sleep(int64_t milliseconds) {
    pollfd wake{gWakePipe[0], POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::clamp<int64_t>(milliseconds, 0, 3600000))) > 0) {
      char bytes[16];
      while (::read(gWakePipe[0], bytes, sizeof bytes) > 0) {
      }
    }
  }
};

// Log lines on stderr with the journal's priority prefixes, while the
// relay runs under the service manager.
class JournalMirror {
 public:
  explicit JournalMirror(TLog& log) : fLog(log) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    fActive = stream && *stream;
    if (!fActive)
      return;
    fLog.StartMemoViewer([](const std::string& line) {
      const char* priority = "<6>";
      if (line.find("[*****Error") != std::string::npos)
        priority = "<3>";
      else if (line.find("[>>>WARN") != std::string::npos)
        priority = "<4>";
      else if (line.find("[Debug") != std::string::npos)
        priority = "<7>";
      std::fprintf(stderr, "%s%s\n", priority, line.c_str());
    });
  }
  ~JournalMirror() {
    if (fActive)
      fLog.StopMemoViewer();
  }
  JournalMirror(const JournalMirror&) = delete;
  JournalMirror& operator=(const JournalMirror&) = delete;

 private:
  TLog& fLog;
  bool fActive = false;
};

// Every log line on stderr as the log writes it (-v); under the service
// manager the journal mirror shows them already.
class VerboseMirror {
 public:
  VerboseMirror(TLog& log, bool wanted, std::ostream& err) : fLog(log) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    fActive = wanted && !(stream && *stream);
    if (!fActive)
      return;
    if (!fLog.GetLoggingEnabled())
      err << "brevora serve: -v shows the log's lines, but the log is switched off\n";
    fLog.StartMemoViewer([&err](const std::string& line) {
      if (!IsMemoViewerBanner(line))
        err << line << std::endl;
    });
  }
  ~VerboseMirror() {
    if (fActive)
      fLog.StopMemoViewer();
  }
  VerboseMirror(const VerboseMirror&) = delete;
  VerboseMirror& operator=(const VerboseMirror&) = delete;

 private:
  TLog& fLog;
  bool fActive = false;
};

// Swallows what is written to it (-q).
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
};

struct ServeOptions {
  bool once = false;
  bool dryRun = false;
  bool quiet = false;
  bool verbose = false;
  int refreshSeconds = kDefaultRefreshSeconds;
};

bool ParseOptions(const std::vector<std::string_view>& args, ServeOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view value;
    if (arg.starts_with("--refresh=")) {
      value = arg.substr(10);
      arg = "--refresh";
    } else if (arg == "--refresh") {
      if (i + 1 >= args.size())
        return false;
      value = args[++i];
    }
    if (arg == "--once") {
      options.once = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--refresh") {
      const std::string text(value);
      char* end = nullptr;
      const long seconds = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
        return false;
      options.refreshSeconds = static_cast<int>(seconds);
    } else {
      return false;
    }
  }
  return !(options.once && options.dryRun) && !(options.quiet && options.verbose);
}

int PrintPlan(RelayService& relay, std::ostream& out) {
  const TDateTime now = NowDateTime();
  const std::vector<RelayPlanEntry> plan = relay.Plan(now, now + 1.0);
  out << "Due in the next 24 hours (from " << DateTimeToText(now) << "):\n";
  if (plan.empty())
    out << "  nothing: no rule has a schedule that runs\n";
  for (const RelayPlanEntry& entry : plan)
    out << "  " << DateTimeToText(entry.due) << "  " << entry.rule << "\n";
  return 0;
}

int64_t MillisecondsUntil(TDateTime moment) {
  return static_cast<int64_t>(std::llround((moment - NowDateTime()) * 86400000.0));
}

}  // namespace

int RunServeCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& standardOut, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    standardOut << kUsage;
    return 0;
  }
  ServeOptions options;
  if (!ParseOptions(args, options)) {
    err << kUsage;
    return EX_USAGE;
  }
  NullBuffer nothing;
  std::ostream silent(&nothing);
  std::ostream& out = options.quiet && !options.dryRun ? silent : standardOut;

  RelayState state(RelayStateFile(process.Startup().configurationFolder));
  TSupervisorStatistics& statistics = process.SupervisorStatistics();
  RelayService relay(process.InstanceMgrs(), process.Instances(), statistics, state,
                     [&process, &statistics](const std::string& rule) {
                       return ProcessInstanceAction(process.Instances(), statistics, rule, nullptr,
                                                    nullptr, nullptr, nullptr);
                     });
  if (options.dryRun)
    return PrintPlan(relay, out);

  std::string problem;
  if (!state.Load(problem)) {
    applog::Error("Relay: " + problem);
    err << "brevora serve: " << problem << "\n";
    return EX_DATAERR;
  }

  ClearStopRequest();
  gReload = false;
  SignalHandlers signals;
  JournalMirror journal(process.Log());
  VerboseMirror verbose(process.Log(), options.verbose, err);
  SystemdNotifier manager;
  applog::Info("Relay: started" + std::string(options.once ? " for the rules due now." : "."));
  out << "brevora serve: relay started (state in " << state.File() << ")" << std::endl;
  manager.Ready();

  const auto stopRequested = [] { return StopRequested(); };
  const auto onRule = [&](const std::string& rule) {
    manager.Status("Running rule " + rule);
    manager.Watchdog();
    out << "brevora serve: " << DateTimeToText(NowDateTime()) << " running rule " << rule
        << std::endl;
  };
  TDateTime nextRefresh = 0;
  TDateTime next = 0;  // the next due moment of any rule, 0 when none is known
  while (!StopRequested()) {
    if (gReload.exchange(false) || NowDateTime() >= nextRefresh) {
      relay.Refresh();
      nextRefresh = NowDateTime() + options.refreshSeconds / 86400.0;
    }
    // Between due moments only the files are looked at.
    if (options.once || relay.IsLookDue()) {
      next = relay.RunDueRules(stopRequested, onRule);
      if (options.once)
        break;
      manager.Status(next > 0 ? "Waiting; next rule due at " + DateTimeToText(next)
                              : "Waiting; no rule is due");
    }
    manager.Watchdog();
    // Wake at the due moment or the next refresh, and often enough for the
    // watchdog.
    int64_t sleep = MillisecondsUntil(next > 0 ? std::min(next, nextRefresh) : nextRefresh);
    if (manager.WatchdogMicroseconds() > 0)
      sleep = std::min<int64_t>(sleep, static_cast<int64_t>(manager.WatchdogMicroseconds() / 2000));
    SignalHandlers::Sleep(sleep);
  }
  manager.Stopping();
  const bool stopped = StopRequested();
  applog::Info(stopped ? "Relay: stopped on request." : "Relay: done with the rules due now.");
  out << "brevora serve: " << (stopped ? "stopped on request" : "done with the rules due now")
      << std::endl;
  statistics.StopNow();
  return 0;
}

std::string RelayStateFile(const std::string& configurationFolder) {
  return configurationFolder + "relay.state";
}

std::string_view ServeCommandUsage() {
  return kUsage;
}

}  // namespace brevora

/*
 * Implements the serve command: it parses options, refuses to start when any rule or manager file
 * does not parse, then either prints the stored figures, prints a 24-hour plan, or runs the relay
 * loop. The loop drives a RelayService whose run callback calls RunAndReport in this process, or,
 * with a pool of more than one worker, hands due rules to RelayWorkers processes; both paths end
 * in recordRun, which updates the figures and the worst exit code. Signals only set flags and
 * write a byte to a wake-up pipe that the sleep polls. RelayReporter, SignalHandlers and
 * WatchdogDuringWaits install global hooks in their constructors and remove them in their
 * destructors, so their lifetimes bracket the work.
 */
#include "app/serve_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/relay_figures.h"
#include "app/relay_workers.h"
#include "app/run_command.h"
#include "app/systemd_notify.h"
#include "app/unreadable_configuration.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "foundation/keep_alive.h"
#include "logging/app_log.h"
#include "logging/journal.h"
#include "logging/log.h"
#include "logging/log_fields.h"
#include "process/process_objects.h"
#include "workflow/relay_service.h"
#include "workflow/relay_shard.h"
#include "workflow/spool.h"
#include "workflow/stop_request.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora serve [--once | --dry-run] [--shard K/N] [--refresh SECONDS] [-q | -v]\n"
    "  brevora serve --status [--shard K/N] [--json]\n"
    "Runs every workflow rule at the moments its schedules give, until stopped\n"
    "(SIGTERM or SIGINT: the mail in hand is finished first; SIGHUP: read changed rule\n"
    "files now).\n"
    "  --once             run the rules that are due now, then exit (for a timer)\n"
    "  --dry-run          print when each rule is due in the next 24 hours; run nothing\n"
    "  --shard K/N        serve only shard K (0 to N-1) of N: the managers whose rule\n"
    "                     file (as the manager file names it) hashes to K; N relays\n"
    "                     sharing the files serve every rule once (K-N is taken too)\n"
    "  --refresh SECONDS  how often changed rule and manager files are read (default 60)\n"
    "  --status           print the figures of the relay's last pass (runs, requests,\n"
    "                     answers, refusals, failures and spool per rule) as a table, or\n"
    "                     --json; the relay writes them after each pass to the machine\n"
    "                     setting \"RelayMetricsFile\" (default: relay.prom in the\n"
    "                     configuration folder) in the format of Prometheus' textfile\n"
    "                     collector\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print every line of the runs on the error output (the log file\n"
    "                     need not be switched on)\n"
    "Due rules run side by side, each in a worker process of its own: at most the\n"
    "machine setting \"RelayWorkers\" at once (default 4 per core, at most 64; 1 runs\n"
    "one rule after the other) and at most \"RelayWorkersPerHost\" against one incoming\n"
    "mail server (default: no limit below the pool).\n"
    "Warnings and errors go to the error output, or to the journal under the service\n"
    "manager, whatever the log's settings say. --once exits with the worst outcome of its\n"
    "runs (as \"brevora run\" does; 75 while answers wait in the spool); a rule or manager\n"
    "file that does not parse stops every form of the command with 78.\n";

// ParseOptions accepts values from 1 to 86400 seconds for --refresh; this default applies when it
// is absent.
constexpr int kDefaultRefreshSeconds = 60;

// Signals only set flags and wake the sleep; the loop does the work. The
// first SIGTERM or SIGINT lets the run in hand finish its mail (the run
// looks at the same stop request), a second one stops at once (the spool
// keeps what was read).
std::atomic<bool> gReload{false};
// The handler writes to end 1 and Sleep polls end 0; -1 means no pipe, after which the handler
// writes nothing and poll ignores the negative descriptor and simply times out.
int gWakePipe[2] = {-1, -1};

// SIGHUP only marks a reload. The first SIGTERM or SIGINT requests a stop; a second one, with the
// stop already requested, restores the default action and raises the signal again, so the process
// ends by that signal.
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
  // The pipe is non-blocking, so when it is already full the byte is dropped, and the bytes
  // already waiting still wake the poll.
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(gWakePipe[1], &byte, 1);
  }
}

class SignalHandlers {
 public:
  SignalHandlers() {
    // Non-blocking lets the drain loop in Sleep stop at an empty pipe instead of hanging;
    // close-on-exec keeps the descriptors out of programs this process executes.
    if (::pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
      gWakePipe[0] = gWakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      ::sigaction(signal, &action, nullptr);
  }
  // The default actions are restored before the pipe is closed, so a late signal cannot reach the
  // handler once the descriptors are gone.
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
    // The timeout is clamped to 0..3600000 ms: a due moment already past gives a negative value,
    // and a negative poll timeout would wait without end. After a wake-up every pending byte is
    // drained, so the next Sleep does not return at once.
    if (::poll(&wake, 1, static_cast<int>(std::clamp<int64_t>(milliseconds, 0, 3600000))) > 0) {
      char bytes[16];
      while (::read(gWakePipe[0], bytes, sizeof bytes) > 0) {
      }
    }
  }
};

// Where the relay's lines go whatever the log file's switches say: under
// the service manager every line from "info" up (with -v every line) as a
// journal record with its fields; elsewhere warnings and errors on the error
// output (with -q errors only, with -v every line).
class RelayReporter {
 public:
  // In the journal, a record goes out when -v is given or its priority number is 6 or less (info
  // and more severe on the syslog scale); when sending fails, warnings and errors, or every line
  // with -v, fall back to the error output. Without the journal, -v passes every line, otherwise
  // only warnings and errors, and with -q only errors.
  RelayReporter(TLog& log, bool quiet, bool verbose, std::ostream& err)
      : fLog(log), fJournal(ErrorOutputIsJournal()) {
    fLog.SetEventSink([this, quiet, verbose, &err](const LogEvent& event) {
      const bool problem = event.level == kLevelWarn || event.level == kLevelError;
      if (fJournal) {
        if ((verbose || JournalPriority(event.level) <= 6) &&
            SendToJournal(JournalFields(event.level, event.prefix, event.text)))
          return;
        if (!problem && !verbose)
          return;
      } else if (!verbose && (!problem || (quiet && event.level != kLevelError))) {
        return;
      }
      err << "brevora serve: ";
      if (event.level == kLevelError)
        err << "error: ";
      else if (event.level == kLevelWarn)
        err << "warning: ";
      // The prefix is shown in braces only when the text does not already begin with it.
      if (!event.prefix.empty() && !event.text.starts_with(event.prefix))
        err << "{" << event.prefix << "} ";
      // std::endl flushes each line, so lines come out one by one while the relay sleeps between
      // passes.
      err << event.text << std::endl;
    });
  }
  // The sink captures this and the error stream, so it is cleared before either can go.
  ~RelayReporter() { fLog.SetEventSink({}); }
  RelayReporter(const RelayReporter&) = delete;
  RelayReporter& operator=(const RelayReporter&) = delete;

 private:
  TLog& fLog;
  // Decided once at construction; a change of the error output later is not seen.
  bool fJournal = false;
};

// The watchdog ping of the running relay, for the core's long waits.
SystemdNotifier* gNotifier = nullptr;
// SetKeepAlive is given a function without captures, so the notifier is reached through gNotifier,
// which is null outside WatchdogDuringWaits and in workers.
void PingWatchdog() {
  if (SystemdNotifier* notifier = gNotifier)
    notifier->Watchdog();
}

class WatchdogDuringWaits {
 public:
  explicit WatchdogDuringWaits(SystemdNotifier& notifier) {
    gNotifier = &notifier;
    SetKeepAlive(&PingWatchdog);
  }
  ~WatchdogDuringWaits() {
    SetKeepAlive(nullptr);
    gNotifier = nullptr;
  }
  WatchdogDuringWaits(const WatchdogDuringWaits&) = delete;
  WatchdogDuringWaits& operator=(const WatchdogDuringWaits&) = delete;
};

// In a worker, right after the fork: the wake-up pipe and the watchdog are
// the relay's (the service manager takes no pings from a worker).
void LetGoOfTheRelaysOwn() {
  // A worker keeps the relay's signal handlers after the fork; with both descriptors at -1 its
  // handler writes no byte. Closing them in the child leaves the relay's own copies open.
  for (int& fd : gWakePipe) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  SetKeepAlive(nullptr);
  gNotifier = nullptr;
}

// Swallows what is written to it (-q).
class NullBuffer : public std::streambuf {
 protected:
  // With no buffer set, every character reaches overflow; returning a non-EOF value keeps the
  // stream from entering a failed state.
  int overflow(int c) override { return traits_type::not_eof(c); }
};

struct ServeOptions {
  bool once = false;
  bool dryRun = false;
  bool quiet = false;
  bool verbose = false;
  bool status = false;
  bool json = false;
  int refreshSeconds = kDefaultRefreshSeconds;
  std::optional<RelayShard> shard;
};

// Accepts both "--refresh S" and "--refresh=S", and likewise for --shard; a bare final "--refresh"
// or "--shard" fails. Repeated words are allowed and the last value wins. At the end, --status
// excludes --once, --dry-run, -q and -v; --json needs --status; --once and --dry-run exclude each
// other, as do -q and -v.
bool ParseOptions(const std::vector<std::string_view>& args, ServeOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view value;
    if (arg.starts_with("--refresh=")) {
      value = arg.substr(10);
      arg = "--refresh";
    } else if (arg == "--refresh" || arg == "--shard") {
      if (i + 1 >= args.size())
        return false;
      value = args[++i];
    } else if (arg.starts_with("--shard=")) {
      value = arg.substr(8);
      arg = "--shard";
    }
    if (arg == "--once") {
      options.once = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--status") {
      options.status = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--shard") {
      options.shard = ParseRelayShard(value);
      if (!options.shard)
        return false;
    } else if (arg == "--refresh") {
      const std::string text(value);
      char* end = nullptr;
      const long seconds = std::strtol(text.c_str(), &end, 10);
      // "90s" fails because end points at 's', "0" fails the range, and an empty value fails
      // before the range is looked at.
      if (text.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
        return false;
      options.refreshSeconds = static_cast<int>(seconds);
    } else {
      return false;
    }
  }
  if (options.status)
    return !options.once && !options.dryRun && !options.quiet && !options.verbose;
  return !options.json && !(options.once && options.dryRun) && !(options.quiet && options.verbose);
}

// The due moments of one rule, in time order.
struct RulePlan {
  std::string rule;
  std::vector<TDateTime> moments;
};

// The plan per rule, the rules in the order of their first due moment.
std::vector<RulePlan> PlanPerRule(const std::vector<RelayPlanEntry>& plan) {
  std::vector<RulePlan> rules;
  std::map<std::string, size_t> indexOf;
  for (const RelayPlanEntry& entry : plan) {
    const auto [at, added] = indexOf.try_emplace(entry.rule, rules.size());
    if (added)
      rules.push_back({entry.rule, {}});
    rules[at->second].moments.push_back(entry.due);
  }
  return rules;
}

// The whole seconds between two moments.
int64_t SecondsBetween(TDateTime from, TDateTime to) {
  // TDateTime counts days, so the difference times 86400 is seconds, rounded: ten minutes, about
  // 0.0069444 days, gives 600.
  return std::llround((to - from) * 86400.0);
}

// One rule's moments, a regular series of three or more in one line: a
// schedule "every 10 minutes" is one line, not 144.
void PrintRulePlan(const RulePlan& plan, std::ostream& out) {
  // Moments 10:00, 10:10, 10:20, 10:30 and 11:00 give one line "10:00 ... then every 10 minute(s)
  // until 10:30 (4 runs)", then 11:00 alone. A run of only two equal steps is not grouped: last is
  // reset to first, so each moment gets its own line. A step that is not whole minutes, such as
  // 90, is printed in seconds.
  const std::vector<TDateTime>& moments = plan.moments;
  size_t first = 0;
  while (first < moments.size()) {
    size_t last = first;
    if (first + 1 < moments.size()) {
      const int64_t step = SecondsBetween(moments[first], moments[first + 1]);
      while (last + 1 < moments.size() && SecondsBetween(moments[last], moments[last + 1]) == step)
        ++last;
    }
    if (last - first >= 2) {
      const int64_t step = SecondsBetween(moments[first], moments[first + 1]);
      out << "  " << DateTimeToText(moments[first]) << "  " << plan.rule << ", then every "
          << (step % 60 == 0 ? std::to_string(step / 60) + " minute(s)"
                             : std::to_string(step) + " second(s)")
          << " until " << DateTimeToText(moments[last]) << " (" << (last - first + 1) << " runs)\n";
    } else {
      last = first;
      out << "  " << DateTimeToText(moments[first]) << "  " << plan.rule << "\n";
    }
    first = last + 1;
  }
}

int PrintPlan(RelayService& relay, const RelayShard* shard, const RelayPoolSize& pool,
              std::ostream& out) {
  const TDateTime now = NowDateTime();
  // The window is now to now plus one day; PrintPlan always returns 0.
  const std::vector<RelayPlanEntry> plan = relay.Plan(now, now + 1.0);
  out << "Due in the next 24 hours (from " << DateTimeToText(now) << "; " << pool.workers
      << " worker(s) side by side"
      << (pool.perHost > 0 ? ", at most " + std::to_string(pool.perHost) + " per mail server"
                           : std::string())
      << ")";
  if (shard)
    out << " in shard " << RelayShardText(*shard);
  out << ":\n";
  if (plan.empty())
    out << (shard ? "  nothing: no rule of this shard has a schedule that runs\n"
                  : "  nothing: no rule has a schedule that runs\n");
  for (const RulePlan& rulePlan : PlanPerRule(plan))
    PrintRulePlan(rulePlan, out);
  return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The requests the service refused in the rule's runs so far (its counts).
uint64_t DeniedCount(TSupervisorStatistics& statistics, const std::string& rule) {
  const TSupervisorStatistic* counts = statistics.FindInstance(rule);
  return counts && counts->iDeniedCounter > 0 ? static_cast<uint64_t>(counts->iDeniedCounter) : 0;
}

// One run of a rule, as the relay's log and figures want it: its result,
// exit code, refusals, counts and duration (in a worker, the report that
// goes back to the relay).
RelayRunReport RunAndReport(ProcessObjects& process, const std::string& rule) {
  TSupervisorStatistics& statistics = process.SupervisorStatistics();
  // The RULE field is attached to the log lines written while this object lives, which covers the
  // whole run and the closing line.
  const ScopedLogField ruleField("RULE", rule);
  const uint64_t deniedBefore = DeniedCount(statistics, rule);
  const auto started = std::chrono::steady_clock::now();
  RelayRunReport report;
  report.result = ProcessInstanceAction(process.Instances(), statistics, rule, nullptr, nullptr,
                                        nullptr, nullptr);
  report.seconds = SecondsSince(started);
  report.exitCode = RunExitCode(report.result);
  // The counts start again after a statistics mail.
  const uint64_t deniedAfter = DeniedCount(statistics, rule);
  // When the counts were reset during the run, after is below before and only after is taken:
  // before 7, after 2 gives 2 refusals.
  report.refusals = deniedAfter >= deniedBefore ? deniedAfter - deniedBefore : deniedAfter;
  if (const TSupervisorStatistic* counts = statistics.FindInstance(rule)) {
    // The order of the six counts must match the counters in AddCounts, which adds them back in
    // the relay.
    const int32_t values[6] = {counts->iCheckCounter,       counts->iReadCounter,
                               counts->iSuccessCounter,     counts->iDeniedCounter,
                               counts->iServerErrorCounter, counts->iSpamCounter};
    std::copy(std::begin(values), std::end(values), std::begin(report.counts));
  }
  const int code = report.exitCode;
  // Set before the closing line so that line carries the exit code as a field.
  const ScopedLogField exitField("EXIT", std::to_string(code));
  const std::string line =
      "Relay: the run of rule " + rule + " ended with exit code " + std::to_string(code);
  // Exit 0 is logged as info, 75 as a warning, and any other code as an error.
  if (code == EX_OK)
    applog::Info(line + ".");
  else if (code == EX_TEMPFAIL)
    applog::Warn(line + " (answers wait in the spool, or another run held the rule).");
  else
    applog::Error(line + "; see the lines above.");
  return report;
}

// The counts a worker reports go into the relay's statistics of the rule,
// from where the relay moves them into its state.
void AddCounts(TSupervisorStatistics& statistics, const std::string& rule,
               const RelayRunReport& report) {
  // A rule the relay's statistics do not know yet gets a new item named after it before the counts
  // are added.
  TSupervisorStatistic* item = statistics.FindInstance(rule);
  if (!item) {
    item = &statistics.Add();
    item->sInstanceComboName = rule;
  }
  int32_t* counters[6] = {&item->iCheckCounter,  &item->iReadCounter,        &item->iSuccessCounter,
                          &item->iDeniedCounter, &item->iServerErrorCounter, &item->iSpamCounter};
  for (int c = 0; c < 6; ++c)
    *counters[c] += report.counts[c];
}

int64_t MillisecondsUntil(TDateTime moment) {
  // Negative when the moment has passed; Sleep clamps that to 0.
  return static_cast<int64_t>(std::llround((moment - NowDateTime()) * 86400000.0));
}

// Answers that wait in the spool of any rule (a later run sends them).
// Whether the relay's shard serves the rule: the shard of the rule's manager.
bool ShardServesRule(const RelayShard& shard, const TInstanceMgrs& managers,
                     const TInstance& rule) {
  // A linear search for the manager whose ID is the rule's manager ID; the first match decides.
  for (int i = 0; i < managers.Count(); ++i) {
    if (managers.GetItem(i).iID == rule.GetInstanceMgrID())
      return ShardServes(shard, managers.GetItem(i));
  }
  return shard.index == 0;  // a rule of no known manager: the first shard's
}

// True at the first served rule whose spool lists any open entry; rules the predicate rejects are
// not looked at.
bool AnswersWait(TInstances& rules, const std::function<bool(const TInstance&)>& served) {
  for (int i = 0; i < rules.Count(); ++i) {
    if (served(rules.GetItem(i)) &&
        !Spool(rules.GetItem(i).GetInstanceComboName()).List(SpoolPlace::Open).empty())
      return true;
  }
  return false;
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
  // -q silences the progress lines, except for --dry-run, whose plan is the output; --status
  // writes to standardOut directly.
  std::ostream& out = options.quiet && !options.dryRun ? silent : standardOut;
  // The reporter is installed before the configuration check, so the errors it logs reach the
  // error output or the journal whatever the log file's switches say.
  const RelayReporter reporter(process.Log(), options.quiet, options.verbose, err);

  // A relay on half its rules would look healthy while customers wait.
  const std::vector<std::string> unparsable =
      UnparsableConfigurationFiles(process.Startup(), process.InstanceMgrs());
  for (const std::string& line : unparsable)
    applog::Error("Relay: " + line + "; the relay does not start.");
  if (!unparsable.empty())
    return EX_CONFIG;

  // Points into options, which outlives every use of the pointer in this function.
  const RelayShard* shard = options.shard ? &*options.shard : nullptr;
  RelayFigures figures(RelayMetricsFile(process.Startup().configurationFolder, shard), shard);
  // Status reads only the figures file; the state, signals and relay loop are never set up.
  if (options.status)
    return PrintRelayStatus(figures.File(), options.json, standardOut, err);

  RelayState state(RelayStateFile(process.Startup().configurationFolder, shard));
  TSupervisorStatistics& statistics = process.SupervisorStatistics();
  int worst = EX_OK;
  // What the relay notes of every run, whether it ran here or in a worker.
  const auto recordRun = [&figures, &worst](const std::string& rule, const RelayRunReport& report) {
    figures.AfterRun(rule, report.result, report.refusals, report.exitCode, report.seconds);
    worst = WorseExitCode(worst, report.exitCode);
  };
  RelayService relay(process.InstanceMgrs(), process.Instances(), statistics, state,
                     [&process, &recordRun](const std::string& rule) {
                       const RelayRunReport report = RunAndReport(process, rule);
                       recordRun(rule, report);
                       return report.result;
                     });
  const RelayPoolSize pool = ReadRelayPoolSize();
  // beforeFork flushes both streams so buffered text is not written once by the relay and again by
  // the worker. afterRun adds the reported counts to the relay's statistics, because the worker's
  // own counts stay in the child's memory.
  RelayWorkers workers(
      {.run = [&process](const std::string& rule) { return RunAndReport(process, rule); },
       .beforeFork =
           [&standardOut, &err] {
             standardOut.flush();
             err.flush();
           },
       .inChild = LetGoOfTheRelaysOwn,
       .afterRun =
           [&statistics, &recordRun](const std::string& rule, const RelayRunReport& report) {
             AddCounts(statistics, rule, report);
             recordRun(rule, report);
           }});
  // With a single worker the relay runs each rule in this process through its own callback.
  if (pool.workers > 1)
    relay.UseWorkers(workers, pool.workers, pool.perHost);
  // With a shard, the same predicate filters the relay's rules, the spool counts, the per-pass
  // figures and the final spool check.
  std::function<bool(const TInstance&)> served = [](const TInstance&) { return true; };
  if (options.shard) {
    served = [shard = *options.shard, &process](const TInstance& rule) {
      return ShardServesRule(shard, process.InstanceMgrs(), rule);
    };
    relay.ServeOnly(served);
  }
  // The plan is printed before the state is loaded and before any signal handler is installed.
  if (options.dryRun)
    return PrintPlan(relay, shard, pool, out);
  figures.CountSpools(process.Instances(), served);

  std::string problem;
  std::vector<std::string> warnings;
  // A state file that cannot be used ends the command with 65; its warnings are logged and the
  // relay goes on.
  if (!state.Load(problem, &warnings)) {
    applog::Error("Relay: " + problem);
    return EX_DATAERR;
  }
  for (const std::string& warning : warnings)
    applog::Warn("Relay: " + warning);

  // A stop or reload left over from earlier would otherwise end the loop or force a refresh at
  // once.
  ClearStopRequest();
  gReload = false;
  // Destroyed in reverse order on return: the watchdog hook goes first, then the notifier, then
  // the signal handlers and the pipe.
  SignalHandlers signals;
  SystemdNotifier manager;
  const WatchdogDuringWaits watchdog(manager);
  applog::Info("Relay: started" + std::string(options.once ? " for the rules due now." : "."));
  applog::Info(
      "Relay: " + std::to_string(pool.workers) + " worker(s) run the due rules" +
      (pool.workers > 1 ? " side by side" : " one after the other") +
      (pool.perHost > 0 ? ", at most " + std::to_string(pool.perHost) + " per mail server." : "."));
  out << "brevora serve: relay started"
      << (options.shard ? " for shard " + RelayShardText(*options.shard) : std::string())
      << " (state in " << state.File() << ")" << std::endl;
  manager.Ready();

  const auto stopRequested = [] { return StopRequested(); };
  const auto onRule = [&](const std::string& rule) {
    manager.Status("Running rule " + rule);
    manager.Watchdog();
    out << "brevora serve: " << DateTimeToText(NowDateTime()) << " running rule " << rule
        << std::endl;
  };
  // Zero makes the first pass refresh at once.
  TDateTime nextRefresh = 0;
  TDateTime next = 0;  // the next due moment of any rule, 0 when none is known
  while (!StopRequested()) {
    // exchange clears the flag as it reads it, so one SIGHUP gives one forced refresh, which also
    // pushes the next timed refresh back.
    if (gReload.exchange(false)) {
      applog::Info("Relay: SIGHUP: reading every rule and manager file again.");
      out << "brevora serve: reading the rule and manager files again (SIGHUP)" << std::endl;
      manager.Reloading();
      relay.Refresh(true);
      nextRefresh = NowDateTime() + options.refreshSeconds / 86400.0;
      manager.Ready();
    } else if (NowDateTime() >= nextRefresh) {
      relay.Refresh();
      nextRefresh = NowDateTime() + options.refreshSeconds / 86400.0;
    }
    // Between due moments only the files are looked at.
    if (options.once || relay.IsLookDue()) {
      const auto started = std::chrono::steady_clock::now();
      next = relay.RunDueRules(stopRequested, onRule);
      figures.AfterPass(SecondsSince(started), relay.MostBusyInLastPass(), process.Instances(),
                        served);
      if (options.once)
        break;
      manager.Status(next > 0 ? "Waiting; next rule due at " + DateTimeToText(next)
                              : "Waiting; no rule is due");
    }
    manager.Watchdog();
    // Wake at the due moment or the next refresh, and often enough for the
    // watchdog.
    int64_t sleep = MillisecondsUntil(next > 0 ? std::min(next, nextRefresh) : nextRefresh);
    // A quarter of the watchdog interval in milliseconds: 30000000 microseconds gives 7500 ms, so
    // there are several pings per interval.
    if (manager.WatchdogMicroseconds() > 0)
      sleep = std::min<int64_t>(sleep, static_cast<int64_t>(manager.WatchdogMicroseconds() / 4000));
    // Returns early when a signal writes to the pipe, so a stop or SIGHUP is handled without
    // waiting out the sleep.
    SignalHandlers::Sleep(sleep);
  }
  manager.Stopping();
  // Tells a stop by signal from a --once pass that reached its end.
  const bool stopped = StopRequested();
  applog::Info(stopped ? "Relay: stopped on request." : "Relay: done with the rules due now.");
  out << "brevora serve: " << (stopped ? "stopped on request" : "done with the rules due now")
      << std::endl;
  statistics.StopNow();
  // The continuous relay, and any run stopped on request, return 0; only a completed --once
  // returns its worst code, raised to 75 while a served rule has open answers in its spool.
  if (!options.once || stopped)
    return EX_OK;
  if (AnswersWait(process.Instances(), served))
    worst = WorseExitCode(worst, EX_TEMPFAIL);
  if (worst != EX_OK)
    applog::Warn("Relay: the rules due now were run; the worst outcome was exit code " +
                 std::to_string(worst) + ".");
  return worst;
}

std::string RelayStateFile(const std::string& configurationFolder) {
  return RelayStateFile(configurationFolder, nullptr);
}

// The folder is joined as it is, so it must end with a separator: "/etc/x/" and shard 2 of 4 give
// "/etc/x/relay-2-of-4.state".
std::string RelayStateFile(const std::string& configurationFolder, const RelayShard* shard) {
  if (!shard)
    return configurationFolder + "relay.state";
  return configurationFolder + "relay-" + std::to_string(shard->index) + "-of-" +
         std::to_string(shard->count) + ".state";
}

std::string_view ServeCommandUsage() {
  return kUsage;
}

}  // namespace brevora

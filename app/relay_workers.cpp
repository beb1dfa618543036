/*
 * Runs each rule in a forked child and collects the child's report, one short text, over a pipe.
 * Start forks and records the child by pid together with the read end of its pipe. The child sets
 * itself up in RunInChild, runs the rule through the run hook, writes RelayRunReportText and ends
 * with _exit. WaitForOne polls every read end and gathers text until a pipe closes; Reap then
 * waits for that child, parses the text with ParseRelayRunReport and hands the result to the
 * afterRun hook. ReadRelayPoolSize turns the two machine settings into the pool's size.
 */
#include "app/relay_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/keep_alive.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "logging/app_log.h"
#include "workflow/stop_request.h"

namespace brevora {

namespace {

constexpr int kMostWorkers = 64;
// How long a single poll waits, so that stop requests and KeepAlive are looked at about five times
// a second even when no child writes.
constexpr int kPollMilliseconds = 200;
// A report is a few hundred bytes; a child that writes more is not believed.
constexpr size_t kLongestReport = 256 * 1024;
// The first word of a report's number line and the whole last line; a text without both is no
// report.
constexpr std::string_view kReportStart = "run";
constexpr std::string_view kReportEnd = "end";

// The numbers of a run's result, in the order of the report line.
template <typename Visit>
void EachResultField(WorkflowRunResult& r, Visit visit) {
  // Writer and parser both walk this one list, so adding, removing or moving a field changes the
  // report format on both sides at once; a relay and a child built from different code would then
  // disagree.
  visit(r.ruleFound);
  visit(r.readAttempts);
  visit(r.mailsRead);
  visit(r.lastReadResult);
  visit(r.mailRepeated);
  visit(r.requests);
  visit(r.otherMails);
  visit(r.answerState);
  visit(r.responsesSent);
  visit(r.responsesFailed);
  visit(r.forwardsSent);
  visit(r.forwardsFailed);
  visit(r.locked);
  visit(r.spoolFailed);
  visit(r.resumed);
  visit(r.deferred);
  visit(r.waiting);
  visit(r.quarantined);
  visit(r.quarantineNotices);
  visit(r.stopped);
  visit(r.serviceUnreachable);
  visit(r.damagedRequests);
  visit(r.smtpUnreachable);
}

bool ReadNumber(std::istringstream& in, int64_t& value) {
  std::string word;
  if (!(in >> word))
    return false;
  const auto parsed = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be a number: "12x" is refused, not read as 12.
  return parsed.ec == std::errc() && parsed.ptr == word.data() + word.size();
}

// The stop request of a child: the first and every further SIGTERM or
// SIGINT only ask it to finish its mail in hand (the relay and the service
// manager may both send one).
void OnStopInChild(int) {
  // Only sets the stop request; the child's run is expected to notice it between mails, so a
  // second signal does not cut anything short.
  RequestStop();
}

}  // namespace

std::string RelayRunReportText(const RelayRunReport& report) {
  std::ostringstream text;
  text << kReportStart;
  // A copy, because EachResultField takes a modifiable result.
  WorkflowRunResult result = report.result;
  EachResultField(result,
                  [&text](const auto& field) { text << ' ' << static_cast<int64_t>(field); });
  text << ' ' << report.exitCode << ' ' << report.refusals;
  for (const int32_t count : report.counts)
    text << ' ' << count;
  // Seconds go as whole microseconds, with negatives as 0: 1.5 s is written as 1500000 and read
  // back as 1.5.
  text << ' ' << std::llround(std::max(report.seconds, 0.0) * 1e6) << '\n';
  for (std::string cause : report.result.causes) {
    // Each cause must stay on one line, so line breaks inside it become spaces.
    std::replace_if(
        cause.begin(), cause.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    text << "cause\t" << cause << '\n';
  }
  text << kReportEnd << '\n';
  return text.str();
}

std::optional<RelayRunReport> ParseRelayRunReport(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line))
    return std::nullopt;
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word != kReportStart)
    return std::nullopt;
  RelayRunReport report;
  bool whole = true;
  // Once one number is missing, the && skips every later read, so the remaining fields take 0 and
  // the report is then refused as a whole.
  EachResultField(report.result, [&](auto& field) {
    int64_t value = 0;
    whole = whole && ReadNumber(in, value);
    field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  });
  int64_t value = 0;
  whole = whole && ReadNumber(in, value);
  report.exitCode = static_cast<int>(value);
  // A negative refusal count is refused instead of being cast to a huge unsigned value.
  whole = whole && ReadNumber(in, value) && value >= 0;
  report.refusals = static_cast<uint64_t>(value);
  for (int32_t& count : report.counts) {
    whole = whole && ReadNumber(in, value);
    count = static_cast<int32_t>(value);
  }
  whole = whole && ReadNumber(in, value);
  report.seconds = static_cast<double>(value) / 1e6;
  // A word left over after the last number also means a report of another shape, so it is refused.
  if (!whole || (in >> word))
    return std::nullopt;
  while (std::getline(lines, line)) {
    if (line == kReportEnd)
      return lines.peek() == EOF ? std::optional(report) : std::nullopt;
    if (!line.starts_with("cause\t"))
      return std::nullopt;
    report.result.causes.push_back(line.substr(6));
  }
  return std::nullopt;  // no end line: the child died while writing
}

size_t DefaultRelayWorkers() {
  // hardware_concurrency may give 0; taken as one core, that means 4 workers. With 8 cores the
  // default is 32; with 20 cores it would be 80, so it is capped at 64.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  return static_cast<size_t>(std::min<unsigned>(4 * cores, kMostWorkers));
}

namespace {

// A setting of the pool; 0 (its default) when missing or unreadable.
int PoolSetting(std::string_view name) {
  try {
    return TQSReg::Integer(kMainSettingsKey, name, 0, RegistryRoot::LocalMachine).GetAsInteger();
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting " + std::string(name), error);
    return 0;
  }
}

}  // namespace

RelayPoolSize ReadRelayPoolSize() {
  RelayPoolSize pool;
  const int workers = PoolSetting(kRelayWorkersSetting);
  if (workers < 0)
    applog::Warn("The setting " + std::string(kRelayWorkersSetting) + " is " +
                 std::to_string(workers) + ", not a number of workers; the default is taken.");
  if (workers > kMostWorkers)
    applog::Warn("The setting " + std::string(kRelayWorkersSetting) + " is " +
                 std::to_string(workers) + "; the relay runs at most " +
                 std::to_string(kMostWorkers) + " workers.");
  // 0 and negative values take the default; more than 64 takes 64. For example, a setting of 100
  // gives 64 workers, with a warning.
  pool.workers =
      workers <= 0 ? DefaultRelayWorkers() : static_cast<size_t>(std::min(workers, kMostWorkers));
  const int perHost = PoolSetting(kRelayWorkersPerHostSetting);
  if (perHost < 0)
    applog::Warn("The setting " + std::string(kRelayWorkersPerHostSetting) + " is " +
                 std::to_string(perHost) +
                 ", not a number of workers; there is no limit per "
                 "mail server.");
  // A limit per mail server that is not below the pool size limits nothing, so it is stored as 0.
  // For example, with 8 workers a per-host setting of 8 gives 0, and a setting of 3 gives 3.
  pool.perHost =
      perHost > 0 && static_cast<size_t>(perHost) < pool.workers ? static_cast<size_t>(perHost) : 0;
  return pool;
}

RelayWorkers::RelayWorkers(Hooks hooks) : fHooks(std::move(hooks)) {}

RelayWorkers::~RelayWorkers() {
  // Sends each child one SIGTERM, then waits for every child in turn, so the relay does not end
  // before its children and leaves no zombies behind.
  AskToStop();
  for (auto& [pid, child] : fChildren) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (child.report >= 0)
      ::close(child.report);
  }
}

bool RelayWorkers::Start(const std::string& rule) {
  int pipe[2];
  // O_CLOEXEC keeps a program that a child might execute from holding the pipe.
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    applog::Error("Relay: no worker for rule " + rule + ": " + std::strerror(errno));
    return false;
  }
  if (fHooks.beforeFork)
    fHooks.beforeFork();
  // Empties every stdio buffer before the fork; otherwise the child would inherit the unwritten
  // bytes and write them a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    // RunInChild never returns: the child ends with _exit there.
    RunInChild(rule, pipe[1]);
  }
  // errno is saved before the close below can overwrite it, so the fork's error is the one logged.
  const int forkError = errno;
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    applog::Error("Relay: no worker for rule " + rule + ": " + std::strerror(forkError));
    return false;
  }
  // Both sides set the group, so a stop sent right after the start finds it.
  ::setpgid(pid, pid);
  // The relay has already closed its write end, so no later child inherits it; this pipe reaches
  // end of file as soon as this child ends.
  fChildren[pid] = Child{rule, pipe[0], {}, false};
  return true;
}

void RelayWorkers::RunInChild(const std::string& rule, int reportPipe) {
  ::setpgid(0, 0);
  // The parent is noted before PR_SET_PDEATHSIG is set; the getppid check below then catches a
  // relay that died before that call took effect.
  const pid_t relay = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction stop {};
  stop.sa_handler = OnStopInChild;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  ::signal(SIGHUP, SIG_IGN);
  // The relay died between the fork and here: nobody would read the report.
  if (::getppid() != relay)
    ::_exit(EX_TEMPFAIL);
  if (fHooks.inChild)
    fHooks.inChild();
  // The child also inherited the read ends of its siblings' pipes; it closes them so that it holds
  // none of them.
  for (auto& [pid, sibling] : fChildren)
    ::close(sibling.report);
  int code = 0;
  try {
    // The report is written in a loop, because a pipe may take fewer bytes per write than asked
    // for; EINTR from a stop signal just retries.
    const std::string text = RelayRunReportText(fHooks.run(rule));
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(reportPipe, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      written += static_cast<size_t>(n);
    }
  } catch (const std::exception& error) {
    applog::Error("Relay: the run of rule " + rule + " ended with an error", error);
    // A run that throws writes no report and exits with EX_SOFTWARE; the relay then finds no
    // report and treats the run as failed.
    code = EX_SOFTWARE;
  }
  // _exit runs no flushing, so every buffer is emptied here first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No destructors, no exit handlers: what the relay holds (its settings
  // store, its log's end lines) is the relay's to end.
  ::_exit(code);
}

void RelayWorkers::AskToStop() {
  for (auto& [pid, child] : fChildren) {
    // A child is signalled only once; later calls in the same stop just mark it.
    if (!child.askedToStop)
      ::kill(pid, SIGTERM);
    child.askedToStop = true;
  }
}

RelayRunEnd RelayWorkers::WaitForOne(const std::function<bool()>& stopRequested) {
  while (!fChildren.empty()) {
    // The stop request is checked before each poll, so a stop reaches the children within one poll
    // interval.
    if (stopRequested && stopRequested())
      AskToStop();
    std::vector<pollfd> watched;
    std::vector<pid_t> pids;
    for (const auto& [pid, child] : fChildren) {
      watched.push_back({child.report, POLLIN, 0});
      pids.push_back(pid);
    }
    // Called on each turn of the loop, including time-outs, so a long run does not stop the
    // relay's keep-alive.
    KeepAlive();
    const int ready = ::poll(watched.data(), watched.size(), kPollMilliseconds);
    if (ready <= 0)
      continue;  // a time-out, or a signal (a stop request) came
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0)
        continue;
      // Looked up by pid, because Reap below erases from the map and would invalidate a saved
      // reference.
      Child& child = fChildren[pids[i]];
      char buffer[4096];
      const ssize_t n = ::read(child.report, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      // The check is made before the append, so the kept text may exceed the limit by up to one
      // buffer of 4096 bytes.
      if (n > 0 && child.text.size() < kLongestReport) {
        child.text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n > 0)
        continue;  // read on to the end, keeping nothing more
      // End of file, or a read error other than EINTR or EAGAIN: the child is done, and its end is
      // returned at once, one child per call.
      return Reap(pids[i]);
    }
  }
  // Reached only when it is called with no child running.
  throw std::logic_error("the relay waited for a run with none in hand");
}

RelayRunEnd RelayWorkers::Reap(pid_t pid) {
  // The child's entry is moved out and erased before waitpid, so the map holds only children still
  // running.
  Child child = std::move(fChildren[pid]);
  fChildren.erase(pid);
  ::close(child.report);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RelayRunEnd end;
  end.rule = child.rule;
  std::optional<RelayRunReport> report = ParseRelayRunReport(child.text);
  // No whole report: the exit status says how the child ended, and a failed result is made up so
  // the afterRun hook still learns of the run.
  if (!report) {
    const std::string how = WIFSIGNALED(status)
                                ? "was ended by signal " + std::to_string(WTERMSIG(status))
                                : "ended with exit code " + std::to_string(WEXITSTATUS(status));
    applog::Error("Relay: the worker of rule " + child.rule + " " + how +
                  " without a report of its run; the rule's moment stays due.");
    report.emplace();
    report->exitCode = EX_SOFTWARE;
    // A read result of -1 marks the made-up report.
    report->result.lastReadResult = -1;
    report->result.causes.push_back("the worker " + how);
    end.ended = false;
  }
  if (fHooks.afterRun)
    fHooks.afterRun(child.rule, *report);
  end.result = std::move(report->result);
  return end;
}

}  // namespace brevora

/*
 * Starts a program with fork and execve, in a process group of its own, with standard input on
 * /dev/null and its output going to the parent's own streams, a file or a pipe. A close-on-exec
 * pipe tells the constructor whether execve worked: the child writes errno into it only on
 * failure, and a successful exec closes it, so the read sees end of file. ReadLine collects pipe
 * output in fPending and hands out whole lines. Wait and Stop poll Reaped every step, send the
 * stop signal once and SIGKILL after the grace; the destructor calls Stop.
 */
#include "app/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

// The parent's environment, copied by ChildEnvironment before the fork.
extern char** environ;

namespace brevora {

namespace {

// The step of ReadLine's polls and of the sleeps in Wait and Stop; it bounds how late a deadline
// or a stop request is noticed.
constexpr auto kPollStep = std::chrono::milliseconds(20);

// The parent's environment with the options' entries set, replaced or removed.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    // The name runs up to the first '='. Every name listed in the options drops the parent's
    // entry, even with an empty value, which is how an empty value removes a variable.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [changed, value] : options.environment)
      replaced = replaced || changed == name;
    if (!replaced)
      entries.push_back(text);
  }
  // Example: {("LANG","C"), ("HOME","")} drops both from the parent's entries and adds only
  // "LANG=C".
  for (const auto& [name, value] : options.environment) {
    if (!value.empty())
      entries.push_back(name + "=" + value);
  }
  return entries;
}

// The pointers point into the strings' own buffers, so words must stay alive and unchanged until
// execve; the final nullptr ends the array as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void BecomeProgram(const char* program, char* const* argv, char* const* envp,
                                const char* outputFile, int outputPipe, bool endWithParent,
                                pid_t parent, int errorPipe) {
  // The child joins its own group too, so the group exists whichever side of the fork runs first.
  setpgid(0, 0);
  if (endWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl would never send the death signal, so the parent's pid is
    // compared and the child gives up with 127.
    if (getppid() != parent)
      _exit(127);
  }
  // The parent's stop handlers are not the child's business.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  // A blocked-signal mask survives fork and exec; clearing it lets the stop signal reach the
  // program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int input = open("/dev/null", O_RDONLY);
  if (input >= 0)
    dup2(input, 0);
  if (outputFile) {
    const int output = open(outputFile, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (output >= 0) {
      dup2(output, 1);
      dup2(output, 2);
    }
  }
  // Applied after the file: with both set, standard output goes to the pipe and standard error
  // stays in the file.
  if (outputPipe >= 0)
    dup2(outputPipe, 1);
  // Reached only when execve fails; the errno is sent to the parent and the child ends with 127.
  execve(program, argv, envp);
  const int error = errno;
  [[maybe_unused]] const ssize_t written = write(errorPipe, &error, sizeof error);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) : fStopSignal(options.stopSignal) {
  // The program path is also the child's argv[0].
  std::vector<std::string> words = {options.program};
  words.insert(words.end(), options.args.begin(), options.args.end());
  // Everything the child needs is built before the fork, so the child only makes calls that are
  // safe between fork and exec.
  std::vector<std::string> environment = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(environment);

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(errno));
  // Both ends stay -1 without readOutput, so the child skips the dup2 and the parent skips the
  // closes.
  int outputPipe[2] = {-1, -1};
  if (options.readOutput && pipe2(outputPipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(errorPipe[0]);
    close(errorPipe[1]);
    throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(error));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    BecomeProgram(options.program.c_str(), argv.data(), envp.data(),
                  options.outputFile.empty() ? nullptr : options.outputFile.c_str(), outputPipe[1],
                  options.endWithParent, parent, errorPipe[1]);
  }
  // errno is saved before the closes below can change it.
  const int forkError = errno;
  // The parent closes its copies of the write ends; otherwise the reads below would never see end
  // of file.
  close(errorPipe[1]);
  if (outputPipe[1] >= 0)
    close(outputPipe[1]);
  if (pid < 0) {
    close(errorPipe[0]);
    if (outputPipe[0] >= 0)
      close(outputPipe[0]);
    throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(forkError));
  }
  // Both sides set the group, so a signal sent right after the start finds it.
  setpgid(pid, pid);
  fPid = pid;
  fOutput = outputPipe[0];
  // The read blocks until the exec succeeds (end of file, got 0) or fails (a whole int with the
  // child's errno); an interrupted read is retried.
  int execError = 0;
  ssize_t got = -1;
  do {
    got = read(errorPipe[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    // The failed child is reaped so no zombie is left, and fPid is cleared so the destructor's
    // Stop does nothing.
    int status = 0;
    while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    fPid = -1;
    if (fOutput >= 0)
      close(fOutput);
    fOutput = -1;
    throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(execError));
  }
}

ChildProcess::~ChildProcess() {
  Stop(std::chrono::seconds(2));
  if (fOutput >= 0)
    close(fOutput);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fOutput >= 0) {
    // Lines already buffered are handed out before anything more is read.
    const size_t end = fPending.find('\n');
    if (end != std::string::npos) {
      std::string line = fPending.substr(0, end);
      fPending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    pollfd watched{fOutput, POLLIN, 0};
    // Each poll waits at most one step or the time left. Example: a 50 ms timeout polls for 20, 20
    // and 10 ms, then returns nothing. A poll timeout or error loops back to the deadline check.
    const int ready = poll(&watched, 1, static_cast<int>(std::min(left, kPollStep).count()));
    if (ready <= 0)
      continue;
    char buffer[512];
    const ssize_t got = read(fOutput, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    // End of file or a read error ends the reading; text still in fPending without a line end is
    // not returned.
    if (got <= 0)
      return std::nullopt;
    fPending.append(buffer, static_cast<size_t>(got));
  }
  return std::nullopt;
}

bool ChildProcess::Reaped(int& status) {
  // fPid is -1 when the start failed or the child was already reaped.
  if (fPid <= 0)
    return true;
  const pid_t done = waitpid(fPid, &status, WNOHANG);
  // ECHILD means there is no such child left to wait for, which is counted as ended.
  if (done == fPid || (done < 0 && errno == ECHILD)) {
    fPid = -1;
    return true;
  }
  return false;
}

ChildResult ChildProcess::Wait(std::chrono::milliseconds timeout,
                               const std::function<bool()>& stopWanted,
                               std::chrono::milliseconds grace) {
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::chrono::steady_clock::time_point> killAt;
  int status = 0;
  while (!Reaped(status)) {
    const auto now = std::chrono::steady_clock::now();
    // killAt makes the stop signal go out only once; after that stopWanted is no longer called.
    // The deadline decides between TimedOut and Interrupted.
    if (!killAt && (stopWanted() || now > deadline)) {
      result.ending = now > deadline ? ChildEnding::TimedOut : ChildEnding::Interrupted;
      kill(fPid, fStopSignal);
      killAt = now + grace;
    }
    // Past the grace SIGKILL is sent again on every step until the child is reaped.
    if (killAt && now > *killAt)
      kill(fPid, SIGKILL);
    std::this_thread::sleep_for(kPollStep);
  }
  // A stopped wait keeps exitCode -1 and signal 0 whatever way the child actually ended.
  if (result.ending == ChildEnding::TimedOut || result.ending == ChildEnding::Interrupted)
    return result;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.ending = ChildEnding::Signalled;
    result.signal = WTERMSIG(status);
  }
  return result;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  int status = 0;
  // Nothing is sent to a child that has already ended.
  if (Reaped(status))
    return;
  kill(fPid, fStopSignal);
  const auto killAt = std::chrono::steady_clock::now() + grace;
  while (!Reaped(status)) {
    if (std::chrono::steady_clock::now() > killAt) {
      kill(fPid, SIGKILL);
      // After SIGKILL a blocking waitpid reaps the child.
      while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
      }
      fPid = -1;
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace brevora

#pragma once
// A program started as a child process of the command line, in a process
// group of its own: a Ctrl-C at the terminal reaches only the parent, which
// decides what its children get (and can still clean up after them). The
// child reads nothing (standard input is /dev/null); its output goes to the
// parent's own output, into a file, or (the first line) back to the parent.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevora {

struct ChildOptions {
  std::string program;  // a path; no search along PATH
  std::vector<std::string> args;
  // Set (or replaced) for the child only; an empty value removes the variable.
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard output and error go into this file; empty: the parent's own.
  std::string outputFile;
  // Standard output comes back through ReadLine; standard error stays the
  // parent's (or goes to outputFile).
  bool readOutput = false;
  // The child gets SIGTERM when the parent dies, however it dies.
  bool endWithParent = false;
  // What asks the child to stop before it is killed.
  int stopSignal = SIGTERM;
};

// How a wait ended.
enum class ChildEnding { Exited, Signalled, TimedOut, Interrupted };

struct ChildResult {
  ChildEnding ending = ChildEnding::Exited;
  int exitCode = -1;  // when Exited
  int signal = 0;     // when Signalled
};

class ChildProcess {
 public:
  // Starts the program; throws std::runtime_error naming it and the cause
  // (a missing file, no permission) when it cannot run.
  explicit ChildProcess(const ChildOptions& options);
  // A child still running is stopped (Stop with a short grace).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return fPid; }
  bool Running() const { return fPid > 0; }

  // The next line of the child's standard output (readOutput), without the
  // line end; nothing when the child closed it or timeout passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  // Waits for the end, at most timeout. Once stopWanted() answers true the
  // child is asked to stop (its stop signal, once); a child that is still there
  // after grace more is killed. A child that outlives timeout is stopped
  // the same way and the result says TimedOut.
  ChildResult Wait(std::chrono::milliseconds timeout, const std::function<bool()>& stopWanted,
                   std::chrono::milliseconds grace = std::chrono::seconds(10));

  // The stop signal, at most grace for the end, then SIGKILL; reaps the child.
  // Nothing happens for a child that already ended.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  // True once the child has ended (and was reaped); status filled then.
  bool Reaped(int& status);

  pid_t fPid = -1;
  int fStopSignal;
  int fOutput = -1;  // read end of the child's standard output (readOutput)
  std::string fPending;
};

}  // namespace brevora

#pragma once
// Runs a program of ours as a separate process, the way an operator would,
// and collects what it printed and its exit code.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brevora::test_support {

class TempFolder;

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The command-line program as built beside the tests.
std::string CliProgram();

// Runs program with args; environment entries ("NAME", "value") are added to
// (or replace) the test's own environment for that process only.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

// A program started in the background, so a test can signal it while it
// runs. Its output goes to files; Wait collects them. The destructor kills a
// program still running.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void Signal(int signal) const;
  // What the program has written to its error output so far.
  std::string CurrentErr() const;
  // Waits for the end (at most timeout, then kills it). exitCode is -1 when
  // a signal ended it; termSignal then names it.
  ProgramResult Wait(std::chrono::seconds timeout = std::chrono::seconds(60));
  int termSignal = 0;

 private:
  std::unique_ptr<TempFolder> fCapture;
  int fPid = -1;
};

}  // namespace brevora::test_support

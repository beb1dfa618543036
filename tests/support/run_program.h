#pragma once
// Runs a program of ours as a separate process, the way an operator would,
// and collects what it printed and its exit code.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace brevora::test_support {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The command-line program as built beside the tests.
std::string CliProgram();

// Runs program with args; environment entries ("NAME", "value") are added to
// (or replace) the test's own environment for that process only, a later entry
// over an earlier one. The program reads input on its standard input (nothing
// when it is empty).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvironmentList& environment = {}, const std::string& input = {});

// A program started in the background, so a test can signal it while it
// runs. Its output goes to files; Wait collects them. The destructor kills a
// program still running.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const EnvironmentList& environment = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void Signal(int signal) const;
  // What the program has written to its error output so far.
  std::string CurrentErr() const;
  // What the program has written to its standard output so far.
  std::string CurrentOut() const;
  // Waits for the end (at most timeout, then kills it). exitCode is -1 when
  // a signal ended it; termSignal then names it.
  ProgramResult Wait(std::chrono::seconds timeout = std::chrono::seconds(60));
  int termSignal = 0;

 private:
  std::unique_ptr<TempFolder> fCapture;
  int fPid = -1;
};

// Every place a program of ours writes to, below one temporary folder (home):
// the settings store (store), the common data folder (data), the user's
// configuration and state folders (home/config, home/state), and home as
// HOME. A fixture derives from it to run the programs there.
class ProgramSandbox {
 public:
  // Whether the store and data folders are made now, or left for the program
  // to make (for tests that see what a command creates).
  enum class Folders { Made, LeftToTheProgram };
  explicit ProgramSandbox(Folders folders = Folders::Made);

  // The environment that points the programs into the sandbox, with the
  // entries AddEnvironment gave.
  EnvironmentList Environment() const;
  void AddEnvironment(const std::string& name, const std::string& value);

  // Runs any program, or the command-line program, in the sandbox; extra
  // entries come on top of the sandbox's.
  ProgramResult RunInSandbox(const std::string& program, const std::vector<std::string>& args,
                             const EnvironmentList& extra = {},
                             const std::string& input = {}) const;
  ProgramResult Brevora(const std::vector<std::string>& args, const EnvironmentList& extra = {},
                        const std::string& input = {}) const;

  TempFolder home;
  Folder store{home.path() / "store"};
  Folder data{home.path() / "data"};

 private:
  EnvironmentList fExtra;
};

}  // namespace brevora::test_support

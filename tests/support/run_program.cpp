/*
 * Runs programs as child processes for tests, either to completion through the shell with
 * RunProgram or in the background with StartedProgram. Both capture standard output and error in
 * files of a temporary folder. Both pass environment entries through env ahead of the program, so
 * a later entry overrides an earlier one. ProgramSandbox builds the environment that points the
 * programs' store, data, config, state and home into one temporary folder, and runs commands with
 * it.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/read_file.h"

namespace brevora::test_support {

namespace {
// Single-quoted for the shell, quotes inside escaped.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
}  // namespace

std::string CliProgram() {
  return BREVORA_CLI_FILE;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvironmentList& environment, const std::string& input) {
  TempFolder capture;
  std::string command = "env";
  for (const auto& [name, value] : environment)
    command += " " + Quoted(name + "=" + value);
  command += " " + Quoted(program);
  for (const std::string& arg : args)
    command += " " + Quoted(arg);
  std::string inputFile = "/dev/null";
  // Empty input means /dev/null. Otherwise the input is written to a file, and the temporary
  // stream closes that file before the shell runs.
  if (!input.empty()) {
    inputFile = capture / "in";
    std::ofstream(inputFile, std::ios::binary) << input;
  }
  command +=
      " >" + Quoted(capture / "out") + " 2>" + Quoted(capture / "err") + " <" + Quoted(inputFile);

  ProgramResult result;
  const int status = std::system(command.c_str());
  // A program ended by a signal reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWholeFile(capture / "out");
  result.err = ReadWholeFile(capture / "err");
  return result;
}

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const EnvironmentList& environment)
    : fCapture(std::make_unique<TempFolder>()) {
  // No shell is involved here: env gets each entry and each argument as its own word, so nothing
  // needs quoting.
  std::vector<std::string> words = {"/usr/bin/env"};
  for (const auto& [name, value] : environment)
    words.push_back(name + "=" + value);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = *fCapture / "out";
  const std::string err = *fCapture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that reads it gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + program);
  fPid = pid;
}

StartedProgram::~StartedProgram() {
  if (fPid > 0) {
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
  }
}

std::string StartedProgram::CurrentErr() const {
  return ReadWholeFile(*fCapture / "err");
}

std::string StartedProgram::CurrentOut() const {
  return ReadWholeFile(*fCapture / "out");
}

void StartedProgram::Signal(int signal) const {
  if (fPid > 0)
    ::kill(fPid, signal);
}

ProgramResult StartedProgram::Wait(std::chrono::seconds timeout) {
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (fPid > 0) {
    const pid_t done = ::waitpid(fPid, &status, WNOHANG);
    if (done == fPid) {
      fPid = -1;
      break;
    }
    // On timeout the program is killed and reaped, so its status shows SIGKILL: exitCode is -1 and
    // termSignal is SIGKILL.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, &status, 0);
      fPid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // termSignal is a public field that Wait sets as a side effect; it is not part of the returned
  // result.
  termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadWholeFile(*fCapture / "out");
  result.err = ReadWholeFile(*fCapture / "err");
  return result;
}

ProgramSandbox::ProgramSandbox(Folders folders) {
  if (folders == Folders::Made) {
    // Only Made creates the folders; with LeftToTheProgram they stay absent until the program
    // makes them.
    std::filesystem::create_directory(store.path());
    std::filesystem::create_directory(data.path());
  }
}

EnvironmentList ProgramSandbox::Environment() const {
  EnvironmentList environment = {{"BREVORA_REGISTRY_DIR", store.str()},
                                 {"BREVORA_COMMON_DATA_DIR", data.str()},
                                 {"XDG_CONFIG_HOME", home / "config"},
                                 {"XDG_STATE_HOME", home / "state"},
                                 {"HOME", home.str()}};
  // The AddEnvironment entries come after the sandbox's own, and RunInSandbox appends its extra
  // entries after those, so an extra entry wins over both.
  environment.insert(environment.end(), fExtra.begin(), fExtra.end());
  return environment;
}

void ProgramSandbox::AddEnvironment(const std::string& name, const std::string& value) {
  fExtra.emplace_back(name, value);
}

ProgramResult ProgramSandbox::RunInSandbox(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const EnvironmentList& extra,
                                           const std::string& input) const {
  EnvironmentList environment = Environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  return RunProgram(program, args, environment, input);
}

ProgramResult ProgramSandbox::Brevora(const std::vector<std::string>& args,
                                      const EnvironmentList& extra,
                                      const std::string& input) const {
  // Brevora is RunInSandbox applied to the command-line program built beside the tests.
  return RunInSandbox(CliProgram(), args, extra, input);
}

}  // namespace brevora::test_support

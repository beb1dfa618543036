#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/sandbox.h"

namespace brevora::test_support {

namespace {
// Single-quoted for the shell, quotes inside escaped.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}
}  // namespace

std::string CliProgram() {
  return BREVORA_CLI_FILE;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  TempFolder capture;
  std::string command = "env";
  for (const auto& [name, value] : environment)
    command += " " + Quoted(name + "=" + value);
  command += " " + Quoted(program);
  for (const std::string& arg : args)
    command += " " + Quoted(arg);
  command += " >" + Quoted(capture / "out") + " 2>" + Quoted(capture / "err") + " </dev/null";

  ProgramResult result;
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWhole(capture / "out");
  result.err = ReadWhole(capture / "err");
  return result;
}

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& environment)
    : fCapture(std::make_unique<TempFolder>()) {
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
  return ReadWhole(*fCapture / "err");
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
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, &status, 0);
      fPid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadWhole(*fCapture / "out");
  result.err = ReadWhole(*fCapture / "err");
  return result;
}

}  // namespace brevora::test_support

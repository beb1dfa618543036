/*
 * Runs a helper server as a child process. Its standard output is a pipe that is read until the
 * first line, which must be the port number, and its standard error goes to a file. Stop ends the
 * child with SIGTERM and, after five seconds, with SIGKILL, then resets the pid so later calls and
 * the destructor do nothing. The move operations hand the pid over and clear it in the source.
 */
#include "support/port_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/read_file.h"

extern char** environ;

namespace brevora::test_support {

PortProcess::PortProcess(const std::vector<std::string>& arguments, const std::string& errorFile)
    : fErrorFile(errorFile) {
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 makes the write end the child's standard output, while the pipe's own descriptors close
  // on exec.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned =
      posix_spawn(&fPid, args.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read returns 0 once the child closes its output.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    fPid = -1;
    throw std::runtime_error("Cannot start " + args.front());
  }

  // The first line is the port.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{output[0], POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0)
      continue;
    char buffer[64];
    const ssize_t count = read(output[0], buffer, sizeof buffer);
    if (count <= 0)
      break;
    line.append(buffer, static_cast<size_t>(count));
  }
  close(output[0]);
  try {
    // stoi reads the leading number and stops at the newline, so the line "8025" with its newline
    // gives 8025; text without a number leaves the port 0.
    fPort = std::stoi(line);
  } catch (const std::exception&) {
    fPort = 0;
  }
  if (fPort <= 0) {
    // The destructor does not run after the constructor throws, so the child is stopped here.
    Stop();
    throw std::runtime_error(args.front() + " reported no port: " + ErrorOutput());
  }
}

PortProcess::~PortProcess() {
  Stop();
}

PortProcess::PortProcess(PortProcess&& other) noexcept
    : fPid(other.fPid), fPort(other.fPort), fErrorFile(std::move(other.fErrorFile)) {
  other.fPid = -1;
}

PortProcess& PortProcess::operator=(PortProcess&& other) noexcept {
  if (this != &other) {
    // The process this object already holds is ended before it takes over the other one.
    Stop();
    fPid = other.fPid;
    fPort = other.fPort;
    fErrorFile = std::move(other.fErrorFile);
    other.fPid = -1;
  }
  return *this;
}

void PortProcess::Stop() {
  if (fPid <= 0)
    return;
  kill(fPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(fPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(fPid, SIGKILL);
      waitpid(fPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fPid = -1;
}

std::string PortProcess::ErrorOutput() const {
  return ReadWholeFile(fErrorFile);
}

}  // namespace brevora::test_support

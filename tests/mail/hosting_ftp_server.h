/*
 * Starts the FTP server script in tests/servers/ as a child process under /usr/bin/python3 and
 * serves the home folder of a temporary folder, with the one user and password given. The
 * constructor creates that home, spawns the server and polls until the server writes its port into
 * ports.json. port(), root() and ridir() then give tests the address and the folders to shape. The
 * destructor stops the child: SIGTERM first, then SIGKILL if it is still running after about five
 * seconds.
 */
#pragma once
// The test FTP server program of tests/servers/ with an account of the test's own and a home
// of its own, started for the life of the object. The shared instance has one account that
// no hosting number can name ("ar" + number); a server of its own also lets a test shape the
// folders ("ridir" missing, "mail" a file) without disturbing other tests.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"
#include "support/test_servers.h"

// Passed to posix_spawn so that the server inherits the test's environment.
extern char** environ;

namespace brevora::mail_test {

class HostingFtpServer {
 public:
  HostingFtpServer(const std::string& user, const std::string& password) {
    namespace fs = std::filesystem;
    // Without this check, a missing script would only show up as the 15-second port timeout below,
    // because python3 itself would still start.
    const fs::path script = fs::path(BREVORA_TEST_SOURCE_DIR) / "servers" / "ftp_server.py";
    if (!fs::exists(script))
      throw std::runtime_error("FTP server program not found: " + script.string());
    // The server is given this folder as --root, so the folder must exist before it starts.
    fs::create_directories(root());
    // The server writes this file once it listens, and its appearance is the only readiness signal
    // the constructor waits for.
    const std::string portsFile = fFolder / "ports.json";
    std::vector<std::string> args = {"/usr/bin/python3",
                                     script.string(),
                                     "--root",
                                     root().string(),
                                     "--ports-file",
                                     portsFile,
                                     "--user",
                                     user,
                                     "--password",
                                     password,
                                     "--log",
                                     fFolder / "ftp.log",
                                     "--lifetime",
                                     "300"};
    // posix_spawn wants a null-terminated array of char*, and these pointers point into args,
    // which must outlive the spawn call.
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's standard output is discarded; its own log goes to ftp.log, which is shown
    // when the port never appears.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number rather than setting errno, so any nonzero value means
    // the child never started.
    const int failed = posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
      throw std::runtime_error("cannot start the FTP server");
    // Polls every 20 ms for up to 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(portsFile)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the FTP server did not report its port; log:\n" +
                                 ReadFile(fFolder / "ftp.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fPort = std::stoi(test_support::ParseFlatJson(ReadFile(portsFile)).at("ftp").text);
  }
  ~HostingFtpServer() {
    kill(fPid, SIGTERM);
    int status = 0;
    // Checks up to 250 times at 20 ms each, so the server gets about 5 s to exit on SIGTERM.
    for (int i = 0; i < 250 && waitpid(fPid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop already reaped the child, this waitpid returns -1 rather than 0, so SIGKILL goes
    // only to a server that is still running.
    if (waitpid(fPid, &status, WNOHANG) == 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, &status, 0);
    }
  }
  // A copy would send its signals to, and try to reap, the same child a second time.
  HostingFtpServer(const HostingFtpServer&) = delete;
  HostingFtpServer& operator=(const HostingFtpServer&) = delete;

  int port() const { return fPort; }
  std::filesystem::path root() const { return fFolder.path() / "home"; }
  std::filesystem::path ridir() const { return root() / "ridir"; }

 private:
  // Reads the file as raw bytes; a file that cannot be opened yields an empty string.
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  test_support::TempFolder fFolder;
  // Stays -1 until posix_spawn fills it in.
  pid_t fPid = -1;
  int fPort = 0;
};

}  // namespace brevora::mail_test

/*
 * Starts a private instance of the Python FTP test server as a child process for the lifetime of
 * the object, serving a home folder inside the object's temporary folder. The constructor spawns
 * the script, waits for it to write a ports file and takes the FTP port from that file. The
 * destructor ends the process. The server's log file sits in the same temporary folder.
 * AllowPlainFtp sets the machine setting that lets the program accept the server's plain FTP.
 */
#include "support/hosting_ftp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "support/read_file.h"
#include "support/test_servers.h"
#include "workflow/configuration_upload.h"

extern char** environ;

namespace brevora::test_support {

namespace fs = std::filesystem;

HostingFtpServer::HostingFtpServer(const std::string& user, const std::string& password) {
  const fs::path script = fs::path(BREVORA_TEST_SOURCE_DIR) / "servers" / "ftp_server.py";
  if (!fs::exists(script))
    throw std::runtime_error("FTP server program not found: " + script.string());
  // The home folder must exist before the server starts, because its path is passed as --root.
  fs::create_directories(root());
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
  // These pointers point into the strings of args, so args must stay unchanged until posix_spawn
  // has run.
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to /dev/null; standard error stays the test's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start the FTP server");
  // The appearance of the ports file is the sign of readiness; it is checked every 20 ms for up to
  // 15 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(portsFile)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the FTP server did not report its port; log:\n" +
                               ReadWholeFile(fFolder / "ftp.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fPort = std::stoi(ParseFlatJson(ReadWholeFile(portsFile)).at("ftp").text);
}

std::string HostingFtpServer::LogText() const {
  return ReadWholeFile(fFolder / "ftp.log");
}

void AllowPlainFtp() {
  TQSReg::String(kMainSettingsKey, kFtpTlsSettingName, kFtpTlsRequire, RegistryRoot::LocalMachine)
      .SetAsString(std::string(kFtpTlsAllowPlain));
}

HostingFtpServer::~HostingFtpServer() {
  kill(fPid, SIGTERM);
  int status = 0;
  // 250 checks at 20 ms give the server about 5 seconds to exit after SIGTERM, before SIGKILL and
  // a blocking reap.
  for (int i = 0; i < 250 && waitpid(fPid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(fPid, &status, WNOHANG) == 0) {
    kill(fPid, SIGKILL);
    waitpid(fPid, &status, 0);
  }
}

}  // namespace brevora::test_support

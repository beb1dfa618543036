#pragma once
// The test FTP server program of tests/servers/ with one account (by default the hosting
// account "ar4711") and a home
// of its own, started on 127.0.0.1 for the life of the object. The shared server instance has
// one account that no hosting number can name ("ar" + number); a server of its own also lets
// a test shape the folders ("ridir" missing, "mail" a file) without disturbing other tests.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace brevora::test_support {

inline const std::string kHostingNumber = "4711";
inline const std::string kHostingPassword = "hosting-secret";

class HostingFtpServer {
 public:
  // Throws std::runtime_error when the server does not report its port within 15 seconds.
  HostingFtpServer(const std::string& user = "ar" + kHostingNumber,
                   const std::string& password = kHostingPassword);
  ~HostingFtpServer();
  HostingFtpServer(const HostingFtpServer&) = delete;
  HostingFtpServer& operator=(const HostingFtpServer&) = delete;

  int port() const { return fPort; }
  std::filesystem::path root() const { return fFolder.path() / "home"; }
  std::filesystem::path ridir() const { return root() / "ridir"; }
  // What the server logged so far (every command it received).
  std::string LogText() const;

 private:
  TempFolder fFolder;
  pid_t fPid = -1;
  int fPort = 0;
};

// The test FTP server has no TLS: lets the program log in without it (the
// machine setting FTPTLS) in the settings store this process uses.
void AllowPlainFtp();

}  // namespace brevora::test_support

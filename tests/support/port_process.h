#pragma once
// A stand-in server as a real process for tests: started with its arguments,
// its standard error in a file, and the port it reports as the first line on
// standard output; stopped with SIGTERM, then SIGKILL after five seconds.

#include <sys/types.h>

#include <string>
#include <vector>

namespace brevora::test_support {

class PortProcess {
 public:
  PortProcess() = default;
  // Throws std::runtime_error (with the process's error output) when it does
  // not report a port within ten seconds.
  PortProcess(const std::vector<std::string>& arguments, const std::string& errorFile);
  ~PortProcess();
  PortProcess(PortProcess&& other) noexcept;
  PortProcess& operator=(PortProcess&& other) noexcept;
  PortProcess(const PortProcess&) = delete;
  PortProcess& operator=(const PortProcess&) = delete;

  int Port() const { return fPort; }
  // Ends the process. Safe to call twice.
  void Stop();
  std::string ErrorOutput() const;

 private:
  pid_t fPid = -1;
  int fPort = 0;
  std::string fErrorFile;
};

}  // namespace brevora::test_support

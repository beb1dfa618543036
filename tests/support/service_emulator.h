#pragma once
// The activation service emulator as a real process for tests and benchmarks:
// started on 127.0.0.1 on a free port in a temporary folder of its own, with
// an optional scenario file there, and stopped (SIGTERM, then SIGKILL after
// five seconds) when the object goes away. Its call log is read back as
// records.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/port_process.h"
#include "support/sandbox.h"

namespace brevora::test_support {

// One call the emulator received, as its call log line says.
struct EmulatorCall {
  std::string operation;
  std::string soapAction;
  std::string contentType;
  std::string target;
  std::string entryKey;
  std::string mode;
  std::string error;
  std::optional<bool> ticketValid;
  std::vector<std::pair<std::string, std::string>> elements;  // in the order received

  // The element's text; nothing when the element was not sent.
  std::optional<std::string> Element(std::string_view name) const;
  std::vector<std::string> ElementNames() const;
};

// The emulator beside the command-line program as built.
std::string DefaultEmulatorProgram();

class ServiceEmulator {
 public:
  // Throws std::runtime_error (with the emulator's error output) when it does
  // not report its port within ten seconds.
  // extraArguments go to the emulator as they are (--tls-cert ..., say).
  explicit ServiceEmulator(const std::string& scenario = "",
                           const std::string& program = DefaultEmulatorProgram(),
                           const std::vector<std::string>& extraArguments = {});
  ~ServiceEmulator();
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  int Port() const { return fProcess.Port(); }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/service") const;
  // Replaces the scenario file; the emulator reads it again for every call.
  void SetScenario(const std::string& text);
  // The calls logged so far.
  std::vector<EmulatorCall> Calls() const;
  // Ends the process; calls in progress fail. Safe to call twice.
  void Stop();
  // What the emulator wrote to its standard error.
  std::string ErrorOutput() const;

 private:
  TempFolder fFolder;
  PortProcess fProcess;
};

}  // namespace brevora::test_support

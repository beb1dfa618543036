#pragma once
// Warnings and errors of reading and writing the configuration files. They
// always go to the log; while a collector is alive on the calling thread they
// are kept for the caller as well, so the command line can show the operator
// what went wrong even when logging is switched off.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class ConfigProblemCollector {
 public:
  ConfigProblemCollector();
  ~ConfigProblemCollector();
  ConfigProblemCollector(const ConfigProblemCollector&) = delete;
  ConfigProblemCollector& operator=(const ConfigProblemCollector&) = delete;

  // Every problem reported since construction, as the log's text (without
  // the line's time and level).
  const std::vector<std::string>& Lines() const { return fLines; }

 private:
  friend void ReportConfigProblem(int level, std::string_view text);
  std::vector<std::string> fLines;
  ConfigProblemCollector* fOuter;
};

// Writes text at the level (kLevelWarn or kLevelError) and keeps it for the
// innermost collector of this thread.
void ReportConfigProblem(int level, std::string_view text);
void ConfigWarn(std::string_view text);
void ConfigError(std::string_view text);
// text + " Error: " + the failure's message, the log's error-with-cause form.
void ConfigError(std::string_view text, const std::exception& error);

}  // namespace brevora

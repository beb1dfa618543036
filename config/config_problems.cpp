/*
 * Every configuration problem goes to the log and also to the innermost collector alive on the
 * calling thread. Collectors form a per-thread stack through fOuter, and each one restores its
 * predecessor when it is destroyed.
 */
#include "config/config_problems.h"

#include "logging/app_log.h"
#include "logging/log.h"

namespace brevora {
namespace {

thread_local ConfigProblemCollector* tCollector = nullptr;

}  // namespace

// Pushes this collector onto the thread's stack, so nested collectors must end in the reverse
// order of their construction.
ConfigProblemCollector::ConfigProblemCollector() : fOuter(tCollector) {
  tCollector = this;
}

ConfigProblemCollector::~ConfigProblemCollector() {
  tCollector = fOuter;
}

void ReportConfigProblem(int level, std::string_view text) {
  applog::Log(level, text);
  if (tCollector)
    tCollector->fLines.emplace_back(text);
}

void ConfigWarn(std::string_view text) {
  ReportConfigProblem(kLevelWarn, text);
}

void ConfigError(std::string_view text) {
  ReportConfigProblem(kLevelError, text);
}

void ConfigError(std::string_view text, const std::exception& error) {
  ReportConfigProblem(kLevelError, std::string(text) + " Error: " + error.what());
}

}  // namespace brevora

/*
 * Reads the run limits from the machine's settings. Each one has a lower bound, and a stored value
 * under it falls back to the built-in default. Also computes the retry pause, which doubles with
 * each failed answer up to six hours.
 */
#include "workflow/run_limits.h"

#include <algorithm>
#include <exception>

#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "logging/app_log.h"

namespace brevora {

namespace {

constexpr int64_t kLongestPauseSeconds = 6 * 3600;

// A setting of at least minimum; below it, the default.
int BoundedSetting(std::string_view name, int fallback, int minimum = 1) {
  // A read that throws is logged and gives the default, so a run goes on with built-in limits.
  try {
    TQSReg setting = TQSReg::Integer(kMainSettingsKey, name, fallback, RegistryRoot::LocalMachine);
    const int value = setting.GetAsInteger();
    return value >= minimum ? value : fallback;
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting " + std::string(name), error);
    return fallback;
  }
}

}  // namespace

RunLimits RunLimits::FromSettings() {
  RunLimits limits;
  limits.answerMaxTries = BoundedSetting("AnswerMaxTries", limits.answerMaxTries);
  limits.answerMaxHours = BoundedSetting("AnswerMaxHours", limits.answerMaxHours);
  // The minimum here is 0 because a pause of 0 minutes is allowed. The other limits need at least
  // 1.
  limits.answerRetryMinutes = BoundedSetting("AnswerRetryMinutes", limits.answerRetryMinutes, 0);
  limits.runLockWaitSeconds = BoundedSetting("RunLockWaitSeconds", limits.runLockWaitSeconds);
  limits.maxMailSizeMB = BoundedSetting("MaxMailSizeMB", limits.maxMailSizeMB);
  limits.maxMimeParts = BoundedSetting("MaxMimeParts", limits.maxMimeParts);
  return limits;
}

std::chrono::seconds RunLimits::RetryPause(int tries) const {
  // int64_t keeps minutes × 60 and the doublings from overflowing an int.
  int64_t seconds = int64_t{answerRetryMinutes} * 60;
  // With 5 minutes, tries 1 gives 300 s and tries 3 gives 1200 s. Tries 8 doubles up to 38400 s,
  // which the min below caps to 21600 s.
  for (int i = 1; i < tries && seconds < kLongestPauseSeconds; ++i)
    seconds *= 2;
  return std::chrono::seconds(std::min(seconds, kLongestPauseSeconds));
}

}  // namespace brevora

/*
 * Holds the process log in one atomic pointer; each applog function loads it and, when one is
 * installed, forwards its text and level unchanged to that TLog.
 */
#include "logging/app_log.h"

#include <atomic>

#include "logging/log.h"

namespace brevora {

namespace {
std::atomic<TLog*> gAppLog{nullptr};
}

TLog* AppLog() {
  return gAppLog.load();
}
void InstallAppLog(TLog* log) {
  gAppLog.store(log);
}

namespace applog {
void Debug(std::string_view text) {
  // One load per call, so the test and the call use the same pointer even if another thread
  // installs a different log meanwhile.
  if (TLog* log = AppLog())
    log->Debug(text);
}
void Info(std::string_view text) {
  if (TLog* log = AppLog())
    log->Info(text);
}
void Warn(std::string_view text) {
  if (TLog* log = AppLog())
    log->Warn(text);
}
void Error(std::string_view text) {
  if (TLog* log = AppLog())
    log->Error(text);
}
void Error(std::string_view text, const std::exception& error) {
  if (TLog* log = AppLog())
    log->Error(text, error);
}
void Log(int level, std::string_view text) {
  if (TLog* log = AppLog())
    log->Log(level, text);
}
}  // namespace applog

}  // namespace brevora

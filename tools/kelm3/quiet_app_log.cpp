// The application log's call surface for code built outside the program (the
// kelm3 stand-in, the fuzz targets): no log is ever installed there, so every
// call does nothing.

#include "logging/app_log.h"

namespace brevora {

TLog* AppLog() {
  return nullptr;
}
void InstallAppLog(TLog*) {}

namespace applog {
void Debug(std::string_view) {}
void Info(std::string_view) {}
void Warn(std::string_view) {}
void Error(std::string_view) {}
void Error(std::string_view, const std::exception&) {}
void Log(int, std::string_view) {}
}  // namespace applog

}  // namespace brevora

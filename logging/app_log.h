#pragma once
// The one log of the process. Start-up installs it first and removes it last;
// code anywhere in the core writes through these functions, which do nothing
// while no log is installed (in tests that do not care about logging, say).

#include <exception>
#include <string_view>

namespace brevora {

class TLog;

// The installed log, or nullptr.
TLog* AppLog();
void InstallAppLog(TLog* log);

namespace applog {
void Debug(std::string_view text);
void Info(std::string_view text);
void Warn(std::string_view text);
void Error(std::string_view text);
// text + " Error: " + the failure's message.
void Error(std::string_view text, const std::exception& error);
void Log(int level, std::string_view text);
}  // namespace applog

}  // namespace brevora

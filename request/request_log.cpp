#include "request/request_log.h"

#include <utility>

#include "logging/app_log.h"

namespace brevora {

namespace {

// A plain pointer: a thread-local object with a destructor would keep the
// library that holds this code (the kelm3 stand-in) from being unloaded.
thread_local const RequestLogListener* tListener = nullptr;

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto code = static_cast<unsigned char>(c);
    if ((code < 32 && c != '\t') || code == 127)
      c = '?';
  }
  return line;
}

void Tell(RequestLogLevel level, const std::string& line) {
  if (!tListener || !*tListener)
    return;
  // A listener that fails must not break the reading of a request.
  try {
    (*tListener)(level, line);
  } catch (...) {
  }
}

}  // namespace

ScopedRequestLogListener::ScopedRequestLogListener(RequestLogListener listener)
    : fListener(std::move(listener)), fPrevious(std::exchange(tListener, &fListener)) {}

ScopedRequestLogListener::~ScopedRequestLogListener() {
  tListener = fPrevious;
}

std::string_view RequestLogLevelName(RequestLogLevel level) {
  switch (level) {
    case RequestLogLevel::Debug:
      return "Debug";
    case RequestLogLevel::Warn:
      return "Warn";
    case RequestLogLevel::Error:
      return "Error";
  }
  return "Error";
}

namespace requestlog {

void Debug(std::string_view text) {
  const std::string line = OneLine(text);
  applog::Debug(line);
  Tell(RequestLogLevel::Debug, line);
}

void Warn(std::string_view text) {
  const std::string line = OneLine(text);
  applog::Warn(line);
  Tell(RequestLogLevel::Warn, line);
}

void Error(std::string_view text) {
  const std::string line = OneLine(text);
  applog::Error(line);
  Tell(RequestLogLevel::Error, line);
}

void Error(std::string_view text, const std::exception& error) {
  const std::string line = OneLine(std::string(text) + " Error: " + error.what());
  applog::Error(line);
  Tell(RequestLogLevel::Error, line);
}

}  // namespace requestlog

}  // namespace brevora

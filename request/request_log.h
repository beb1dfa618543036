#pragma once
// The log lines of request reading: parsing, ciphers, key material and the
// legacy decoding library. Each line goes to the application log; a listener
// attached on the same thread receives it as well, so the "parse" command can
// show an operator exactly what the log gets.
//
// Lines are kept to one line: characters below 32 (tab excepted) and DEL
// become "?", so text taken from a mail cannot start lines of its own.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace brevora {

enum class RequestLogLevel { Debug, Warn, Error };

using RequestLogListener = std::function<void(RequestLogLevel level, const std::string& text)>;

// Attaches a listener to the calling thread for the object's lifetime; the
// listener attached before it comes back afterwards.
class ScopedRequestLogListener {
 public:
  explicit ScopedRequestLogListener(RequestLogListener listener);
  ~ScopedRequestLogListener();
  ScopedRequestLogListener(const ScopedRequestLogListener&) = delete;
  ScopedRequestLogListener& operator=(const ScopedRequestLogListener&) = delete;

 private:
  RequestLogListener fListener;
  const RequestLogListener* fPrevious;
};

// "Debug", "Warn" or "Error".
std::string_view RequestLogLevelName(RequestLogLevel level);

namespace requestlog {
void Debug(std::string_view text);
void Warn(std::string_view text);
void Error(std::string_view text);
// text + " Error: " + the failure's message, as the log writes it.
void Error(std::string_view text, const std::exception& error);
}  // namespace requestlog

}  // namespace brevora

#pragma once
// The captured log of the mail tests: the shared one (a real log with a
// settings store of its own, so a test can set "Timeout" and "TLSCAFile"
// without touching anything else) plus the lookups these tests use.

#include <algorithm>
#include <string>
#include <vector>

#include "support/captured_log.h"

namespace brevora::mail_test {

class CapturedLog : public test_support::CapturedLog {
 public:
  bool HasDebug(const std::string& text) const { return Contains(Debugs(), text); }
  bool HasWarning(const std::string& text) const { return Contains(Warnings(), text); }
  // An error line that starts with start and holds part somewhere.
  bool HasError(const std::string& start, const std::string& part = "") const {
    const std::vector<std::string> errors = Errors();
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
      return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
    });
  }
  // Whether any line holds the text.
  bool Mentions(const std::string& text) const { return Count(text) > 0; }

 private:
  static bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

}  // namespace brevora::mail_test

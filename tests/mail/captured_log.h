#pragma once
// A real log, installed for the life of the object, that keeps every line
// written; with a settings store of its own (so the test can set "Timeout"
// and "TLSCAFile" without touching anything else).

#include <algorithm>
#include <string>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora::mail_test {

class CapturedLog {
 public:
  CapturedLog() {
    fLog.SetLogPath(fFolder.str());
    fLog.SetLoggingEnabled(true);
    fLog.StartMemoViewer([this](const std::string& line) { fLines.push_back(line); });
    InstallAppLog(&fLog);
  }
  ~CapturedLog() {
    InstallAppLog(nullptr);
    fLog.StopMemoViewer();
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // The texts of the lines of one level: "Debug", ">>>WARN", "*****Error".
  std::vector<std::string> Texts(const std::string& tag) const {
    const std::string header = " [" + tag + "] ";
    std::vector<std::string> texts;
    for (const std::string& line : fLines) {
      const auto at = line.find(header);
      if (at != std::string::npos)
        texts.push_back(line.substr(at + header.size()));
    }
    return texts;
  }
  std::vector<std::string> Debugs() const { return Texts("Debug"); }
  std::vector<std::string> Warnings() const { return Texts(">>>WARN"); }
  std::vector<std::string> Errors() const { return Texts("*****Error"); }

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
  bool Mentions(const std::string& text) const {
    return std::any_of(fLines.begin(), fLines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  std::string All() const {
    std::string all;
    for (const std::string& line : fLines)
      all += line + "\n";
    return all;
  }
  void Clear() { fLines.clear(); }

 private:
  static bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  test_support::RegistrySandbox fSandbox;
  test_support::TempFolder fFolder;
  TLog fLog{RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora test", ""};
  std::vector<std::string> fLines;
};

}  // namespace brevora::mail_test

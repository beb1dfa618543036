#pragma once
// A real log installed as the process's log for the life of the object, in a
// sandboxed settings store and a temporary folder, keeping every line written
// so tests can check the exact texts.

#include <string>
#include <vector>

#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora::test_support {

class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // The texts of the lines of one level, by the tag of their header:
  // "Debug", ">>>WARN", "*****Error" (lines "... [tag] text").
  std::vector<std::string> Texts(const std::string& tag) const;
  std::vector<std::string> Debugs() const { return Texts("Debug"); }
  std::vector<std::string> Warnings() const { return Texts(">>>WARN"); }
  std::vector<std::string> Errors() const { return Texts("*****Error"); }
  // How many lines contain the text.
  int Count(const std::string& text) const;
  // Every line, each followed by a line break (for failure messages).
  std::string All() const;
  const std::vector<std::string>& Lines() const { return fLines; }
  void Clear() { fLines.clear(); }
  TLog& log() { return fLog; }

 private:
  RegistrySandbox fSandbox;
  TempFolder fFolder;
  TLog fLog{RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora test", ""};
  std::vector<std::string> fLines;
};

}  // namespace brevora::test_support

#pragma once
// What the tests of rules, rule files, manager files and the start-up search
// share: a real log whose lines are kept, and small file helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora::rules_test {

// Installs a real log for the life of the object and keeps every line written.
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

  // How many lines contain the text.
  int Count(const std::string& text) const {
    return static_cast<int>(std::count_if(fLines.begin(), fLines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : fLines)
      all += line + "\n";
    return all;
  }
  void Clear() { fLines.clear(); }

 private:
  test_support::RegistrySandbox fSandbox;
  test_support::TempFolder fFolder;
  TLog fLog{RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora test", ""};
  std::vector<std::string> fLines;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A rule file with the given content inside its "Instances" element.
inline std::string RuleFileText(const std::string& instances) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Brevora>\n  <Instances>\n" + instances +
         "  </Instances>\n</Brevora>\n";
}

// An "Instance" element with a name and, optionally, more children.
inline std::string InstanceText(const std::string& name, const std::string& children = "") {
  return "    <Instance name=\"" + name + "\">" + children + "</Instance>\n";
}

// Files in a folder, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brevora::rules_test

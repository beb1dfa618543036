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

#include "config/instance_mgr.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "support/captured_log.h"
#include "support/sandbox.h"

namespace brevora::rules_test {

using CapturedLog = test_support::CapturedLog;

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

// A manager with that ID, name and rule file, added to mgrs.
inline TInstanceMgr& AddManager(TInstanceMgrs& mgrs, int32_t id, const std::string& name,
                                const std::string& file) {
  TInstanceMgr& mgr = mgrs.Add();
  mgr.iID = id;
  mgr.sName = name;
  mgr.sConfigfile = file;
  return mgr;
}

}  // namespace brevora::rules_test

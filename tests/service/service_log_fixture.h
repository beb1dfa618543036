#pragma once
// A real log for the service tests: a sandboxed settings store, a log in a
// temporary folder, installed as the process's log, its lines mirrored into
// memory (from every thread) for the assertions.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora::test_support {

class ServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<TLog>(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log",
                                 "Brevora service test", "");
    log->SetLogPath(logs.str());
    log->SetLoggingEnabled(true);
    log->StartMemoViewer([this](const std::string& line) {
      std::lock_guard lock(capturedLock);
      captured.push_back(line);
    });
    InstallAppLog(log.get());
  }

  void TearDown() override {
    InstallAppLog(nullptr);
    log->StopMemoViewer();
    log.reset();
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(capturedLock);
    return captured;
  }

  // The lines that contain the text.
  std::vector<std::string> LinesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos)
        found.push_back(line);
    return found;
  }

  bool HasLine(const std::string& text) { return !LinesWith(text).empty(); }

  void ClearLines() {
    std::lock_guard lock(capturedLock);
    captured.clear();
  }

  // For failure messages.
  std::string AllLines() {
    std::string all;
    for (const std::string& line : Lines())
      all += line + "\n";
    return all;
  }

  RegistrySandbox sandbox;
  TempFolder logs;
  std::unique_ptr<TLog> log;

 private:
  std::mutex capturedLock;
  std::vector<std::string> captured;
};

}  // namespace brevora::test_support

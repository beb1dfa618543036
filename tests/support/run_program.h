#pragma once
// Runs a program of ours as a separate process, the way an operator would,
// and collects what it printed and its exit code.

#include <string>
#include <utility>
#include <vector>

namespace brevora::test_support {

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The command-line program as built beside the tests.
std::string CliProgram();

// Runs program with args; environment entries ("NAME", "value") are added to
// (or replace) the test's own environment for that process only.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace brevora::test_support

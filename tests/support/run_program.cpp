#include "support/run_program.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/sandbox.h"

namespace brevora::test_support {

namespace {
// Single-quoted for the shell, quotes inside escaped.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}
}  // namespace

std::string CliProgram() {
  return BREVORA_CLI_FILE;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  TempFolder capture;
  std::string command = "env";
  for (const auto& [name, value] : environment)
    command += " " + Quoted(name + "=" + value);
  command += " " + Quoted(program);
  for (const std::string& arg : args)
    command += " " + Quoted(arg);
  command += " >" + Quoted(capture / "out") + " 2>" + Quoted(capture / "err") + " </dev/null";

  ProgramResult result;
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWhole(capture / "out");
  result.err = ReadWhole(capture / "err");
  return result;
}

}  // namespace brevora::test_support

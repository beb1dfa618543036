#pragma once
// The command line's one grammar: which commands exist, which options and
// arguments each takes, "help", "--help" and "--version". It is read before
// any process-wide object starts, so asking for help or the version touches
// no file (no settings store, no log, no configuration folder).
//
// A command that parsed is handed on as its words in one plain form
// ("--opt value", never "--opt=value"), so each command reads its arguments
// the same way whichever form the operator typed.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

struct CommandLine {
  // The command to run ("settings", "rules", ...); empty when the line is
  // answered already (help, version, a usage error): then exitCode is final.
  std::string command;
  std::vector<std::string> words;
  int exitCode = 0;
  // The rule or manager file named with -c/--rule-file or --manager-file
  // (the commands that read rules take them; "rules" reads its own words).
  std::optional<std::string> ruleFile;
  std::optional<std::string> managerFile;
  // Whether the command as given only shows things: it then creates no
  // file and no folder (no settings database, no configuration folder).
  bool readOnly = false;
};

// Reads the arguments after the program name. Help and version texts go to
// out, usage errors (naming the bad argument) to err with exit code 64.
CommandLine ReadCommandLine(const std::vector<std::string>& args, std::ostream& out,
                            std::ostream& err);

// The program's overview: every command and the exit codes.
std::string_view ProgramUsage();

}  // namespace brevora

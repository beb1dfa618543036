#pragma once
// "brevora rules": the workflow rules that start-up loads, found the same way
// the window finds them, and the dump of one rule (never its passwords).
//
//   brevora rules [--manager-file FILE | --rule-file FILE]
//   brevora rules show NAME [--manager-file FILE | --rule-file FILE]

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "rules". Returns the process exit code: 0, 66 when
// a named file or rule does not exist, 64 for a usage error.
int RunRulesCommand(const std::vector<std::string_view>& args, std::ostream& out,
                    std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view RulesCommandUsage();

}  // namespace brevora

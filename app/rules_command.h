#pragma once
// "brevora rules": the workflow rules that start-up loads, found the same way
// the window finds them, the dump of one rule (never its passwords), and
// editing a rule's fields and response texts through the window's form.
//
//   brevora rules [--manager-file FILE | --rule-file FILE]
//   brevora rules show NAME [--manager-file FILE | --rule-file FILE]
//   brevora rules get NAME FIELD
//   brevora rules set NAME FIELD=VALUE...
//   brevora rules texts NAME LANGUAGE [--set KIND --subject TEXT --body-file FILE]
//   brevora rules init

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "rules". Returns the process exit code: 0, 66 when
// a named file, rule or language does not exist, 65 for a refused field or
// value, 73 when a rule file could not be saved, 78 when one does not parse,
// 64 for a usage error.
int RunRulesCommand(const std::vector<std::string_view>& args, std::ostream& out,
                    std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view RulesCommandUsage();

}  // namespace brevora

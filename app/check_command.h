#pragma once
// "brevora check [NAME]": the configuration check of a rule, as the window's
// "Save and Check Workflow" shows it (without saving: the command changes
// nothing). The findings are printed one a line: errors start with "**** ",
// warnings with "# # # ", information lines have no prefix.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "check". Returns the exit code (sysexits): 0 when
// no finding is an error, 78 when one is, 66 when the rule does not exist,
// 64 for a usage error.
int RunCheckCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view CheckCommandUsage();

}  // namespace brevora

#pragma once
// How the commands that work on one rule (check, send-test, upload) pick it:
// the rule named on the command line by its selector name, or the active rule
// when no name is given (start-up makes "Standard" active).

#include <iosfwd>
#include <string_view>

namespace brevora {

class ProcessObjects;
class TInstance;

// The rule for command; nullptr, with a logged error and a line on err,
// when there is no such rule. An empty name chooses the active rule.
TInstance* ChooseRule(ProcessObjects& process, std::string_view name, std::string_view command,
                      std::ostream& err);

}  // namespace brevora

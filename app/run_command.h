#pragma once
// "brevora run RULE": runs the workflow once for one rule, as the window's
// "Run now..." does, without saving anything first. The progress lines are
// printed as they come, warnings and errors of the log go to the error
// output, and at the end the three lamps and the rule's counts are shown.
//
//   brevora run NAME        NAME is the selector name ("brevora rules" lists them)

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "run". Returns the process exit code: 0 when the
// run emptied the mailbox and every response and forward went out, 1 when
// the rule does not exist, reading the mailbox failed, a mail could not be
// answered or forwarded, or an error ended the run; 2 for a usage error.
int RunRunCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                  std::ostream& out, std::ostream& err);

}  // namespace brevora

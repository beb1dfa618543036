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
struct WorkflowRunResult;

// The exit code of a finished run (see RunRunCommand).
int RunExitCode(const WorkflowRunResult& result);

// The worse of two exit codes, for a command that ran several rules: an
// internal error, then output that cannot be written, a configuration
// error, a server that could not be reached, a quarantined mail, a missing
// rule, answers that wait; 0 last.
int WorseExitCode(int a, int b);

// args are the words after "run". Returns the process exit code (sysexits):
//   0  the mailbox was emptied and every answer went out, or the run stopped
//      on request after the mail in hand
//   64 wrong usage; 66 no rule of that name; 70 an error ended the run
//   69 the mailbox, the activation service or the SMTP server could not be
//      reached (or the mailbox gave a mail twice)
//   73 the rule's spool cannot be written
//   75 another run of the rule holds its lock, or answers wait in the spool
//      for a later try
//   65 a mail went to the quarantine (refused for good, or unreadable)
int RunRunCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                  std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view RunCommandUsage();

}  // namespace brevora

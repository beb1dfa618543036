#pragma once
// "brevora demo": shows the whole relay at work on this machine without any
// account. It starts the local mail servers (IMAP/POP3, SMTP, FTP) and the
// activation service emulator in a temporary folder, writes a rule "Demo"
// for them into a settings store and rule file of that folder (never the
// operator's), sends a test request as "send-test" does, moves it into the
// demo mailbox, runs the rule and prints the answer mail. Everything is
// stopped at the end, after a failure and on Ctrl-C, and the folder removed
// unless --keep. The steps run as child "brevora" processes pointed at the
// folder, so the operator's settings are never opened.
//
//   brevora demo [--keep]

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "demo". Returns the exit code: 0 when the answer
// mail arrived; 69 when a package is missing or a server or the emulator
// cannot start; 78 when a rule or manager file beside the program would take
// the demo's place; the exit code of "send-test" or "run" when that step
// failed; 128 + the signal when stopped by one; 64 for a usage error.
int RunDemoCommand(const std::vector<std::string_view>& args, std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view DemoCommandUsage();

}  // namespace brevora

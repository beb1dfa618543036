#pragma once
// "brevora doctor [NAME]": the connection doctor for a rule (default: the
// active rule). It tries the rule's mailbox, SMTP server, activation service
// and hosting server step by step and prints one line per step:
//
//   mailbox  login    fail     login refused (...): check IncEMailAccount/IncEMailPassword
//
// --json prints the same lines as one JSON document instead.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "doctor". Returns the exit code (sysexits): 0 when
// every step went well, 78 when a setting cannot work as it is (no server
// name, no port, an unreadable CA file), else 69 when a server could not be
// reached or failed a step; 66 when the rule does not exist, 64 for a usage
// error.
int RunDoctorCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                     std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view DoctorCommandUsage();

}  // namespace brevora

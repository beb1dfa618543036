#pragma once
// "brevora send-test [NAME]": composes a test activation request mail and
// sends it over the rule's SMTP server to the rule's EMailAddressForActivation,
// as the window's "Send a test E-Mail" does. Where the window takes the
// controls of its pages, the command takes the stored rule: the Testmail...
// fields, the SMTP fields and the address; the customer data come from the
// test settings, the language number from the translator.
//
//   brevora send-test [NAME] [--old] [--level basic|medium|full]

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "send-test". Returns the exit code: 0 when the
// SMTP server took the mail, 66 when the rule does not exist, 78 when it has
// no address for activation, 69 when the mail could not be composed or sent,
// 64 for a usage error.
int RunSendTestCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                       std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view SendTestCommandUsage();

}  // namespace brevora

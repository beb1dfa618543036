#pragma once
// "brevora compose-request": writes a complete test activation request mail,
// as the configurator's "Send a test E-Mail" composes it, to the output, so a
// request can be produced without the window (and fed to "brevora parse").

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "compose-request". Returns 0 when the mail was
// written, 65 when its block could not be written, 64 for a usage error.
int RunComposeRequestCommand(const std::vector<std::string_view>& args, std::istream& in,
                             std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view ComposeRequestCommandUsage();

}  // namespace brevora

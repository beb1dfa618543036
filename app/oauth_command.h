#pragma once
// "brevora oauth login|status|logout": an operator signs in once for a rule's
// OAuth 2.0 log-in (device code or browser), sees the state of every rule's
// tokens without any token value, and makes the relay forget them.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "oauth". Returns the exit code (sysexits): 0 when
// done; 64 for a usage error; 66 when the rule does not exist; 78 when the
// rule's direction does not log in with OAuth 2.0 or its settings cannot work;
// 69 when the sign-in did not complete (refused, expired, no answer); 73 when
// the token file could not be removed.
int RunOAuthCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view OAuthCommandUsage();

}  // namespace brevora

#pragma once
// "brevora rules preview": the answers a rule mails back, as a requester would
// get them, with the checker's findings.
//
//   brevora rules preview NAME [--language L] [--kind success|denied|notinlist|error]
//                              [--mail FILE]

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "preview". Prints each kind's subject and body
// with its "$$" names filled from a sample request, then the findings
// ("warning: ..."). With a saved mail the names come from its request, and
// its language is the default. Returns 0, 66 for an unknown rule or
// language, 65 for a mail without a request, 78 when a rule file does not
// parse, 64 for a usage error.
int RunRulesPreviewCommand(const std::vector<std::string_view>& args, std::ostream& out,
                           std::ostream& err);

}  // namespace brevora

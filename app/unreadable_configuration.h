#pragma once
// Rule and manager files that exist but do not parse. Start-up goes on
// without their rules (and may make the default rule), so a command that
// works on rules says so plainly and stops instead of answering "no rule".

#include <iosfwd>
#include <string>
#include <vector>

namespace brevora {

class TInstanceMgrs;
struct StartupSearchResult;

// One line per file that start-up found but could not parse: which file and
// the parser's message with its position.
std::vector<std::string> UnparsableConfigurationFiles(const StartupSearchResult& startup,
                                                      const TInstanceMgrs& managers);

// Prints the lines as "brevora COMMAND: ..." and returns true when there are
// any (the command then ends with exit code 78).
bool ReportUnparsableConfiguration(const StartupSearchResult& startup,
                                   const TInstanceMgrs& managers, const std::string& command,
                                   std::ostream& err);

}  // namespace brevora

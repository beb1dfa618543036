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
// the parser's message with its position, or that the user may not read it.
std::vector<std::string> UnparsableConfigurationFiles(const StartupSearchResult& startup,
                                                      const TInstanceMgrs& managers);

// Prints the lines as "brevora COMMAND: ..." and returns the exit code the
// command ends with: 0 when there are none, 77 when every file named is one
// the user may not read, else 78.
int ReportUnparsableConfiguration(const StartupSearchResult& startup, const TInstanceMgrs& managers,
                                  const std::string& command, std::ostream& err);

}  // namespace brevora

/*
 * Finds configuration files that start-up located but that cannot be read or parsed, and turns
 * each into one message line and the whole set into an exit code. UnparsableConfigurationFiles
 * picks the files from the start-up search result and the manager list, CheckFile tests each one,
 * and ReportUnparsableConfiguration prints the lines and folds them into a sysexits code.
 */
#include "app/unreadable_configuration.h"

#include <sysexits.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "config/xml_file.h"
#include "foundation/folders.h"

namespace brevora {

namespace {

// The prefix of a line about a file the user may not read.
constexpr std::string_view kNoPermission = "may not be read: ";

void CheckFile(const std::string& what, const std::string& path, std::vector<std::string>& lines) {
  if (path.empty() || !FileExists(path))
    return;  // a missing file is start-up's own case: it says so and goes on
  // An unreadable file is reported before any parse is tried, and its line carries kNoPermission
  // so the report can tell it from a parse failure by that text alone.
  if (::access(path.c_str(), R_OK) != 0) {
    lines.push_back("the " + what + " \"" + path + "\" " + std::string(kNoPermission) +
                    std::strerror(errno) + " (its owner or root may change that)");
    return;
  }
  pugi::xml_document doc;
  std::string reason;
  if (!LoadXmlFile(path, doc, reason))
    lines.push_back("the " + what + " \"" + path + "\" does not parse: " + reason);
}

}  // namespace

std::vector<std::string> UnparsableConfigurationFiles(const StartupSearchResult& startup,
                                                      const TInstanceMgrs& managers) {
  std::vector<std::string> lines;
  // With no manager file only the single rule file is checked; otherwise the manager file and
  // every manager's own rule file are.
  if (startup.managerFile.empty()) {
    CheckFile("rule file", startup.ruleFile, lines);
    return lines;
  }
  CheckFile("manager file", startup.managerFile, lines);
  for (int i = 0; i < managers.Count(); ++i)
    CheckFile("rule file", managers.GetItem(i).ConfigfilePath(), lines);
  return lines;
}

int ReportUnparsableConfiguration(const StartupSearchResult& startup, const TInstanceMgrs& managers,
                                  const std::string& command, std::ostream& err) {
  const std::vector<std::string> lines = UnparsableConfigurationFiles(startup, managers);
  int exitCode = EX_OK;
  for (const std::string& line : lines) {
    err << "brevora " << command << ": " << line << "\n";
    const bool permission = line.find(kNoPermission) != std::string::npos;
    // Once any line is a parse failure the code stays EX_CONFIG: lines [unreadable, unparsable]
    // give 77 then 78, and [unparsable, unreadable] stay at 78.
    exitCode = permission && exitCode != EX_CONFIG ? EX_NOPERM : EX_CONFIG;
  }
  return exitCode;
}

}  // namespace brevora

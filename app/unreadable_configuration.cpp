#include "app/unreadable_configuration.h"

#include <pugixml.hpp>

#include <ostream>

#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "config/xml_file.h"
#include "foundation/folders.h"

namespace brevora {

namespace {

void CheckFile(const std::string& what, const std::string& path, std::vector<std::string>& lines) {
  if (path.empty() || !FileExists(path))
    return;  // a missing file is start-up's own case: it says so and goes on
  pugi::xml_document doc;
  std::string reason;
  if (!LoadXmlFile(path, doc, reason))
    lines.push_back("the " + what + " \"" + path + "\" does not parse: " + reason);
}

}  // namespace

std::vector<std::string> UnparsableConfigurationFiles(const StartupSearchResult& startup,
                                                      const TInstanceMgrs& managers) {
  std::vector<std::string> lines;
  if (startup.managerFile.empty()) {
    CheckFile("rule file", startup.ruleFile, lines);
    return lines;
  }
  CheckFile("manager file", startup.managerFile, lines);
  for (int i = 0; i < managers.Count(); ++i)
    CheckFile("rule file", managers.GetItem(i).ConfigfilePath(), lines);
  return lines;
}

bool ReportUnparsableConfiguration(const StartupSearchResult& startup,
                                   const TInstanceMgrs& managers, const std::string& command,
                                   std::ostream& err) {
  const std::vector<std::string> lines = UnparsableConfigurationFiles(startup, managers);
  for (const std::string& line : lines)
    err << "brevora " << command << ": " << line << "\n";
  return !lines.empty();
}

}  // namespace brevora

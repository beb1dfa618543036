#include "app/check_command.h"

#include <sysexits.h>

#include <ostream>
#include <string>
#include <string_view>

#include "app/process_objects.h"
#include "app/rule_choice.h"
#include "config/configuration_check.h"
#include "config/instance.h"
#include "logging/app_log.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora check [NAME]\n"
    "Checks the rule NAME (default: the active rule) for settings that will make its\n"
    "workflow run fail or behave unexpectedly, and prints the findings one a line:\n"
    "errors start with \"**** \", warnings with \"# # # \", the others are information.\n"
    "Exit code 0 when no finding is an error, 78 when one is, 66 when the rule does not\n"
    "exist.\n";

}  // namespace

int RunCheckCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0].starts_with("-")))) {
    err << kUsage;
    return EX_USAGE;
  }

  const TInstance* rule = ChooseRule(process, args.empty() ? "" : args[0], "check", err);
  if (!rule)
    return EX_NOINPUT;
  const std::string name = rule->GetInstanceComboName();

  TConfigurationCheck check;
  check.CheckInstance(*rule);
  int errors = 0;
  for (const std::string& line : check.Lines()) {
    out << line << "\n";
    if (IsCheckErrorLine(line))
      ++errors;
  }
  out.flush();
  applog::Debug("Configuration check of rule " + name +
                " from the command line: " + std::to_string(errors) + " error(s)");
  if (errors == 0)
    return 0;
  err << "brevora check: rule " << name << " has " << errors << " configuration error(s)\n";
  return EX_CONFIG;
}

std::string_view CheckCommandUsage() {
  return kUsage;
}

}  // namespace brevora

/*
 * Runs the configuration check of one rule from the command line and changes nothing. The words
 * are cleaned first: a "--json" flag is taken out, and anything other than one plain name is a
 * usage error. ChooseRule then picks the named rule, or the default when no name is given, and
 * TConfigurationCheck inspects it. The check's printed lines are counted for errors and either
 * echoed or folded into one JSON document. The exit code is 0 when no line is an error and 78 when
 * one is.
 */
#include "app/check_command.h"

#include <sysexits.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "app/rule_choice.h"
#include "config/configuration_check.h"
#include "config/instance.h"
#include "logging/app_log.h"
#include "process/process_objects.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora check [NAME] [--json]\n"
    "Checks the rule NAME (default: the active rule) for settings that will make its\n"
    "workflow run fail or behave unexpectedly, and prints the findings one a line:\n"
    "errors start with \"**** \", warnings with \"# # # \", the others are information.\n"
    "Exit code 0 when no finding is an error, 78 when one is, 66 when the rule does not\n"
    "exist, 77 when the rule file may not be read.\n"
    "Every finding about a field names it, and what to type to change it.\n"
    "  --json                 print one JSON document: the rule, its findings (field,\n"
    "                         severity \"error\", \"warning\" or \"info\", message; also\n"
    "                         level and line as printed) and the count of errors\n"
    "  -c, --rule-file FILE   the rules of this rule file instead of those start-up finds\n"
    "  --manager-file FILE    the rules of this manager file's rule files\n";

void PrintFindingsJson(const std::string& rule, const TConfigurationCheck& check, int errors,
                       std::ostream& out) {
  // Findings() and Lines() are read with the same index, so this loop relies on both lists holding
  // one entry per finding in the same order; "level" repeats the severity word.
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (size_t i = 0; i < check.Findings().size(); ++i) {
    const CheckFinding& finding = check.Findings()[i];
    const std::string_view severity = CheckSeverityWord(finding.severity);
    findings.push_back({{"field", finding.field},
                        {"severity", severity},
                        {"message", finding.message},
                        {"level", severity},
                        {"line", check.Lines()[i]}});
  }
  const nlohmann::ordered_json document = {
      {"rule", rule}, {"findings", findings}, {"errors", errors}};
  // Indent 2, no ASCII escaping, and the replace handler: invalid UTF-8 in a field or message is
  // replaced instead of making dump throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace

int RunCheckCommand(ProcessObjects& process, const std::vector<std::string_view>& words,
                    std::ostream& out, std::ostream& err) {
  std::vector<std::string_view> args = words;
  // Only the first "--json" is taken out; a second one stays in args and fails the count check
  // below as a usage error.
  const auto jsonFlag = std::find(args.begin(), args.end(), "--json");
  const bool json = jsonFlag != args.end();
  if (json)
    args.erase(jsonFlag);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  // Example: "check A B" leaves two words and "check --foo" one word starting with "-"; both print
  // the usage on err and return 64.
  if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0].starts_with("-")))) {
    err << kUsage;
    return EX_USAGE;
  }

  // An empty name lets ChooseRule fall back to the default rule; it gets err for its own message,
  // so a missing rule only adds exit 66 here.
  const TInstance* rule = ChooseRule(process, args.empty() ? "" : args[0], "check", err);
  if (!rule)
    return EX_NOINPUT;
  const std::string name = rule->GetInstanceComboName();

  TConfigurationCheck check;
  check.CheckInstance(*rule);
  int errors = 0;
  // Errors are counted from the printed lines in both modes, so the JSON "errors" value equals
  // what the text mode would report.
  for (const std::string& line : check.Lines()) {
    if (!json)
      out << line << "\n";
    if (IsCheckErrorLine(line))
      ++errors;
  }
  if (json)
    PrintFindingsJson(name, check, errors, out);
  // Flushed before the summary goes to err, so on a shared terminal the findings appear above the
  // error count.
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

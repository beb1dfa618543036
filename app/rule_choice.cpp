/*
 * Picks the rule a single-rule command works on, by its selector name or else the active rule, and
 * says on the log and on err when there is no such rule.
 */
#include "app/rule_choice.h"

#include <exception>
#include <ostream>
#include <string>

#include "config/instance.h"
#include "logging/app_log.h"
#include "process/process_objects.h"

namespace brevora {

TInstance* ChooseRule(ProcessObjects& process, std::string_view name, std::string_view command,
                      std::ostream& err) {
  // An empty name takes the active rule; GetActiveInstance throws when there is none, which is
  // logged and printed here.
  if (name.empty()) {
    try {
      return &process.Instances().GetActiveInstance();
    } catch (const std::exception& error) {
      applog::Error("The command \"" + std::string(command) + "\" found no rule", error);
      err << "brevora " << command << ": there is no rule (" << error.what() << ")\n";
      return nullptr;
    }
  }
  // An exact lookup by selector name; when nothing is found, nullptr goes back to the caller after
  // the error is printed.
  TInstance* rule = process.Instances().FindInstanceByComboname(name);
  if (!rule) {
    const std::string text = "no rule \"" + std::string(name) + "\"";
    applog::Error("The command \"" + std::string(command) + "\": " + text);
    err << "brevora " << command << ": " << text
        << " (\"brevora rules\" lists the selector names)\n";
  }
  return rule;
}

}  // namespace brevora

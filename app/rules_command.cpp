#include "app/rules_command.h"

#include <sysexits.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/unreadable_configuration.h"
#include "config/config_problems.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora rules [--manager-file FILE | --rule-file FILE] [--json]\n"
    "  brevora rules show NAME [--manager-file FILE | --rule-file FILE] [--json]\n"
    "  brevora rules init\n"
    "--json prints the list or the rule as one JSON document, its fields named as the\n"
    "text names them.\n"
    "\"init\" writes a rule file with the default rule \"Standard\" where start-up looks\n"
    "for it (readable by its owner only), when there is no rule or manager file yet.\n"
    "NAME is the rule's selector name: \"Standard\", or \"Shop-->Main (3)\" for rule Main\n"
    "of manager 3.\n";

struct Request {
  bool show = false;
  bool init = false;
  std::string name;
  StartupSearchOptions options;
};

// The words after "rules"; nullopt for a usage error.
std::optional<Request> ParseArguments(const std::vector<std::string_view>& args) {
  Request request;
  std::vector<std::string_view> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::optional<std::string>* target = nullptr;
    std::string_view option;
    if (arg == "--manager-file" || arg.starts_with("--manager-file=")) {
      target = &request.options.managerFile;
      option = "--manager-file";
    } else if (arg == "--rule-file" || arg.starts_with("--rule-file=")) {
      target = &request.options.ruleFile;
      option = "--rule-file";
    }
    if (!target) {
      words.push_back(arg);
      continue;
    }
    std::string value;
    if (arg.size() > option.size()) {
      value = std::string(arg.substr(option.size() + 1));
    } else {
      if (i + 1 >= args.size())
        return std::nullopt;
      value = std::string(args[++i]);
    }
    if (value.empty() || *target)
      return std::nullopt;
    *target = value;
  }
  if (request.options.managerFile && request.options.ruleFile)
    return std::nullopt;
  if (words.empty())
    return request;
  if (words.size() == 1 && words[0] == "init" && !request.options.managerFile &&
      !request.options.ruleFile) {
    request.init = true;
    return request;
  }
  if (words.size() == 2 && words[0] == "show") {
    request.show = true;
    request.name = std::string(words[1]);
    return request;
  }
  return std::nullopt;
}

std::string ManagerText(const TInstance& rule) {
  if (rule.GetInstanceMgrID() == 0)
    return "(default)";
  return rule.GetInstanceMgrName() + " (" + std::to_string(rule.GetInstanceMgrID()) + ")";
}

void ListRules(TInstances& insts, const StartupSearchResult& found, std::ostream& out) {
  out << "Manager file: " << (found.managerFile.empty() ? "none" : found.managerFile) << "\n";
  if (found.managerFile.empty())
    out << "Rule file:    " << found.ruleFile << "\n";
  out << "\n";

  struct Row {
    std::string active, name, file, manager;
  };
  std::vector<Row> rows = {{" ", "RULE", "RULE FILE", "MANAGER"}};
  const TInstance* active = &insts.GetActiveInstance();
  for (int i = 0; i < insts.Count(); ++i) {
    const TInstance& rule = insts.GetItem(i);
    rows.push_back({&rule == active ? "*" : " ", rule.GetInstanceComboName(),
                    rule.Configfile.empty() ? "(not saved yet)" : rule.Configfile,
                    ManagerText(rule)});
  }
  size_t nameWidth = 0, fileWidth = 0;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
    fileWidth = std::max(fileWidth, row.file.size());
  }
  for (const Row& row : rows)
    out << row.active << " " << PadText(row.name, ' ', static_cast<int>(nameWidth), false) << "  "
        << PadText(row.file, ' ', static_cast<int>(fileWidth), false) << "  " << row.manager
        << "\n";
  out << "\n* the active rule\n";
}

// The dump as the log shows it: the rule's fields, its schedules and its
// response texts, and the closing line.
void ShowRule(const TInstance& rule, std::ostream& out) {
  for (const std::string& line : rule.DumpHeadAndFields())
    out << line << "\n";

  out << "Schedules:\n";
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    const TSchedule& schedule = rule.Schedules.GetItem(i);
    out << "Content of Schedule " << i << ":\n"
        << "  Schedulename     =" << schedule.Schedulename << "\n"
        << "  RunMode          = " << schedule.RunMode << "\n"
        << "  RunAtDate        = " << DateTimeToText(schedule.RunAtDate) << "\n"
        << "  RunAtTime        = " << DateTimeToText(schedule.RunAtTime) << "\n"
        << "  RunEveryXDays    = " << BoolToText(schedule.RunEveryXDays) << "\n"
        << "  RunDays          = " << schedule.RunDays << "\n"
        << "  RunDailyAt       = " << DateTimeToText(schedule.RunDailyAt) << "\n"
        << "  RunEveryXMinutes = " << BoolToText(schedule.RunEveryXMinutes) << "\n"
        << "  RunMinutes       = " << schedule.RunMinutes << "\n";
  }

  out << "ARLanguages:\n";
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    out << "Content of Language " << i << ":\n"
        << "  EMailSubjectSuccess        = " << language.EMailSubjectSuccess << "\n"
        << "  EMailSuccess               = " << language.EMailSuccess << "\n"
        << "  EMailSubjectDeniedOrLocked = " << language.EMailSubjectDeniedOrLocked << "\n"
        << "  EMailDeniedOrLocked        = " << language.EMailDeniedOrLocked << "\n"
        << "  EMailSubjectNotInList      = " << language.EMailSubjectNotInList << "\n"
        << "  EMailNotInList             = " << language.EMailNotInList << "\n"
        << "  EMailSubjectGeneralError   = " << language.EMailSubjectGeneralError << "\n"
        << "  EMailGeneralError          = " << language.EMailGeneralError << "\n";
  }
  out << TInstance::DumpClosingLine() << "\n";
}

// Writes the default rule file where start-up looks for it, when start-up
// finds neither a manager file nor a rule file there.
int InitRules(std::ostream& out, std::ostream& err) {
  TInstanceMgrs mgrs;
  TInstances insts;
  StartupSearchResult found;
  {
    ConfigProblemCollector quiet;  // "no rule file yet" is what init expects
    found = RunStartupSearch(mgrs, insts);
  }
  for (const std::string& file : {found.managerFile, found.ruleFile}) {
    if (!file.empty() && FileExists(file)) {
      err << "brevora rules init: \"" << file
          << "\" exists already; nothing was written (\"brevora rules\" lists its rules)\n";
      return EX_CANTCREAT;
    }
  }
  const TInstancesSaveOutcome outcome = insts.SaveToXML(mgrs);
  if (!outcome) {
    err << "brevora rules init: the rule file was not written:\n" << outcome.ProblemText() << "\n";
    return EX_CANTCREAT;
  }
  out << "Wrote the rule \"Standard\" to " << found.ruleFile
      << " (readable by its owner only).\n"
         "Next: \"brevora rules show Standard\" shows its fields, \"brevora check\" what is\n"
         "still missing.\n";
  return EX_OK;
}

// "--json" among the words: taken out; whether it was there.
bool TakeJsonFlag(std::vector<std::string_view>& args) {
  const auto json = std::find(args.begin(), args.end(), "--json");
  if (json == args.end())
    return false;
  args.erase(json);
  return true;
}

void PrintJson(const nlohmann::ordered_json& document, std::ostream& out) {
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

// The list as one JSON document, named as the table names its columns.
void ListRulesJson(TInstances& insts, const StartupSearchResult& found, std::ostream& out) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  const TInstance* active = &insts.GetActiveInstance();
  for (int i = 0; i < insts.Count(); ++i) {
    const TInstance& rule = insts.GetItem(i);
    rules.push_back({{"rule", rule.GetInstanceComboName()},
                     {"rule_file", rule.Configfile},
                     {"manager", ManagerText(rule)},
                     {"active", &rule == active}});
  }
  nlohmann::ordered_json document = {{"manager_file", found.managerFile}, {"rules", rules}};
  if (found.managerFile.empty())
    document["rule_file"] = found.ruleFile;
  PrintJson(document, out);
}

// The rule as one JSON document: its fields as "rules show" prints them
// ("  Name = value" lines of the dump), its schedules and response texts.
void ShowRuleJson(const TInstance& rule, std::ostream& out) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const std::string& line : rule.DumpHeadAndFields()) {
    const size_t equals = line.find(" = ");
    if (!line.starts_with("  ") || equals == std::string::npos)
      continue;
    fields[TrimControlAndBlank(line.substr(0, equals))] = line.substr(equals + 3);
  }
  nlohmann::ordered_json schedules = nlohmann::ordered_json::array();
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    const TSchedule& schedule = rule.Schedules.GetItem(i);
    schedules.push_back({{"Schedulename", schedule.Schedulename},
                         {"RunMode", schedule.RunMode},
                         {"RunAtDate", DateTimeToText(schedule.RunAtDate)},
                         {"RunAtTime", DateTimeToText(schedule.RunAtTime)},
                         {"RunEveryXDays", schedule.RunEveryXDays},
                         {"RunDays", schedule.RunDays},
                         {"RunDailyAt", DateTimeToText(schedule.RunDailyAt)},
                         {"RunEveryXMinutes", schedule.RunEveryXMinutes},
                         {"RunMinutes", schedule.RunMinutes}});
  }
  nlohmann::ordered_json languages = nlohmann::ordered_json::array();
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    languages.push_back({{"Language", language.Language},
                         {"EMailSubjectSuccess", language.EMailSubjectSuccess},
                         {"EMailSuccess", language.EMailSuccess},
                         {"EMailSubjectDeniedOrLocked", language.EMailSubjectDeniedOrLocked},
                         {"EMailDeniedOrLocked", language.EMailDeniedOrLocked},
                         {"EMailSubjectNotInList", language.EMailSubjectNotInList},
                         {"EMailNotInList", language.EMailNotInList},
                         {"EMailSubjectGeneralError", language.EMailSubjectGeneralError},
                         {"EMailGeneralError", language.EMailGeneralError}});
  }
  PrintJson({{"rule", rule.GetInstanceComboName()},
             {"fields", fields},
             {"Schedules", schedules},
             {"ARLanguages", languages}},
            out);
}

}  // namespace

int RunRulesCommand(const std::vector<std::string_view>& words, std::ostream& out,
                    std::ostream& err) {
  std::vector<std::string_view> args = words;
  const bool json = TakeJsonFlag(args);
  const std::optional<Request> request = ParseArguments(args);
  if (!request || (json && request->init)) {
    err << kUsage;
    return EX_USAGE;
  }
  if (request->init)
    return InitRules(out, err);
  const StartupSearchOptions& options = request->options;
  if (options.managerFile && !FileExists(*options.managerFile)) {
    err << "brevora rules: manager file \"" << *options.managerFile << "\" does not exist\n";
    return EX_NOINPUT;
  }
  if (options.ruleFile && !FileExists(*options.ruleFile)) {
    err << "brevora rules: rule file \"" << *options.ruleFile << "\" does not exist\n";
    return EX_NOINPUT;
  }

  TInstanceMgrs mgrs;
  TInstances insts;
  StartupSearchResult found;
  {
    // The log may be switched off: what went wrong is shown here as well.
    ConfigProblemCollector problems;
    found = RunStartupSearch(mgrs, insts, options);
    for (const std::string& line : problems.Lines())
      err << "brevora rules: " << line << "\n";
  }

  // What did load is still listed; a file that does not parse is an error.
  const bool unparsable = ReportUnparsableConfiguration(found, mgrs, "rules", err);
  if (!request->show) {
    if (json)
      ListRulesJson(insts, found, out);
    else
      ListRules(insts, found, out);
    return unparsable ? EX_CONFIG : EX_OK;
  }
  if (unparsable)
    return EX_CONFIG;
  const TInstance* rule = insts.FindInstanceByComboname(request->name);
  if (!rule) {
    err << "brevora rules: no rule \"" << request->name
        << "\" (\"brevora rules\" lists the selector names)\n";
    return EX_NOINPUT;
  }
  if (json)
    ShowRuleJson(*rule, out);
  else
    ShowRule(*rule, out);
  return 0;
}

std::string_view RulesCommandUsage() {
  return kUsage;
}

}  // namespace brevora

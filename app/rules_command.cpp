/*
 * Carries out "brevora rules": it lists the rules, shows, reads and changes one rule's fields and
 * response texts, hands previews on, and writes a first rule file. RunRulesCommand sends "preview"
 * on first, takes out the flags, checks the words with ParseArguments, then loads the rules with
 * the start-up search and picks an action. Changes go through the same form the configurator
 * window uses: EditForm loads it, SetFieldInForm or the text edits change it, and StoreAndSave
 * stores it and saves the rule files once. When the rule's file changed on disk in the meantime,
 * the same edit is made again on the file as it is now, under its lock.
 */
#include "app/rules_command.h"

#include <sysexits.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "app/rules_preview_command.h"
#include "app/unreadable_configuration.h"
#include "config/config_problems.h"
#include "config/configuration_check.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/mail_address_syntax.h"
#include "config/rule_fields.h"
#include "config/rule_file_access.h"
#include "config/rule_file_update.h"
#include "config/secret_source.h"
#include "config/startup_search.h"
#include "editing/rule_field_edit.h"
#include "editing/rule_form.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {

namespace {

// Printed after every usage error, and returned by RulesCommandUsage for --help.
constexpr const char* kUsage =
    "Usage:\n"
    "  brevora rules [--manager-file FILE | --rule-file FILE] [--json]\n"
    "  brevora rules show NAME [--languages] [--manager-file FILE | --rule-file FILE] [--json]\n"
    "  brevora rules get NAME FIELD [--manager-file FILE | --rule-file FILE]\n"
    "  brevora rules set NAME FIELD=VALUE... [--secret-stdin FIELD...]\n"
    "                    [--manager-file FILE | --rule-file FILE]\n"
    "  brevora rules texts NAME LANGUAGE [--manager-file FILE | --rule-file FILE]\n"
    "  brevora rules texts NAME LANGUAGE --set KIND [--subject TEXT] [--body-file FILE]\n"
    "  brevora rules preview NAME [--manager-file FILE | --rule-file FILE] [--language L]\n"
    "                        [--kind KIND] [--mail FILE]\n"
    "  brevora rules init\n"
    "-c FILE is short for --rule-file FILE.\n"
    "NAME is the rule's selector name: \"Standard\", or \"Shop-->Main (3)\" for rule Main\n"
    "of manager 3.\n"
    "\"get\" prints one field as \"show\" prints it (passwords never).\n"
    "\"set\" changes fields the way the configurator window does, named as \"show\" prints\n"
    "them, with values in the form it prints them: true/false (also yes/no, on/off, 1/0),\n"
    "numbers (ports 1 to 65535, LocalProxyPort from 0), the listed SSL method and TLS\n"
    "mode words or empty, IncEMailPOType 0/POP3 or 1/IMAP, DefaultLanguage as a number\n"
    "or name (20000 or English), ResponseBCCAddresses as \"a@x;b@y\", RunDailyAt,\n"
    "RunEveryXMinutes and RunMinutes for the first schedule (RunDailyAt=08:30). Either\n"
    "every value is taken and the rule file saved once, or nothing changes: a refused\n"
    "value names its field, exit 65. Fields no control of the window edits\n"
    "(InstanceName, Configfile, CCAddresses, LastInformMail, ...) are refused too.\n"
    "Secrets (IncEMailPassword, SMTPPassword, HostingPassword and the OAuth client\n"
    "secrets and private keys) are never taken from the command line, where the shell's\n"
    "history and the process list keep them: --secret-stdin FIELD reads the value from\n"
    "the input (one line each, in the order given; a prompt without echo at a terminal).\n"
    "Or keep the secret out of the rule file: FIELDFrom=\"command: PROGRAM ARGS\" (its\n"
    "first line of output), FIELDFrom=\"file: /PATH\" or FIELDFrom=\"credential: NAME\"\n"
    "(a systemd credential). \"show\" and \"get\" say whether a secret is set and where\n"
    "it comes from, never the value.\n"
    "\"texts\" shows the subjects and bodies of a response language (LANGUAGE as a\n"
    "number or name); with --set KIND (Success, DeniedOrLocked, NotInList,\n"
    "GeneralError) it sets that subject and/or the body from a file (\"-\": the\n"
    "input; one line break at its end is dropped).\n"
    "\"set\" and \"texts --set\" print the outcome per rule file (Written, Unchanged,\n"
    "Refused, Failed); exit 73 when a file could not be saved.\n"
    "\"show\" names the rule's response languages; --languages adds their texts.\n"
    "--json prints the list or the rule as one JSON document, its fields named as the\n"
    "text names them (the texts of every language included).\n"
    "\"init\" writes a rule file with the default rule \"Standard\" where start-up looks\n"
    "for it (readable by its owner only), when there is no rule or manager file yet.\n";

// Filled by ParseArguments; options carries the file chosen with --manager-file or --rule-file to
// the start-up search.
struct Request {
  std::string action;                 // empty: the list
  std::vector<std::string> operands;  // the words after the action
  std::optional<std::string> textKind;
  std::optional<std::string> subject;
  std::optional<std::string> bodyFile;
  std::vector<std::string> secretFields;  // --secret-stdin, in order
  StartupSearchOptions options;
};

// The number of words each action takes after its name; -1: two or more.
int OperandCount(std::string_view action) {
  // The count excludes the action word itself: "get NAME FIELD" has 2. -1 means "set", which needs
  // the name and at least one assignment or --secret-stdin field; -2 means an unknown action.
  if (action == "show")
    return 1;
  if (action == "get" || action == "texts")
    return 2;
  if (action == "set")
    return -1;
  if (action == "init")
    return 0;
  return -2;  // no such action
}

// The words after "rules"; the reason for a usage error otherwise.
std::optional<Request> ParseArguments(const std::vector<std::string_view>& args,
                                      std::string& problem) {
  Request request;
  // Each of these options takes its value either as the next word or joined with "=": "--rule-file
  // r.xml" and "--rule-file=r.xml" give the same.
  const std::pair<std::string_view, std::optional<std::string>*> valueOptions[] = {
      {"--manager-file", &request.options.managerFile},
      {"--rule-file", &request.options.ruleFile},
      {"--set", &request.textKind},
      {"--subject", &request.subject},
      {"--body-file", &request.bodyFile},
  };
  std::vector<std::string_view> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // --secret-stdin may be given several times; the fields are kept in the order given and read
    // from the input later, one line each.
    if (arg == "--secret-stdin" || arg.starts_with("--secret-stdin=")) {
      // Anything longer than the bare option is the "=" form, since the starts_with test above
      // matched "--secret-stdin=".
      const bool joined = arg.size() > std::string_view("--secret-stdin").size();
      if (!joined && i + 1 >= args.size()) {
        problem = "--secret-stdin needs a field";
        return std::nullopt;
      }
      const std::string field(joined ? arg.substr(arg.find('=') + 1) : args[++i]);
      if (field.empty()) {
        problem = "--secret-stdin needs a field";
        return std::nullopt;
      }
      request.secretFields.push_back(field);
      continue;
    }
    std::optional<std::string>* target = nullptr;
    std::string_view option;
    for (const auto& [name, value] : valueOptions) {
      // The "=" test keeps, for example, "--set" from matching "--setx"; no two names then match
      // one word.
      if (arg == name || (arg.starts_with(name) && arg.substr(name.size()).starts_with("="))) {
        target = value;
        option = name;
      }
    }
    // Any word that is not one of these options is an action or an operand, kept in order; this
    // includes unknown options.
    if (!target) {
      words.push_back(arg);
      continue;
    }
    std::string value;
    if (arg.size() > option.size()) {
      value = std::string(arg.substr(option.size() + 1));
    } else {
      if (i + 1 >= args.size()) {
        problem = std::string(option) + " needs a value";
        return std::nullopt;
      }
      value = std::string(args[++i]);
    }
    // Only --subject may be empty, because an empty subject is a value that can be set.
    const bool mayBeEmpty = option == "--subject";
    // An option given twice is refused, not overwritten: "--rule-file a --rule-file b" gives
    // "--rule-file is given twice".
    if ((value.empty() && !mayBeEmpty) || *target) {
      problem = std::string(option) + (*target ? " is given twice" : " needs a value");
      return std::nullopt;
    }
    *target = value;
  }
  if (request.options.managerFile && request.options.ruleFile) {
    problem = "--manager-file excludes --rule-file";
    return std::nullopt;
  }
  // No words at all means the list.
  if (words.empty())
    return request;
  request.action = std::string(words[0]);
  request.operands.assign(words.begin() + 1, words.end());
  const int wanted = OperandCount(request.action);
  const int given = static_cast<int>(request.operands.size());
  const int secrets = static_cast<int>(request.secretFields.size());
  if (secrets > 0 && request.action != "set") {
    problem = "--secret-stdin belongs to \"set\"";
    return std::nullopt;
  }
  // "set NAME" alone gets a message of its own; "set Standard --secret-stdin SMTPPassword" counts
  // 1 + 1 = 2 and passes.
  if (wanted == -1 && given == 1 && secrets == 0) {
    problem = "FIELD=VALUE is required";
    return std::nullopt;
  }
  // Actions with a fixed count need exactly that many operands; "set" needs its name and at least
  // one assignment or secret in all.
  if (wanted == -2 || (wanted >= 0 && given != wanted) || (wanted == -1 && given + secrets < 2)) {
    problem = wanted == -2 ? "unexpected argument \"" + request.action + "\""
                           : "wrong number of arguments for \"" + request.action + "\"";
    return std::nullopt;
  }
  if (request.action == "init" && (request.options.managerFile || request.options.ruleFile)) {
    problem = "init takes no --manager-file or --rule-file";
    return std::nullopt;
  }
  const bool textEdit = request.subject || request.bodyFile;
  if ((request.textKind || textEdit) && request.action != "texts") {
    problem = "--set, --subject and --body-file belong to \"texts\"";
    return std::nullopt;
  }
  // The --set option and the text options come only together: a kind needs something to set, and a
  // subject or body needs a kind.
  if (textEdit != request.textKind.has_value()) {
    problem = request.textKind ? "--set KIND needs --subject TEXT or --body-file FILE"
                               : "--subject and --body-file need --set KIND";
    return std::nullopt;
  }
  if (request.action == "set") {
    for (size_t i = 1; i < request.operands.size(); ++i) {
      const std::string& assignment = request.operands[i];
      // Each assignment needs a field before its "=": "SMTPPort=" (an empty value) passes, "=25"
      // and "SMTPPort" do not. The value itself is checked later, in SetFields.
      if (assignment.find('=') == std::string::npos || assignment.starts_with("=")) {
        problem = "\"" + assignment + "\" is not FIELD=VALUE";
        return std::nullopt;
      }
    }
  }
  return request;
}

std::string ManagerText(const TInstance& rule) {
  // Manager number 0 is the default manager, which has no name of its own.
  if (rule.GetInstanceMgrID() == 0)
    return "(default)";
  return rule.GetInstanceMgrName() + " (" + std::to_string(rule.GetInstanceMgrID()) + ")";
}

void ListRules(TInstances& insts, const StartupSearchResult& found, std::ostream& out) {
  out << "Manager file: " << (found.managerFile.empty() ? "none" : found.managerFile) << "\n";
  // The rule file line appears only without a manager file, where start-up read a single rule
  // file.
  if (found.managerFile.empty())
    out << "Rule file:    " << found.ruleFile << "\n";
  out << "\n";

  struct Row {
    std::string active, name, file, manager;
  };
  // The headings are the first row, so the column widths below take them into account.
  std::vector<Row> rows = {{" ", "RULE", "RULE FILE", "MANAGER"}};
  // The active rule is found by address, so the "*" marks exactly the object that
  // GetActiveInstance returns.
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

// A moment as "show" prints it: a time of day without the day (the
// schedules keep times on day 0); a date of day 0 at midnight is "never".
std::string MomentText(TDateTime moment, bool timeOfDay) {
  // Times of day sit on day 0 and print without the date: RunDailyAt 08:30 reads "1899-12-30
  // 08:30:00" and prints "08:30:00". Any other moment equal to 0 prints "never".
  const std::string text = DateTimeToText(moment);
  if (timeOfDay && text.starts_with("1899-12-30 "))
    return text.substr(11);
  return moment == 0 ? "never" : text;
}

// A field's value as "show" and "get" print it: a date of day 0 (never set)
// as "never".
std::string ShownValue(const std::string& value) {
  // Only the exact day-0 texts count: "1899-12-30 00:00:00" and "1899-12-30" become "never", and
  // every other value stays as it is.
  return value == "1899-12-30 00:00:00" || value == "1899-12-30" ? "never" : value;
}

// A field line of the dump ("  Name = value") with its value as shown.
std::string FieldLineText(const std::string& line) {
  // Lines without " = ", such as headings, pass unchanged; "  LastRun = 1899-12-30 00:00:00"
  // becomes "  LastRun = never".
  const size_t equals = line.find(" = ");
  if (equals == std::string::npos)
    return line;
  return line.substr(0, equals + 3) + ShownValue(line.substr(equals + 3));
}

// "German (7)": a response language by its name and number.
std::string LanguageLabel(const TResponseLanguage& language) {
  const std::string number = std::to_string(language.Language);
  const std::string name = LanguageNameFromNumber(language.Language);
  // A number with no known name prints as "language 42" instead of an empty name.
  return name.empty() ? "language " + number : name + " (" + number + ")";
}

// The rule's fields as the log's dump shows them, its schedules, its
// response languages (with their texts when asked), and the closing line.
void ShowRule(const TInstance& rule, bool withTexts, std::ostream& out) {
  for (const std::string& line : rule.DumpHeadAndFields())
    out << FieldLineText(line) << "\n";

  out << "Schedules:\n";
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    const TSchedule& schedule = rule.Schedules.GetItem(i);
    out << "Content of Schedule " << i << ":\n"
        << "  Schedulename     = " << schedule.Schedulename << "\n"
        << "  RunMode          = " << schedule.RunMode << "\n"
        << "  RunAtDate        = " << MomentText(schedule.RunAtDate, false) << "\n"
        << "  RunAtTime        = " << MomentText(schedule.RunAtTime, true) << "\n"
        << "  RunEveryXDays    = " << BoolToText(schedule.RunEveryXDays) << "\n"
        << "  RunDays          = " << schedule.RunDays << "\n"
        << "  RunDailyAt       = " << MomentText(schedule.RunDailyAt, true) << "\n"
        << "  RunEveryXMinutes = " << BoolToText(schedule.RunEveryXMinutes) << "\n"
        << "  RunMinutes       = " << schedule.RunMinutes << "\n";
  }

  // Without --languages only the labels are printed, on one line and separated by commas.
  if (!withTexts) {
    out << "Response languages:";
    for (int i = 0; i < rule.ResponseLanguages.Count(); ++i)
      out << (i == 0 ? " " : ", ") << LanguageLabel(rule.ResponseLanguages.GetItem(i));
    out << "\n  (\"--languages\" shows their texts)\n";
  }
  for (int i = 0; withTexts && i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    out << "Response language " << LanguageLabel(language) << ":\n"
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

// What start-up says when no rule could be loaded.
constexpr std::string_view kNothingLoaded = "Loading of configfiles failed.";

// Whether start-up found no rule or manager file at all (a fresh machine).
bool RuleFilesMissing(const StartupSearchResult& found, const TInstanceMgrs& mgrs) {
  // With a manager file, that file's existence alone decides. Otherwise any manager whose rule
  // file exists means the rules are there; no managers at all counts as missing.
  if (!found.managerFile.empty())
    return !FileExists(found.managerFile);
  for (int i = 0; i < mgrs.Count(); ++i)
    if (FileExists(mgrs.GetItem(i).ConfigfilePath()))
      return false;
  return true;
}

// The list of a fresh machine shows the default rule, which is in no file
// yet: said plainly, as missing input.
bool NoRuleFileYet(const StartupSearchResult& found, std::ostream& err) {
  // The file checked is the manager file when start-up found one, and the rule file otherwise.
  const std::string& file = found.managerFile.empty() ? found.ruleFile : found.managerFile;
  if (FileExists(file))
    return false;
  err << "brevora rules: there is no rule file yet (looked for \"" << file
      << "\"); \"brevora rules init\" writes one\n";
  return true;
}

// Writes the default rule file where start-up looks for it, when start-up
// finds neither a manager file nor a rule file there.
int InitRules(std::ostream& out, std::ostream& err) {
  TInstanceMgrs mgrs;
  TInstances insts;
  StartupSearchResult found;
  {
    // The collector lives only for this block: it takes the start-up search's messages, which are
    // expected here, and drops them at the closing brace.
    ConfigProblemCollector quiet;  // "no rule file yet" is what init expects
    found = RunStartupSearch(mgrs, insts);
  }
  // Either file existing already stops init with EX_CANTCREAT (73), so init never writes over
  // rules.
  for (const std::string& file : {found.managerFile, found.ruleFile}) {
    if (!file.empty() && FileExists(file)) {
      err << "brevora rules init: \"" << file
          << "\" exists already; nothing was written (\"brevora rules\" lists its rules)\n";
      return EX_CANTCREAT;
    }
  }
  if (mgrs.Count() == 0) {
    err << "brevora rules init: start-up names no rule file to write; nothing was written\n";
    return EX_CANTCREAT;
  }
  // Under the file's lock: a file another program made meanwhile is kept.
  const std::string ruleFile = mgrs.GetItem(0).ConfigfilePath();
  // UpdateRuleFile runs the callback on the file under its lock; a non-empty text returned from it
  // refuses the save. Checking again there catches a file that another program made after the
  // check above.
  const TRuleFileSave saved = UpdateRuleFile(mgrs.GetItem(0), [&ruleFile](TInstances& fresh) {
    if (FileExists(ruleFile))
      return std::string(
          "it exists already (written by another program meanwhile); nothing was "
          "written over it");
    // Fills the empty set with the default rule "Standard", which is then saved.
    fresh.Init();
    return std::string();
  });
  if (saved.State != TRuleFileSaveState::Written) {
    err << "brevora rules init: the rule file was not written:\n"
        << saved.File << ": " << saved.Reason << "\n";
    return EX_CANTCREAT;
  }
  // The name printed is the one start-up looked for, which is the first manager's file written
  // above.
  out << "Wrote the rule \"Standard\" to " << found.ruleFile
      << " (readable by its owner only).\n"
         "Next: \"brevora rules show Standard\" shows its fields, \"brevora check\" what is\n"
         "still missing.\n";
  return EX_OK;
}

// The rule a command that edits or reads fields works on; nullptr (said
// why) when there is none.
TInstance* FindNamedRule(TInstances& insts, const std::string& name, std::string_view action,
                         std::ostream& err) {
  // An exact selector name, as the list prints it: "Shop-->Main (3)" and not "Main".
  TInstance* rule = insts.FindInstanceByComboname(name);
  if (!rule)
    err << "brevora rules " << action << ": no rule \"" << name
        << "\" (\"brevora rules\" lists the selector names)\n";
  return rule;
}

// What the window's "Edit" gives: the form loaded from the rule.
RuleForm EditForm(TInstance& rule, const TInstanceMgrs& mgrs) {
  RuleFormContext context;
  // The moment of the edit and the manager file are handed to LoadRuleForm along with the rule;
  // dailyOnly is always set for the command line.
  context.now = NowDateTime();
  context.dailyOnly = true;
  context.managerFile = mgrs.sFilepath;
  return LoadRuleForm(rule, context);
}

std::string_view StateWord(TRuleFileSaveState state) {
  // ChangedOnDisk is still printed when a file other than the edited rule's own file changed on
  // disk, because StoreAndSave tries again only for that one file.
  switch (state) {
    case TRuleFileSaveState::Written:
      return "Written";
    case TRuleFileSaveState::Unchanged:
      return "Unchanged";
    case TRuleFileSaveState::Refused:
      return "Refused";
    case TRuleFileSaveState::Failed:
      return "Failed";
    case TRuleFileSaveState::ChangedOnDisk:
      return "Changed on disk";
  }
  return "Failed";
}

// The command's edit of a rule's form, made once more on the rule as its
// file holds it now when the file changed since it was read.
using FormEdit = std::function<void(RuleForm& form, TInstance& rule)>;

// The rule's file changed on disk since it was read: under its lock the file
// is read again and the same edit is made to the rule as it is there now,
// so nothing the other writer saved is lost.
TRuleFileSave SaveEditAgain(const FormEdit& edit, const std::string& comboName,
                            const TInstanceMgr& mgr, const TInstanceMgrs& mgrs) {
  applog::Info("Configfile " + mgr.ConfigfilePath() +
               " was changed on disk since it was read; the change of rule " + comboName +
               " is made to the file as it is now.");
  // An empty returned text lets the file be saved, and any other text refuses it. A rule that is
  // gone from the file refuses the save instead of adding the rule back.
  return UpdateRuleFile(mgr, [&](TInstances& fresh) -> std::string {
    TInstance* rule = fresh.FindInstanceByComboname(comboName);
    if (!rule)
      return "the rule \"" + comboName +
             "\" is no longer in the file (another program removed or renamed it); nothing was "
             "changed";
    RuleForm form = EditForm(*rule, mgrs);
    edit(form, *rule);
    StoreRuleForm(form, *rule);
    return {};
  });
}

// What the window's "Save" does after the edit: the form into the rule, then
// one save of the rule files; the outcome of each file is printed.
int StoreAndSave(const RuleForm& form, const FormEdit& edit, TInstance& rule, TInstances& insts,
                 const TInstanceMgrs& mgrs, std::string_view action, std::ostream& out,
                 std::ostream& err) {
  // The form goes into the rule in memory, then every rule file is saved in one go, so one outcome
  // covers all the files.
  StoreRuleForm(form, rule);
  TInstancesSaveOutcome outcome = insts.SaveToXML(mgrs);
  const TInstanceMgr* mgr = mgrs.FindInstanceMgrByID(rule.GetInstanceMgrID());
  // Only the file of the edited rule's manager is tried again; the retry's result replaces that
  // file's entry, so the lines printed below show how it ended.
  for (TRuleFileSave& file : outcome.Files)
    if (mgr && file.State == TRuleFileSaveState::ChangedOnDisk &&
        file.File == mgr->ConfigfilePath())
      file = SaveEditAgain(edit, rule.GetInstanceComboName(), *mgr, mgrs);
  for (const TRuleFileSave& file : outcome.Files) {
    out << StateWord(file.State) << ": " << file.File;
    if (!file.Reason.empty())
      out << " (" << file.Reason << ")";
    out << "\n";
  }
  // Success only when every file's outcome is good; otherwise the problems are listed and the exit
  // is EX_CANTCREAT (73).
  if (outcome)
    return EX_OK;
  err << "brevora rules " << action << ": the rule \"" << rule.GetInstanceComboName()
      << "\" could not be saved:\n"
      << outcome.ProblemText() << "\n";
  return EX_CANTCREAT;
}

// A rule that start-up made because no rule file could be loaded is saved
// nowhere yet; "init" writes it first.
bool RuleIsSaved(const TInstance& rule, std::string_view action, std::ostream& err) {
  // An empty Configfile marks the rule start-up made up when nothing could be loaded; a change to
  // it would have no file to go to.
  if (!rule.Configfile.empty())
    return true;
  err << "brevora rules " << action << ": the rule \"" << rule.GetInstanceComboName()
      << "\" is in no rule file yet; \"brevora rules init\" writes it\n";
  return false;
}

// The same field twice on one line: which one was meant is a guess.
std::optional<std::string> RepeatedField(std::string_view field, std::vector<std::string>& seen) {
  // Compared without regard to ASCII case: "smtpport=1 SMTPPort=2" refuses "SMTPPort: given more
  // than once". The seen list is shared by the assignments and the --secret-stdin fields, so a
  // field given in both ways is refused too.
  const std::string key = LowerAscii(field);
  if (std::find(seen.begin(), seen.end(), key) != seen.end())
    return std::string(field) + ": given more than once";
  seen.push_back(key);
  return std::nullopt;
}

// What "check" would call an error in an address or the service's address:
// refused here already, before it reaches the rule file. Empty values are
// the check's business (a field may be filled in later).
std::optional<std::string> ValueProblem(std::string_view field, std::string_view value) {
  // Blank values pass here, so a field can be emptied now and filled in later.
  if (TrimControlAndBlank(value).empty())
    return std::nullopt;
  // Field names match without regard to ASCII case, as they do in SetFieldInForm.
  const auto is = [field](std::string_view name) { return SameTextAscii(field, name); };
  std::optional<std::string> problem;
  if (is("WebServiceAddress"))
    problem = WebServiceAddressProblem(value);
  else if (is("SupervisorAddress") || is("ResponseBCCAddresses"))
    problem = MailAddressListProblem(value);
  else if (is("ResponseSenderAddress") || is("ForwardOtherAddress") ||
           is("ForwardSuccessfullyAddress") || is("ForwardErroneousAddress") ||
           is("InternalSenderAddress") || is("EMailAddressForActivation") || is("TestmailEMail"))
    problem = MailAddressProblem(value);
  if (!problem)
    return std::nullopt;
  return std::string(field) + ": " + *problem;
}

// A field that holds a secret: never taken from the command line, never printed.
bool IsSecretField(std::string_view name) {
  const RuleField* field = FindRuleField(name);
  // A name that is not a known field is not a secret; SetFieldInForm refuses unknown fields later.
  return field && field->encoding == FieldEncoding::Password;
}

// One line of the input for a --secret-stdin field, without its line break;
// at a terminal after a prompt, with the echo off. nullopt at the end of input.
std::optional<std::string> ReadSecretLine(const std::string& field) {
  // The prompt goes to stderr, so the standard output stays free for the outcome lines.
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios before{};
  if (terminal) {
    std::cerr << field << ": " << std::flush;
    if (tcgetattr(STDIN_FILENO, &before) == 0) {
      termios quiet = before;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also drops input typed before the prompt, so stray keys do not become part of
      // the secret.
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    // With echo off the Enter key did not show, so the line break is printed here.
    std::cerr << "\n";
  }
  if (!got)
    return std::nullopt;
  // Input with CRLF line endings would otherwise leave a carriage return at the end of the secret.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

int SetFields(const Request& request, TInstances& insts, const TInstanceMgrs& mgrs,
              std::ostream& out, std::ostream& err) {
  TInstance* rule = FindNamedRule(insts, request.operands[0], "set", err);
  if (!rule)
    return EX_NOINPUT;
  if (!RuleIsSaved(*rule, "set", err))
    return EX_NOINPUT;
  // One form takes every change; the rule itself is not touched until StoreAndSave, so a refused
  // value leaves it as it was.
  RuleForm form = EditForm(*rule, mgrs);
  bool refused = false;
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, std::string>> assignments;
  // Every assignment is checked even after one is refused, so all the problems are printed in one
  // go.
  for (size_t i = 1; i < request.operands.size(); ++i) {
    const std::string& assignment = request.operands[i];
    const size_t equals = assignment.find('=');
    assignments.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
    const auto& [field, value] = assignments.back();
    std::optional<std::string> problem = RepeatedField(field, seen);
    // An empty value for a secret is allowed on the command line, since it reveals nothing:
    // "SMTPPassword=" clears the password.
    if (!problem && IsSecretField(field) && !value.empty())
      problem = field +
                ": a secret is not taken from the command line, where the shell's "
                "history and the process list keep it; give it with --secret-stdin " +
                field + " (or keep it out of the rule file with " + SecretSourceField(field) +
                "=\"command: PROGRAM\")";
    if (!problem)
      problem = ValueProblem(field, value);
    if (!problem)
      problem = SetFieldInForm(form, field, value);
    if (problem) {
      err << "brevora rules set: " << *problem << "\n";
      refused = true;
    }
  }
  // Secrets are read in the order given, each from its own input line; a field that is refused
  // before its line is read does not read a line.
  for (const std::string& field : request.secretFields) {
    std::optional<std::string> problem = RepeatedField(field, seen);
    if (!problem && !IsSecretField(field))
      problem = field +
                ": --secret-stdin takes a secret field (IncEMailPassword, SMTPPassword, "
                "HostingPassword, the OAuth client secrets and private keys)";
    std::optional<std::string> value;
    if (!problem && !(value = ReadSecretLine(field)))
      problem = field + ": no secret came on the input";
    if (!problem)
      problem = SetFieldInForm(form, field, *value);
    if (problem) {
      err << "brevora rules set: " << *problem << "\n";
      refused = true;
    } else {
      assignments.emplace_back(field, *value);
    }
  }
  // All or nothing: a single refused value leaves the rule and its file unchanged, with EX_DATAERR
  // (65).
  if (refused) {
    err << "brevora rules set: nothing was changed\n";
    return EX_DATAERR;
  }
  // The values were taken above; set again, they are taken the same way.
  const FormEdit again = [assignments](RuleForm& fresh, TInstance&) {
    for (const auto& [field, value] : assignments)
      SetFieldInForm(fresh, field, value);
  };
  return StoreAndSave(form, again, *rule, insts, mgrs, "set", out, err);
}

// For a password field: whether the rule holds one; nullopt for other fields.
std::optional<bool> PasswordIsSet(const TInstance& rule, const std::string& name) {
  const RuleField* field = FindRuleField(name);
  if (!field || field->encoding != FieldEncoding::Password)
    return std::nullopt;
  // A new rule's placeholder (the hosting password's) is no password set.
  const std::string& password = rule.*std::get<std::string TInstance::*>(field->member);
  // A password equal to the field's initial value counts as not set.
  return !password.empty() && password != field->initial;
}

// For a secret field: how it is set ("set (passwords are never printed)",
// "from command (IncEMailPasswordFrom)", "not set"); nullopt for other fields.
std::optional<std::string> SecretIsSet(const TInstance& rule, const std::string& name) {
  const RuleField* field = FindRuleField(name);
  if (!field || field->encoding != FieldEncoding::Password)
    return std::nullopt;
  // A non-empty state means the secret comes from a source named in its "From" field; that is said
  // instead of whether a value is stored.
  const std::string state = SecretStateText(rule, field->element);
  if (!state.empty())
    return state;
  const std::optional<bool> set = PasswordIsSet(rule, name);
  // Dereferencing is sound here: PasswordIsSet makes the same password check as above, so it
  // returns a value.
  return *set ? "set (passwords are never printed)" : "not set";
}

int GetField(const Request& request, TInstances& insts, std::ostream& out, std::ostream& err) {
  const TInstance* rule = FindNamedRule(insts, request.operands[0], "get", err);
  if (!rule)
    return EX_NOINPUT;
  // A secret field is answered with its state only, so "get" never prints a password.
  if (const std::optional<std::string> state = SecretIsSet(*rule, request.operands[1])) {
    out << *state << "\n";
    return EX_OK;
  }
  std::string reason;
  // FieldText gives nothing for a field it cannot print, with the reason, and the exit is then
  // EX_DATAERR.
  const std::optional<std::string> value = FieldText(*rule, request.operands[1], reason);
  if (!value) {
    err << "brevora rules get: " << reason << "\n";
    return EX_DATAERR;
  }
  out << ShownValue(*value) << "\n";
  return EX_OK;
}

void ShowTexts(const RuleForm& form, int32_t language, const std::string& rule, std::ostream& out) {
  const std::string name = LanguageNameFromNumber(language);
  out << "Response texts of language " << language << " (" << (name.empty() ? "no name" : name)
      << ") of rule \"" << rule << "\":\n";
  // Each response kind has a subject control and a body control in the form; the texts are printed
  // in the order ResponseKindNames gives them.
  for (std::string_view kind : ResponseKindNames()) {
    std::string subject, body;
    ResponseKindControls(kind, subject, body);
    const std::string& text = form.texts.at(body);
    // A line break is added only where the body lacks one, so the next "==" heading always starts
    // on its own line.
    out << "== " << kind << "\n"
        << "Subject: " << form.texts.at(subject) << "\n"
        << "Body:\n"
        << text << (text.empty() || text.ends_with('\n') ? "" : "\n");
  }
}

// The body for a response text: the file's text with one line break at its
// end dropped (what an editor adds); nullopt when it cannot be read.
std::optional<std::string> ReadBody(const std::string& file) {
  std::string text;
  // "-" reads the whole standard input.
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream stream(file, std::ios::binary);
    // A directory can sometimes be opened as a stream, so it is refused explicitly.
    if (!stream || std::filesystem::is_directory(file))
      return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad())
      return std::nullopt;
  }
  // Only one line break is dropped: "Hello\n\n" becomes "Hello\n", and "Hello\r\n" becomes
  // "Hello".
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

int Texts(const Request& request, TInstances& insts, const TInstanceMgrs& mgrs, std::ostream& out,
          std::ostream& err) {
  TInstance* rule = FindNamedRule(insts, request.operands[0], "texts", err);
  if (!rule)
    return EX_NOINPUT;
  RuleForm form = EditForm(*rule, mgrs);
  // The language is given by number or name, and only languages the rule already has are accepted.
  const std::optional<int32_t> language = FormLanguageNumber(form, request.operands[1]);
  if (!language) {
    err << "brevora rules texts: the rule has no language \"" << request.operands[1] << "\" ("
        << LanguageChoicesText(form) << ")\n";
    return EX_DATAERR;
  }
  // As the window's language list does: the texts of that language go into
  // the form, and "Save" stores them back into it.
  LoadLanguageTexts(*rule, *language, form);
  if (!request.textKind) {
    ShowTexts(form, *language, rule->GetInstanceComboName(), out);
    return EX_OK;
  }
  std::string subjectControl, bodyControl;
  // An unknown kind is a usage error, EX_USAGE, and not a data error.
  if (!ResponseKindControls(*request.textKind, subjectControl, bodyControl)) {
    err << "brevora rules texts: no text kind \"" << *request.textKind
        << "\" (Success, DeniedOrLocked, NotInList, GeneralError)\n";
    return EX_USAGE;
  }
  // Showing texts works for an unsaved rule; only changing them needs a rule file.
  if (!RuleIsSaved(*rule, "texts", err))
    return EX_NOINPUT;
  if (request.subject) {
    // A line break in a subject is refused outright.
    if (request.subject->find_first_of("\r\n") != std::string::npos) {
      err << "brevora rules texts: a subject is one line; nothing was changed\n";
      return EX_DATAERR;
    }
    form.texts[subjectControl] = *request.subject;
  }
  if (request.bodyFile) {
    const std::optional<std::string> body = ReadBody(*request.bodyFile);
    if (!body) {
      err << "brevora rules texts: cannot read \"" << *request.bodyFile
          << "\"; nothing was changed\n";
      return EX_NOINPUT;
    }
    // The body is stored in the form's widget format, as if typed into the window.
    form.texts[bodyControl] = WidgetTextFromRuleText(*body);
  }
  // "$$keys" is accepted only in the texts of the Success kind.
  const bool success = SameTextAscii(*request.textKind, "Success");
  // Both texts are checked, including a part that was not changed, so a stored text with an
  // unknown placeholder also blocks the save.
  for (const std::string& control : {subjectControl, bodyControl}) {
    if (const std::optional<std::string> unknown =
            UnknownResponsePlaceholder(form.texts[control], success)) {
      err << "brevora rules texts: the placeholder " << *unknown
          << " is not filled in (known: $$project, $$name, $$email, $$moduleid, $$serial"
          << (success ? ", $$keys" : "") << "); nothing was changed\n";
      return EX_DATAERR;
    }
  }
  // Copies of the new texts: the retry loads the fresh file's texts first and then needs these to
  // lay over them.
  const std::string subject = form.texts[subjectControl];
  const std::string body = form.texts[bodyControl];
  // On a retry only the parts given on the command line replace the fresh texts, so a text that
  // another writer saved in the meantime survives.
  const FormEdit again = [&](RuleForm& fresh, TInstance& freshRule) {
    LoadLanguageTexts(freshRule, *language, fresh);
    if (request.subject)
      fresh.texts[subjectControl] = subject;
    if (request.bodyFile)
      fresh.texts[bodyControl] = body;
  };
  return StoreAndSave(form, again, *rule, insts, mgrs, "texts", out, err);
}

// A flag ("--json") among the words: taken out; whether it was there.
bool TakeFlag(std::vector<std::string_view>& args, std::string_view flag) {
  // Only the first copy is taken out; a second "--json" stays among the words and fails the parse
  // as an extra word.
  const auto at = std::find(args.begin(), args.end(), flag);
  if (at == args.end())
    return false;
  args.erase(at);
  return true;
}

void PrintJson(const nlohmann::ordered_json& document, std::ostream& out) {
  // With the replace handler, a text that is not valid UTF-8 is printed with replacement
  // characters instead of making dump throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

// The list as one JSON document, named as the table names its columns.
void ListRulesJson(TInstances& insts, const StartupSearchResult& found, std::ostream& out) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  const TInstance* active = &insts.GetActiveInstance();
  for (int i = 0; i < insts.Count(); ++i) {
    const TInstance& rule = insts.GetItem(i);
    // An unsaved rule has an empty rule_file here, where the table prints "(not saved yet)".
    rules.push_back({{"rule", rule.GetInstanceComboName()},
                     {"rule_file", rule.Configfile},
                     {"manager", ManagerText(rule)},
                     {"active", &rule == active}});
  }
  nlohmann::ordered_json document = {{"manager_file", found.managerFile}, {"rules", rules}};
  // "rule_file" is present only without a manager file, just as the table prints it.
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
    // Only indented "Name = value" lines are fields; headings and other lines of the dump are
    // skipped.
    if (!line.starts_with("  ") || equals == std::string::npos)
      continue;
    const std::string shown = FieldLineText(line);
    // The key is the field name with its indent and padding trimmed; the value is cut from the
    // shown line, so a day-0 date reads "never" here too.
    fields[TrimControlAndBlank(line.substr(0, equals))] = shown.substr(equals + 3);
  }
  nlohmann::ordered_json schedules = nlohmann::ordered_json::array();
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    const TSchedule& schedule = rule.Schedules.GetItem(i);
    // Unlike the text form, RunEveryXDays and RunEveryXMinutes go out as JSON values here and not
    // through BoolToText.
    schedules.push_back({{"Schedulename", schedule.Schedulename},
                         {"RunMode", schedule.RunMode},
                         {"RunAtDate", MomentText(schedule.RunAtDate, false)},
                         {"RunAtTime", MomentText(schedule.RunAtTime, true)},
                         {"RunEveryXDays", schedule.RunEveryXDays},
                         {"RunDays", schedule.RunDays},
                         {"RunDailyAt", MomentText(schedule.RunDailyAt, true)},
                         {"RunEveryXMinutes", schedule.RunEveryXMinutes},
                         {"RunMinutes", schedule.RunMinutes}});
  }
  nlohmann::ordered_json languages = nlohmann::ordered_json::array();
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    languages.push_back({{"Language", language.Language},
                         {"name", LanguageNameFromNumber(language.Language)},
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
             {"schedules", schedules},
             {"response_languages", languages}},
            out);
}

// The arguments of "preview" when it is the action: the words after it, and
// the rule or manager file given before it (the command line hands them on
// first, wherever the operator typed them).
std::optional<std::vector<std::string_view>> PreviewArguments(
    const std::vector<std::string_view>& words) {
  std::vector<std::string_view> files;
  size_t at = 0;
  // Only file options standing before "preview" are moved: ["--rule-file", "r.xml", "preview",
  // "Standard"] becomes ["Standard", "--rule-file", "r.xml"].
  while (at + 1 < words.size() && (words[at] == "--rule-file" || words[at] == "--manager-file")) {
    files.push_back(words[at]);
    files.push_back(words[at + 1]);
    at += 2;
  }
  if (at >= words.size() || words[at] != "preview")
    return std::nullopt;
  std::vector<std::string_view> args(words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                     words.end());
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

}  // namespace

int RunRulesCommand(const std::vector<std::string_view>& words, std::ostream& out,
                    std::ostream& err) {
  // "preview" is handed on before the flags are taken out, so its own words reach it untouched.
  if (std::optional<std::vector<std::string_view>> preview = PreviewArguments(words))
    return RunRulesPreviewCommand(*preview, out, err);
  std::vector<std::string_view> args = words;
  // Flags are taken out wherever they stand, before the parse; which actions accept them is
  // checked after it.
  const bool json = TakeFlag(args, "--json");
  const bool withTexts = TakeFlag(args, "--languages");
  std::string problem;
  const std::optional<Request> request = ParseArguments(args, problem);
  if (request && json && !request->action.empty() && request->action != "show")
    problem = "--json belongs to the list and to \"show\"";
  if (request && withTexts && request->action != "show")
    problem = "--languages belongs to \"show\"";
  // A failed parse or a misplaced flag prints the problem followed by the whole usage text, with
  // EX_USAGE.
  if (!request || !problem.empty()) {
    err << "brevora rules: " << problem << "\n" << kUsage;
    return EX_USAGE;
  }
  // "init" runs its own start-up search, without the file options, which ParseArguments has
  // refused for it already.
  if (request->action == "init")
    return InitRules(out, err);
  StartupSearchOptions options = request->options;
  // Only "set" and "texts --set" write; the rest creates no folder.
  options.readOnly = request->action != "set" && !request->textKind;
  // A file named on the command line must exist; the search would otherwise fall back to other
  // files or make up the default rule.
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
    // On a machine with no rule files at all, the "Loading of configfiles failed." line is left
    // out, since NoRuleFileYet explains that case; every other problem is printed.
    const bool nothingThere = RuleFilesMissing(found, mgrs);
    for (const std::string& line : problems.Lines())
      if (!nothingThere || line != kNothingLoaded)
        err << "brevora rules: " << line << "\n";
  }

  // What did load is still listed; a file that does not parse is an error.
  const int unusable = ReportUnparsableConfiguration(found, mgrs, "rules", err);
  // The list is printed even when a file does not parse; the exit code then reports the file that
  // could not be used.
  if (request->action.empty()) {
    if (json)
      ListRulesJson(insts, found, out);
    else
      ListRules(insts, found, out);
    if (unusable != EX_OK)
      return unusable;
    // A list made only of the made-up default rule exits with EX_NOINPUT.
    return NoRuleFileYet(found, err) ? EX_NOINPUT : EX_OK;
  }
  // Every action other than the list stops here when a file does not parse, before it reads or
  // changes anything.
  if (unusable != EX_OK)
    return unusable;
  if (request->action == "set")
    return SetFields(*request, insts, mgrs, out, err);
  if (request->action == "get")
    return GetField(*request, insts, out, err);
  if (request->action == "texts")
    return Texts(*request, insts, mgrs, out, err);
  // Only "show" is left by this point, since ParseArguments accepts no other action.
  const TInstance* rule = insts.FindInstanceByComboname(request->operands[0]);
  if (!rule) {
    err << "brevora rules: no rule \"" << request->operands[0]
        << "\" (\"brevora rules\" lists the selector names)\n";
    return EX_NOINPUT;
  }
  if (json)
    ShowRuleJson(*rule, out);
  else
    ShowRule(*rule, withTexts, out);
  return EX_OK;
}

// Returns the same text that usage errors print.
std::string_view RulesCommandUsage() {
  return kUsage;
}

}  // namespace brevora

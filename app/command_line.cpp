/*
 * Turns the program's arguments into a CommandLine with the CLI11 library: a command name with its
 * words, the rule files, whether the command only shows things, or an exit code when the line was
 * already answered (help, version, usage error). Grammar declares every command and action with
 * its options and keeps, for each CLI::App, the Forward entries they were declared with. After
 * parsing, WordsOf rebuilds from them a plain list of words, each value after its long option,
 * which the command then reads again. ReadCommandLine handles an empty line, an unknown first
 * word, parse errors, help, the version and a missing command, in that order, before it fills the
 * line.
 */
#include "app/command_line.h"

#include <sysexits.h>

#include <CLI/CLI.hpp>
#include <map>
#include <ostream>

#include "app/check_command.h"
#include "app/compose_request_command.h"
#include "app/demo_command.h"
#include "app/doctor_command.h"
#include "app/help_link_command.h"
#include "app/oauth_command.h"
#include "app/parse_command.h"
#include "app/paths_command.h"
#include "app/rules_command.h"
#include "app/run_command.h"
#include "app/send_test_command.h"
#include "app/serve_command.h"
#include "app/settings_command.h"
#include "app/spool_command.h"
#include "app/upload_command.h"
#include "foundation/version_info.h"

namespace brevora {

namespace {

// Synopsis of this text is its first line alone, since the line after it is empty.
constexpr const char* kProgramUsage =
    "Usage: brevora <command>\n"
    "\n"
    "Commands:\n"
    "  settings list|get|set ...   show or change the stored settings\n"
    "  rules [show NAME]           list the workflow rules start-up loads, or show one\n"
    "                              (--manager-file FILE / --rule-file FILE: other files;\n"
    "                              --json: one JSON document)\n"
    "  rules init                  write the default rule file when there is none yet\n"
    "  rules get NAME FIELD        print one field of a rule\n"
    "  rules set NAME FIELD=VALUE...\n"
    "                              change fields of a rule as the window does\n"
    "  rules texts NAME LANGUAGE [--set KIND --subject TEXT --body-file FILE]\n"
    "                              show or set a response language's texts\n"
    "  run NAME                    run the workflow of a rule once: answer the requests\n"
    "                              in its mailbox until it is empty (--dry-run: only\n"
    "                              show what it would do with each mail; --json, -q, -v)\n"
    "  parse FILE|-                read a mail and print its activation request fields\n"
    "  compose-request [options]   write a test activation request mail to the output\n"
    "  check [NAME]                check a rule (default: the active rule) for\n"
    "                              configuration errors; exit 78 when there are any\n"
    "                              (--json: one JSON document)\n"
    "  upload [NAME] [--port N]    upload the rule file of a rule (default: the active\n"
    "                              rule) to its hosting server by FTP\n"
    "  send-test [NAME] [--old]    send a test activation request mail to the mailbox\n"
    "                              of a rule (default: the active rule)\n"
    "  serve [--once|--dry-run]    the relay service: run every rule at the moments\n"
    "                              its schedules give, until stopped (-q: only errors,\n"
    "                              -v: the log's lines on the error output)\n"
    "  spool list|show|retry|drop [NAME]\n"
    "                              the mails a rule's runs keep: open entries and the\n"
    "                              quarantine (list --json: one JSON document)\n"
    "  paths                       print every file and folder the program uses\n"
    "  help-link [PAGE]            print the address of the online help for a page of\n"
    "                              the configurator window\n"
    "  demo [--keep]               show the relay at work with local servers and the\n"
    "                              activation service emulator, no account needed\n"
    "  doctor [NAME] [--json]      try the servers of a rule (default: the active rule)\n"
    "                              step by step and say what to change when one fails\n"
    "  oauth login|status|logout [RULE]\n"
    "                              sign in for a rule's OAuth 2.0 log-in, show the state\n"
    "                              of its tokens, or forget them\n"
    "  help [COMMAND]              print this text, or the usage of one command\n"
    "  -V, --version               print the program's name, version and build\n"
    "  -h, --help                  print this text; \"brevora COMMAND --help\" prints the\n"
    "                              usage of one command\n"
    "Options take their value as \"--opt value\" or \"--opt=value\".\n"
    "The commands that read rules (rules, check, run, doctor, serve, send-test, upload,\n"
    "spool, oauth) take -c FILE (--rule-file FILE) or --manager-file FILE: those\n"
    "files instead of the ones start-up finds.\n"
    "\n"
    "Exit codes:\n"
    "  0   done\n"
    "  64  wrong usage\n"
    "  65  bad input data (no request in the mail; a mail went to the quarantine; a\n"
    "      value \"rules set\" refused)\n"
    "  66  input missing (no such rule, file or entry)\n"
    "  69  a server could not be reached (mailbox, activation service, SMTP, FTP)\n"
    "  70  internal error\n"
    "  73  cannot create output (the spool, a settings root)\n"
    "  75  temporary failure: the rule is locked by another run, or answers wait in\n"
    "      the spool for a later try\n"
    "  77  no permission\n"
    "  78  configuration error (\"check\" findings)\n";

// An option or argument the command receives, in the order it was declared.
struct Forward {
  // The declared option, read after parsing through count() and results().
  CLI::Option* option;
  // Put before each value in the forwarded words, whichever short or long name was typed.
  std::string word;  // "--port"; empty for a positional argument
  // A flag forwards only its word, never a value.
  bool flag;
};

// Every command with its options; the words of a parsed line in plain form.
class Grammar {
 public:
  // CLI11 reports -h/--help as CallForHelp, which ReadCommandLine turns into the usage of the
  // chosen command.
  Grammar() {
    fApp.set_help_flag("-h,--help");
    fVersion = fApp.add_flag("-V,--version");
    // At most one top-level command; none is allowed so that "brevora --version" parses.
    fApp.require_subcommand(0, 1);
    DeclareCommands();
  }

  CLI::App& App() { return fApp; }
  bool VersionWanted() const { return fVersion->count() > 0; }
  bool Knows(const std::string& command) const {
    // "help" is known but has no usage entry, so UsageOf("help"), like UsageOf(""), gives the
    // program's usage.
    return fUsage.count(command) > 0 || command == "help";
  }
  std::string_view UsageOf(const std::string& command) const {
    const auto found = fUsage.find(command);
    return found == fUsage.end() ? ProgramUsage() : found->second;
  }

  // The top-level command the line chose so far; nullptr when none.
  CLI::App* Chosen() {
    const std::vector<CLI::App*> chosen = fApp.get_subcommands();
    // With at most one top-level command, the front is the only one.
    return chosen.empty() ? nullptr : chosen.front();
  }

  // The chosen command's words: its own options and arguments, then those of
  // its chosen action ("rules show NAME"), each value after its option.
  std::vector<std::string> WordsOf(CLI::App* command) const {
    // The command's name is not among its words. Example: "rules --json show X" gives "--json",
    // "show", "X".
    std::vector<std::string> words;
    AppendWords(command, words);
    for (CLI::App* action : command->get_subcommands()) {
      words.push_back(action->get_name());
      AppendWords(action, words);
    }
    return words;
  }

  std::string HelpTopic() const { return fHelpTopic; }

 private:
  CLI::App* Command(const std::string& name, std::string_view usage) {
    // Only a view of the usage text is stored, so the text must outlive the Grammar.
    CLI::App* command = fApp.add_subcommand(name);
    fUsage[name] = usage;
    return command;
  }
  CLI::App* Action(CLI::App* command, const std::string& name) {
    // fallthrough hands words the action does not know to its command, so "rules show X --json"
    // still sets the --json of rules.
    return command->add_subcommand(name)->fallthrough();
  }
  CLI::Option* Value(CLI::App* app, const std::string& names, const std::string& word,
                     const std::string& type) {
    // A value option set to take all its values forwards each one with its word before it.
    CLI::Option* option = app->add_option(names)->type_name(type);
    fForwards[app].push_back({option, word, false});
    return option;
  }
  void Flag(CLI::App* app, const std::string& names, const std::string& word) {
    // A flag takes no value: "--old=yes" is a usage error, not a guess.
    fForwards[app].push_back({app->add_flag(names)->disable_flag_override(), word, true});
  }
  void Argument(CLI::App* app, const std::string& name, bool required) {
    CLI::Option* argument = app->add_option(name);
    if (required)
      argument->required();
    fForwards[app].push_back({argument, "", false});
  }

  // -c/--rule-file FILE and --manager-file FILE, the same on every command
  // that reads rules. "rules" reads them among its words; the others get
  // them through the process start (CommandLine::ruleFile/managerFile).
  void RuleFiles(CLI::App* command, bool forward) {
    CLI::Option* managerFile = command->add_option("--manager-file")->type_name("FILE");
    CLI::Option* ruleFile = command->add_option("-c,--rule-file")->type_name("FILE");
    // Giving both files is a usage error.
    managerFile->excludes(ruleFile);
    // "rules" gets the files as "--manager-file FILE" or "--rule-file FILE" words, even when "-c"
    // was typed; the other commands' files go to fRuleFiles.
    if (forward) {
      fForwards[command].push_back({managerFile, "--manager-file", false});
      fForwards[command].push_back({ruleFile, "--rule-file", false});
      return;
    }
    fRuleFiles[command] = {ruleFile, managerFile};
  }

 public:
  // The files the chosen command was given, when it takes them as options.
  void TakeRuleFiles(CLI::App* command, CommandLine& line) const {
    const auto found = fRuleFiles.find(command);
    // "rules" is not in fRuleFiles, so its optional fields stay empty here.
    if (found == fRuleFiles.end())
      return;
    if (found->second.first->count() > 0)
      line.ruleFile = found->second.first->as<std::string>();
    if (found->second.second->count() > 0)
      line.managerFile = found->second.second->as<std::string>();
  }

 private:
  void AppendWords(CLI::App* app, std::vector<std::string>& words) const {
    const auto found = fForwards.find(app);
    if (found == fForwards.end())
      return;
    for (const Forward& forward : found->second) {
      // Options that were not given add no words. Words follow the declaration order, not the
      // order on the line: "run -v NAME" gives "NAME", "--verbose".
      if (forward.option->count() == 0)
        continue;
      if (forward.flag) {
        words.push_back(forward.word);
        continue;
      }
      for (const std::string& value : forward.option->results()) {
        // A positional argument has an empty word, so only its value is added.
        if (!forward.word.empty())
          words.push_back(forward.word);
        words.push_back(value);
      }
    }
  }

  void DeclareCommands() {
    CLI::App* settings = Command("settings", SettingsCommandUsage());
    // A bare "settings" is a usage error: exactly one action is required.
    settings->require_subcommand(1);
    CLI::App* list = Action(settings, "list");
    Flag(list, "--all", "--all");
    Flag(list, "--json", "--json");
    CLI::App* get = Action(settings, "get");
    Argument(get, "ROOT", true);
    Argument(get, "PATH", true);
    CLI::App* set = Action(settings, "set");
    Argument(set, "ROOT", true);
    Argument(set, "PATH", true);
    Argument(set, "KIND", true);  // the value, when the kind is left out
    Argument(set, "VALUE", false);
    Flag(set, "--new", "--new");

    CLI::App* rules = Command("rules", RulesCommandUsage());
    RuleFiles(rules, true);
    Flag(rules, "--json", "--json");
    // A bare "rules" is allowed and lists the rules.
    rules->require_subcommand(0, 1);
    CLI::App* ruleShow = Action(rules, "show");
    Argument(ruleShow, "NAME", true);
    Flag(ruleShow, "--languages", "--languages");
    Action(rules, "init");
    CLI::App* ruleGet = Action(rules, "get");
    Argument(ruleGet, "NAME", true);
    Argument(ruleGet, "FIELD", true);
    CLI::App* ruleSet = Action(rules, "set");
    Argument(ruleSet, "NAME", true);
    // FIELD=VALUE words, or secrets on the input only (checked by "rules").
    CLI::Option* assignments = ruleSet->add_option("FIELD=VALUE")
                                   ->expected(-1)
                                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The FIELD=VALUE words are forwarded bare, in the order given.
    fForwards[ruleSet].push_back({assignments, "", false});
    CLI::Option* secrets = ruleSet->add_option("--secret-stdin")
                               ->type_name("FIELD")
                               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Each repeated "--secret-stdin FIELD" is forwarded as its own pair of words.
    fForwards[ruleSet].push_back({secrets, "--secret-stdin", false});
    CLI::App* ruleTexts = Action(rules, "texts");
    Argument(ruleTexts, "NAME", true);
    Argument(ruleTexts, "LANGUAGE", true);
    Value(ruleTexts, "--set", "--set", "KIND");
    Value(ruleTexts, "--subject", "--subject", "TEXT");
    Value(ruleTexts, "--body-file", "--body-file", "FILE");
    CLI::App* rulePreview = Action(rules, "preview");
    Argument(rulePreview, "NAME", true);
    Value(rulePreview, "--language", "--language", "L");
    Value(rulePreview, "--kind", "--kind", "KIND");
    Value(rulePreview, "--mail", "--mail", "FILE");

    CLI::App* run = Command("run", RunCommandUsage());
    Argument(run, "NAME", false);
    RuleFiles(run, false);
    Flag(run, "--dry-run", "--dry-run");
    Flag(run, "--json", "--json");
    Flag(run, "-q,--quiet", "--quiet");
    Flag(run, "-v,--verbose", "--verbose");
    // The option is found by its long name, since the flag was declared as "-q,--quiet".
    run->get_option("--quiet")->excludes("--verbose");

    CLI::App* parse = Command("parse", ParseCommandUsage());
    Flag(parse, "--raw", "--raw");
    Flag(parse, "-v,--verbose", "--verbose");
    Argument(parse, "FILE", true);

    CLI::App* compose = Command("compose-request", ComposeRequestCommandUsage());
    // Every one of these is forwarded under its own name with one value.
    for (const char* name :
         {"--serial", "--project", "--module", "--email", "--to", "--language", "--level"})
      Value(compose, name, name, "TEXT");
    Flag(compose, "--random-codes", "--random-codes");
    Flag(compose, "--old", "--old");

    CLI::App* check = Command("check", CheckCommandUsage());
    Argument(check, "NAME", false);
    Flag(check, "--json", "--json");
    RuleFiles(check, false);

    CLI::App* upload = Command("upload", UploadCommandUsage());
    Argument(upload, "NAME", false);
    Value(upload, "--port", "--port", "N");
    RuleFiles(upload, false);

    CLI::App* sendTest = Command("send-test", SendTestCommandUsage());
    Argument(sendTest, "NAME", false);
    Flag(sendTest, "--old", "--old");
    Value(sendTest, "--level", "--level", "LEVEL");
    RuleFiles(sendTest, false);

    CLI::App* serve = Command("serve", ServeCommandUsage());
    Flag(serve, "--once", "--once");
    Flag(serve, "--dry-run", "--dry-run");
    // --once and --dry-run cannot be given together, nor --quiet and --verbose below.
    serve->get_option("--once")->excludes("--dry-run");
    Flag(serve, "-q,--quiet", "--quiet");
    Flag(serve, "-v,--verbose", "--verbose");
    serve->get_option("--quiet")->excludes("--verbose");
    Value(serve, "--refresh", "--refresh", "SECONDS");
    Value(serve, "--shard", "--shard", "K/N");
    Flag(serve, "--status", "--status");
    Flag(serve, "--json", "--json");
    RuleFiles(serve, false);

    CLI::App* spool = Command("spool", SpoolCommandUsage());
    spool->require_subcommand(1);
    RuleFiles(spool, false);
    CLI::App* spoolList = Action(spool, "list");
    Argument(spoolList, "RULE", false);
    Flag(spoolList, "--json", "--json");
    // "show" and "drop" each need the ENTRY they work on.
    for (const char* action : {"show", "drop"})
      Argument(Action(spool, action), "ENTRY", true);
    // "retry ENTRY" or "retry --all [RULE]"; the command checks which.
    CLI::App* spoolRetry = Action(spool, "retry");
    // Both are optional here, so "retry" alone also parses.
    Flag(spoolRetry, "--all", "--all");
    Argument(spoolRetry, "ENTRY", false);

    // Declared without options or arguments, so any word after "paths" fails as an extra argument.
    Command("paths", PathsCommandUsage());

    Argument(Command("help-link", HelpLinkCommandUsage()), "PAGE", false);
    CLI::App* demo = Command("demo", DemoCommandUsage());
    Flag(demo, "--keep", "--keep");
    Flag(demo, "--oauth", "--oauth");
    CLI::App* doctor = Command("doctor", DoctorCommandUsage());
    Argument(doctor, "NAME", false);
    Flag(doctor, "--json", "--json");
    Value(doctor, "--timeout", "--timeout", "SECONDS");
    Value(doctor, "--ftp-port", "--ftp-port", "N");
    // --skip may be repeated; each SERVER is forwarded as "--skip SERVER".
    Value(doctor, "--skip", "--skip", "SERVER")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    RuleFiles(doctor, false);

    CLI::App* oauth = Command("oauth", OAuthCommandUsage());
    oauth->require_subcommand(1);
    RuleFiles(oauth, false);
    // For "login" and "logout" the RULE is required and one of --incoming or --outgoing may pick a
    // side; for "status" the RULE is optional.
    for (const char* action : {"login", "status", "logout"}) {
      CLI::App* step = Action(oauth, action);
      Argument(step, "RULE", std::string_view(action) != "status");
      if (std::string_view(action) != "status") {
        Flag(step, "--incoming", "--incoming");
        Flag(step, "--outgoing", "--outgoing");
        step->get_option("--incoming")->excludes("--outgoing");
      }
    }
    // Only "login" takes --device or --browser, and never both.
    for (const char* method : {"--device", "--browser"})
      Flag(oauth->get_subcommand("login"), method, method);
    oauth->get_subcommand("login")->get_option("--device")->excludes("--browser");
    Flag(oauth->get_subcommand("status"), "--json", "--json");

    CLI::App* help = fApp.add_subcommand("help");
    // The topic is stored straight into fHelpTopic; "help" has neither Forward entries nor a usage
    // entry.
    help->add_option("COMMAND", fHelpTopic);
  }

  CLI::App fApp{"brevora", "brevora"};
  CLI::Option* fVersion = nullptr;
  std::map<std::string, std::string_view> fUsage;
  // The keys are Apps owned by fApp, valid as long as the Grammar lives.
  std::map<const CLI::App*, std::vector<Forward>> fForwards;
  std::map<const CLI::App*, std::pair<CLI::Option*, CLI::Option*>> fRuleFiles;
  std::string fHelpTopic;
};

// A line with an empty command tells the caller the line was answered and exitCode is the result.
CommandLine Answered(int exitCode) {
  CommandLine line;
  line.exitCode = exitCode;
  return line;
}

// The synopsis of a usage text: its "Usage:" line and the command lines
// below it, without the explanations.
std::string Synopsis(std::string_view usage) {
  // Example: for the check usage it keeps "Usage:" and "  brevora check [NAME] [--json]" and stops
  // at "Checks the rule...".
  std::string synopsis;
  size_t start = 0;
  while (start < usage.size()) {
    const size_t end = usage.find('\n', start);
    const std::string_view line =
        usage.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The first line is kept whatever it starts with.
    if (start > 0 && !line.starts_with("  brevora") && !line.starts_with("    "))
      break;
    synopsis += std::string(line) + "\n";
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return synopsis;
}

// A usage error: what was wrong and the command's synopsis, not the whole
// usage text (that is one "--help" away).
CommandLine UsageError(std::string_view where, const std::string& message, std::string_view usage,
                       std::ostream& err) {
  // where is empty or a command with a leading space, so the message reads "brevora: ..." or
  // "brevora check: ...".
  err << "brevora" << where << ": " << message << "\n"
      << Synopsis(usage) << "See \"brevora" << where << " --help\".\n";
  return Answered(EX_USAGE);
}

// Whether the command as chosen only shows things.
bool OnlyShows(CLI::App* command) {
  // The answer becomes CommandLine::readOnly.
  const std::string name = command->get_name();
  const std::vector<CLI::App*> actions = command->get_subcommands();
  const std::string action = actions.empty() ? "" : actions.front()->get_name();
  if (name == "paths" || name == "check" || name == "doctor" || name == "help-link")
    return true;
  // Bare "rules", "show", "get" and "preview" only show; "set", "init" and "texts" with --set
  // write.
  if (name == "rules")
    return action != "set" && action != "init" &&
           !(action == "texts" && actions.front()->get_option("--set")->count() > 0);
  // "serve" only shows with --dry-run or --status.
  if (name == "serve")
    return command->get_option("--dry-run")->count() > 0 ||
           command->get_option("--status")->count() > 0;
  if (name == "spool")
    return action == "list" || action == "show";
  if (name == "oauth")
    return action == "status";
  // "settings list --all" shows the defaults; only a first start of
  // "settings list" stores them (what it lists is what was stored).
  if (name == "settings")
    return action == "list" && actions.front()->get_option("--all")->count() > 0;
  return false;
}

// What was wrong with the line; a word left over is named the way the
// commands always named it.
std::string Explained(const CLI::ParseError& error, CLI::App& app) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // Example: "brevora paths foo" is reported as 'unexpected argument "foo"'.
    const std::vector<std::string> left = app.remaining(true);
    if (!left.empty())
      return "unexpected argument \"" + left.front() + "\"";
  }
  // Any other parse error keeps CLI11's own message.
  return error.what();
}

CommandLine Help(Grammar& grammar, std::ostream& out, std::ostream& err) {
  const std::string topic = grammar.HelpTopic();
  // "help" alone has an empty topic and prints the program's usage; an unknown topic is a usage
  // error with the program's synopsis.
  if (!topic.empty() && !grammar.Knows(topic))
    return UsageError(" help", "unknown command \"" + topic + "\"", ProgramUsage(), err);
  out << grammar.UsageOf(topic);
  return Answered(EX_OK);
}

}  // namespace

std::string_view ProgramUsage() {
  return kProgramUsage;
}

CommandLine ReadCommandLine(const std::vector<std::string>& args, std::ostream& out,
                            std::ostream& err) {
  if (args.empty()) {
    // An empty line gets only the synopsis and a hint, with exit 64.
    err << Synopsis(ProgramUsage()) << "See \"brevora --help\" for the commands.\n";
    return Answered(EX_USAGE);
  }
  Grammar grammar;
  // Checked before parsing so an unknown command gets this message; words starting with "-", such
  // as "-V", are left to the parser.
  if (!args[0].starts_with("-") && !grammar.Knows(args[0]))
    return UsageError("", "unknown command \"" + args[0] + "\"", ProgramUsage(), err);

  // CLI11 skips the first word as the program name; the pointers point into args, which outlive
  // the parse.
  std::vector<const char*> argv{"brevora"};
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  CLI::App& app = grammar.App();
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    // Example: "check --help" has chosen "check" when the help is called for, so the check usage
    // is printed, with exit 0.
    CLI::App* chosen = grammar.Chosen();
    out << (chosen ? grammar.UsageOf(chosen->get_name()) : ProgramUsage());
    return Answered(EX_OK);
  } catch (const CLI::ParseError& error) {
    const std::string message = Explained(error, app);
    CLI::App* chosen = grammar.Chosen();
    // An error before any command was chosen gets the program's synopsis.
    if (!chosen)
      return UsageError("", message, ProgramUsage(), err);
    return UsageError(" " + chosen->get_name(), message, grammar.UsageOf(chosen->get_name()), err);
  }

  // The version is printed even when a command was given as well, and the command does not run.
  if (grammar.VersionWanted()) {
    out << TQSInfo().ProgramTitle() << "\n";
    return Answered(EX_OK);
  }
  CLI::App* chosen = grammar.Chosen();
  if (!chosen) {
    err << Synopsis(ProgramUsage()) << "See \"brevora --help\" for the commands.\n";
    return Answered(EX_USAGE);
  }
  if (chosen->get_name() == "help")
    return Help(grammar, out, err);
  CommandLine line;
  line.command = chosen->get_name();
  // Values are read from the parsed options, so this must follow a successful parse.
  line.words = grammar.WordsOf(chosen);
  grammar.TakeRuleFiles(chosen, line);
  line.readOnly = OnlyShows(chosen);
  return line;
}

}  // namespace brevora

// brevora: the headless command line of the configurator.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/check_command.h"
#include "app/compose_request_command.h"
#include "app/parse_command.h"
#include "app/process_objects.h"
#include "app/rules_command.h"
#include "app/run_command.h"
#include "app/send_test_command.h"
#include "app/serve_command.h"
#include "app/settings_command.h"
#include "app/upload_command.h"
#include "foundation/version_info.h"

namespace {

// Exit code of a command that could not start because another process keeps
// the settings locked (a temporary failure: try again later).
constexpr int kExitSettingsLocked = 75;

// Every command starts the process-wide objects first. A settings database
// that another process keeps locked ends the command there (the store has
// already said which one on stderr) instead of working on guesses.
template <typename Command>
int Started(Command command) {
  brevora::ProcessObjects process;
  if (process.SettingsStoreLocked()) {
    std::cerr << "brevora: nothing was done; try again once the settings database is free\n";
    return kExitSettingsLocked;
  }
  return command(process);
}

void PrintUsage(std::ostream& out) {
  out << "Usage: brevora <command>\n"
         "\n"
         "Commands:\n"
         "  settings list|get|set ...   show or change the stored settings\n"
         "  rules [show NAME]           list the workflow rules start-up loads, or show one\n"
         "                              (--manager-file FILE / --rule-file FILE: other files)\n"
         "  run NAME                    run the workflow of a rule once: answer the requests\n"
         "                              in its mailbox until it is empty\n"
         "  parse FILE|-                read a mail and print its activation request fields\n"
         "  compose-request [options]   write a test activation request mail to the output\n"
         "  check [NAME]                check a rule (default: the active rule) for\n"
         "                              configuration errors; exit 1 when there are any\n"
         "  upload [NAME] [--port N]    upload the rule file of a rule (default: the active\n"
         "                              rule) to its hosting server by FTP\n"
         "  send-test [NAME] [--old]    send a test activation request mail to the mailbox\n"
         "                              of a rule (default: the active rule)\n"
         "  serve [--once|--dry-run]    the relay service: run every rule at the moments\n"
         "                              its schedules give, until stopped\n"
         "  --version                   print the program's name, version and build\n"
         "  --help                      print this text\n";
}

int Run(const std::vector<std::string_view>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintUsage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << brevora::TQSInfo().ProgramTitle() << "\n";
    return 0;
  }
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (args[0] == "settings") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunSettingsCommand(rest, std::cout, std::cerr);
    });
  }
  if (args[0] == "rules") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunRulesCommand(rest, std::cout, std::cerr);
    });
  }
  if (args[0] == "run") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunRunCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (args[0] == "parse") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunParseCommand(rest, std::cin, std::cout, std::cerr);
    });
  }
  if (args[0] == "compose-request") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunComposeRequestCommand(rest, std::cin, std::cout, std::cerr);
    });
  }
  if (args[0] == "check") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunCheckCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (args[0] == "upload") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunUploadCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (args[0] == "send-test") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunSendTestCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (args[0] == "serve") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunServeCommand(process, rest, std::cout, std::cerr);
    });
  }
  std::cerr << "brevora: unknown command \"" << args[0] << "\"\n\n";
  PrintUsage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return Run(args);
}

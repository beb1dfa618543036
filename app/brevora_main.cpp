// brevora: the headless command line of the configurator.

#include <sysexits.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/check_command.h"
#include "app/command_line.h"
#include "app/compose_request_command.h"
#include "app/demo_command.h"
#include "app/doctor_command.h"
#include "app/help_link_command.h"
#include "app/parse_command.h"
#include "app/paths_command.h"
#include "app/rules_command.h"
#include "app/run_command.h"
#include "app/send_test_command.h"
#include "app/serve_command.h"
#include "app/settings_command.h"
#include "app/spool_command.h"
#include "app/unreadable_configuration.h"
#include "app/upload_command.h"
#include "process/process_objects.h"

namespace {

// Exit code of a command that could not start because another process keeps
// the settings locked (a temporary failure: try again later).
constexpr int kExitSettingsLocked = EX_TEMPFAIL;

// Every command starts the process-wide objects first. A settings database
// that another process keeps locked ends the command there (the store has
// already said which one on stderr) instead of working on guesses.
template <typename Command>
int Started(Command command, bool showRuleFileWarnings = true) {
  brevora::ProcessObjects process;
  if (process.SettingsStoreLocked()) {
    std::cerr << "brevora: nothing was done; try again once the settings database is free\n";
    return kExitSettingsLocked;
  }
  // Passwords that others can read: the log has it, the operator sees it here.
  if (showRuleFileWarnings)
    for (const std::string& warning : process.Instances().PasswordExposureWarnings())
      std::cerr << "brevora: warning: " << warning << "\n";
  return command(process);
}

// A rule or manager file that does not parse ends a command that works on
// one rule before it looks for the rule: "no rule" would hide the cause.
bool ConfigurationUnparsable(brevora::ProcessObjects& process, const std::string& command) {
  return brevora::ReportUnparsableConfiguration(process.Startup(), process.InstanceMgrs(), command,
                                                std::cerr);
}

int Run(const std::vector<std::string>& argv) {
  // The line is read before any process-wide object starts: help, the
  // version and usage errors touch no file.
  const brevora::CommandLine line = brevora::ReadCommandLine(argv, std::cout, std::cerr);
  if (line.command.empty())
    return line.exitCode;
  const std::vector<std::string_view> rest(line.words.begin(), line.words.end());
  if (line.command == "settings") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunSettingsCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "rules") {
    // It loads the rule files itself and shows what that load reported.
    return Started(
        [&](brevora::ProcessObjects&) {
          return brevora::RunRulesCommand(rest, std::cout, std::cerr);
        },
        false);
  }
  if (line.command == "run") {
    return Started([&](brevora::ProcessObjects& process) {
      if (ConfigurationUnparsable(process, "run"))
        return EX_CONFIG;
      return brevora::RunRunCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "parse") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunParseCommand(rest, std::cin, std::cout, std::cerr);
    });
  }
  if (line.command == "compose-request") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunComposeRequestCommand(rest, std::cin, std::cout, std::cerr);
    });
  }
  if (line.command == "check") {
    return Started([&](brevora::ProcessObjects& process) {
      if (ConfigurationUnparsable(process, "check"))
        return EX_CONFIG;
      return brevora::RunCheckCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "upload") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunUploadCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "spool") {
    return Started([&](brevora::ProcessObjects&) {
      return brevora::RunSpoolCommand(rest, std::cout, std::cerr);
    });
  }
  if (line.command == "send-test") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunSendTestCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "paths") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunPathsCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "serve") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunServeCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "help-link") {
    return Started([&](brevora::ProcessObjects& process) {
      return brevora::RunHelpLinkCommand(process, rest, std::cout, std::cerr);
    });
  }
  // The demo keeps its own settings in a temporary folder: the operator's
  // are never opened, so no process-wide object starts here.
  if (line.command == "demo")
    return brevora::RunDemoCommand(rest, std::cout, std::cerr);
  if (line.command == "doctor") {
    return Started([&](brevora::ProcessObjects& process) {
      if (ConfigurationUnparsable(process, "doctor"))
        return EX_CONFIG;
      return brevora::RunDoctorCommand(process, rest, std::cout, std::cerr);
    });
  }
  // The grammar knows no command that is not dispatched above.
  std::cerr << "brevora: internal error: command \"" << line.command << "\" has no handler\n";
  return EX_SOFTWARE;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const std::exception& error) {
    std::cerr << "brevora: internal error: " << error.what() << "\n";
    return EX_SOFTWARE;
  }
}

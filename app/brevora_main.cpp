// brevora: the headless command line of the configurator.

#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
#include "app/oauth_command.h"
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
#include "foundation/folders.h"
#include "process/process_objects.h"
#include "workflow/spool.h"

namespace {

// Exit code of a command that could not start because another process keeps
// the settings locked (a temporary failure: try again later).
constexpr int kExitSettingsLocked = EX_TEMPFAIL;

// The files named on the command line, checked before anything starts: a
// file that is not there is missing input (66), one the user may not read
// a permission problem (77).
int NamedFileProblem(const brevora::CommandLine& line, std::ostream& err) {
  for (const auto& [what, file] :
       {std::pair{"rule file", line.ruleFile}, std::pair{"manager file", line.managerFile}}) {
    if (!file)
      continue;
    if (file->empty() || !brevora::FileExists(*file)) {
      err << "brevora " << line.command << ": " << what << " \"" << *file << "\" does not exist\n";
      return EX_NOINPUT;
    }
    if (::access(file->c_str(), R_OK) != 0) {
      err << "brevora " << line.command << ": " << what << " \"" << *file
          << "\" may not be read: " << std::strerror(errno) << "\n";
      return EX_NOPERM;
    }
  }
  return EX_OK;
}

// Every command starts the process-wide objects first. A settings database
// that another process keeps locked ends the command there (the store has
// already said which one on stderr) instead of working on guesses.
template <typename Command>
int Started(const brevora::CommandLine& line, Command command, bool showRuleFileWarnings = true) {
  if (const int problem = NamedFileProblem(line, std::cerr); problem != EX_OK)
    return problem;
  brevora::ProcessOptions options;
  options.files.ruleFile = line.ruleFile;
  options.files.managerFile = line.managerFile;
  options.readOnly = line.readOnly;
  brevora::ProcessObjects process(options);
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

// A rule or manager file that does not parse (78) or may not be read (77)
// ends a command that works on one rule before it looks for the rule: "no
// rule" would hide the cause. 0 when every file is fine.
int ConfigurationUnusable(brevora::ProcessObjects& process, const std::string& command) {
  return brevora::ReportUnparsableConfiguration(process.Startup(), process.InstanceMgrs(), command,
                                                std::cerr);
}

// "spool list RULE" names a rule the rule files hold or one whose spool
// folder is there still (a rule removed with mails left); any other name is
// a mistake, not an empty list.
bool SpoolRuleKnown(brevora::ProcessObjects& process, const std::vector<std::string_view>& words) {
  std::vector<std::string_view> operands;
  for (const std::string_view word : words)
    if (!word.starts_with("--"))
      operands.push_back(word);
  if (operands.size() != 2 || operands[0] != "list")
    return true;
  const std::string rule(operands[1]);
  if (process.Instances().FindInstanceByComboname(rule) ||
      brevora::DirectoryExists(brevora::WithTrailingPathDelimiter(brevora::Spool::RootFolder()) +
                               brevora::Spool::FolderNameOf(rule)))
    return true;
  std::cerr << "brevora spool: no rule \"" << rule
            << "\" and no spool folder for it (\"brevora rules\" lists the rules)\n";
  return false;
}

int Run(const std::vector<std::string>& argv) {
  // The line is read before any process-wide object starts: help, the
  // version and usage errors touch no file.
  const brevora::CommandLine line = brevora::ReadCommandLine(argv, std::cout, std::cerr);
  if (line.command.empty())
    return line.exitCode;
  const std::vector<std::string_view> rest(line.words.begin(), line.words.end());
  if (line.command == "settings") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      return brevora::RunSettingsCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "rules") {
    // It loads the rule files itself and shows what that load reported.
    return Started(
        line,
        [&](brevora::ProcessObjects&) {
          return brevora::RunRulesCommand(rest, std::cout, std::cerr);
        },
        false);
  }
  if (line.command == "run") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      if (const int unusable = ConfigurationUnusable(process, "run"))
        return unusable;
      return brevora::RunRunCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "parse") {
    return Started(line, [&](brevora::ProcessObjects&) {
      return brevora::RunParseCommand(rest, std::cin, std::cout, std::cerr);
    });
  }
  if (line.command == "compose-request") {
    return Started(line, [&](brevora::ProcessObjects&) {
      return brevora::RunComposeRequestCommand(rest, std::cin, std::cout, std::cerr);
    });
  }
  if (line.command == "check") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      if (const int unusable = ConfigurationUnusable(process, "check"))
        return unusable;
      return brevora::RunCheckCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "upload") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      return brevora::RunUploadCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "spool") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      if (!SpoolRuleKnown(process, rest))
        return EX_NOINPUT;
      return brevora::RunSpoolCommand(rest, std::cout, std::cerr);
    });
  }
  if (line.command == "send-test") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      return brevora::RunSendTestCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "paths") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      return brevora::RunPathsCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "serve") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      return brevora::RunServeCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "help-link") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      return brevora::RunHelpLinkCommand(process, rest, std::cout, std::cerr);
    });
  }
  // The demo keeps its own settings in a temporary folder: the operator's
  // are never opened, so no process-wide object starts here.
  if (line.command == "demo")
    return brevora::RunDemoCommand(rest, std::cout, std::cerr);
  if (line.command == "doctor") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      if (const int unusable = ConfigurationUnusable(process, "doctor"))
        return unusable;
      return brevora::RunDoctorCommand(process, rest, std::cout, std::cerr);
    });
  }
  if (line.command == "oauth") {
    return Started(line, [&](brevora::ProcessObjects& process) {
      if (const int unusable = ConfigurationUnusable(process, "oauth"))
        return unusable;
      return brevora::RunOAuthCommand(process, rest, std::cout, std::cerr);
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

/*
 * Implements the upload command. It parses its words into an optional rule name and a port, lets
 * ChooseRule find the rule, then hands the rule to UploadRuleFile. It maps the outcome to a
 * sysexits code, printing success on out and every problem on err.
 */
#include "app/upload_command.h"

#include <sysexits.h>

#include <charconv>
#include <ostream>
#include <string>
#include <string_view>

#include "app/rule_choice.h"
#include "config/instance.h"
#include "logging/app_log.h"
#include "process/process_objects.h"
#include "workflow/configuration_upload.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora upload [NAME] [--port N]\n"
    "Uploads the rule file of the rule NAME (default: the active rule) by FTP to the\n"
    "rule's hosting server (FTPServer, user \"ar\" and HostingNumber, HostingPassword,\n"
    "FTPPassiveMode), into the folder ridir/mail. --port N: the server's port when it\n"
    "is not 21.\n";

// The whole text must be digits forming 1 to 65535: "21x" stops early and fails the end check,
// while "0" and "70000" fail the range, so a partial number is never accepted.
bool ReadPort(std::string_view text, int& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

}  // namespace

int RunUploadCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                     std::ostream& out, std::ostream& err) {
  // Help is shown only when it is the sole word; among other words "--help" is an unexpected
  // argument.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  std::string_view name;
  int port = kFtpDefaultPort;
  for (size_t i = 0; i < args.size(); ++i) {
    // A "--port" with no word after it falls through to the unexpected-argument branch, a repeated
    // "--port" keeps the last value, and a second plain word is rejected.
    if (args[i] == "--port" && i + 1 < args.size()) {
      if (!ReadPort(args[++i], port)) {
        err << "brevora upload: \"" << args[i] << "\" is no port number (1 to 65535)\n";
        return EX_USAGE;
      }
    } else if (name.empty() && !args[i].empty() && !args[i].starts_with("-")) {
      name = args[i];
    } else {
      err << "brevora upload: unexpected argument \"" << args[i] << "\"\n" << kUsage;
      return EX_USAGE;
    }
  }

  const TInstance* rule = ChooseRule(process, name, "upload", err);
  if (!rule)
    return EX_NOINPUT;
  applog::Debug("User wants to upload Configurstion to hosting...");

  const ConfigurationUploadResult result = UploadRuleFile(*rule, port);
  if (result.uploaded) {
    applog::Debug(kUploadSucceededText);
    out << kUploadSucceededText << "\n";
    return 0;
  }
  err << "brevora upload: " << kUploadFailedText << ": " << result.problem << "\n";
  return EX_UNAVAILABLE;
}

std::string_view UploadCommandUsage() {
  return kUsage;
}

}  // namespace brevora

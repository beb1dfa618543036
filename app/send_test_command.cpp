/*
 * Parses the send-test words, picks the rule through ChooseRule, refuses a rule whose activation
 * address is blank, then builds the mail input from the stored rule and sends it with the
 * process's ini settings. While the send runs, an ErrorLines object hooks the log's memo viewer
 * and collects the text of its error lines; the hook is removed when that scope closes, before
 * anything is printed. The send's own output lines go to the standard output on success, or with
 * the command prefix to the error output on failure, followed by the collected errors and, when
 * there are none, a hint where details can be found.
 */
#include "app/send_test_command.h"

#include <sysexits.h>

#include <ostream>
#include <string>
#include <string_view>

#include "app/rule_choice.h"
#include "config/instance.h"
#include "foundation/qs_ini.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "process/process_objects.h"
#include "workflow/mail_login.h"
#include "workflow/run_output.h"
#include "workflow/test_activation_mail.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora send-test [NAME] [--old] [--level basic|medium|full]\n"
    "Sends a test activation request mail to the rule's EMailAddressForActivation over\n"
    "the rule's SMTP server (NAME: default the active rule). Project, module ID, sender,\n"
    "serial and installation codes come from the rule's Testmail... fields, the customer\n"
    "data from the test settings.\n"
    "  --old      the old block form instead of version 4\n"
    "  --level    how much customer data the mail carries (default full)\n";

// The error lines the log writes while the object lives, without their moment
// and header, so the operator sees why a send failed.
class ErrorLines {
 public:
  explicit ErrorLines(TLog& log) : fLog(log) {
    // Only lines holding "[*****Error" count, and of each only the trimmed text after the first
    // ']' that follows the marker; a line such as "x [*****Error 3] server refused " gives "server
    // refused". A line with the marker but no closing ']' is dropped.
    fLog.StartMemoViewer([this](const std::string& line) {
      const size_t at = line.find("[*****Error");
      if (at == std::string::npos)
        return;
      const size_t end = line.find(']', at);
      if (end != std::string::npos)
        lines.push_back(TrimControlAndBlank(line.substr(end + 1)));
    });
  }
  // The callback captures this, so the viewer is stopped before the object goes; copying is
  // deleted for the same reason.
  ~ErrorLines() { fLog.StopMemoViewer(); }
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;

  TextList lines;

 private:
  TLog& fLog;
};

}  // namespace

int RunSendTestCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                       std::ostream& out, std::ostream& err) {
  // Help only when it is the sole word; "--help" among other words falls through to the loop and
  // ends as an unexpected argument.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  std::string_view name;
  bool oldForm = false;
  CustomerInfoLevel level = CustomerInfoLevel::Full;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--old") {
      oldForm = true;
    } else if (args[i] == "--level" && i + 1 < args.size()) {
      const std::string word = LowerAscii(args[++i]);
      if (word == "basic") {
        level = CustomerInfoLevel::Basic;
      } else if (word == "medium") {
        level = CustomerInfoLevel::Medium;
      } else if (word == "full") {
        level = CustomerInfoLevel::Full;
      } else {
        err << "brevora send-test: the level is basic, medium or full, not \"" << args[i] << "\"\n";
        return EX_USAGE;
      }
    } else if (name.empty() && !args[i].empty() && !args[i].starts_with("-")) {
      name = args[i];
    } else {
      err << "brevora send-test: unexpected argument \"" << args[i] << "\"\n" << kUsage;
      return EX_USAGE;
    }
  }

  // ChooseRule gets the error stream and the command word, so any message about the rule is its
  // own; here only the exit code 66 is chosen.
  const TInstance* rule = ChooseRule(process, name, "send-test", err);
  if (!rule)
    return EX_NOINPUT;
  const std::string ruleName = rule->GetInstanceComboName();
  // An address of only blanks or control characters counts as missing; the reason goes to the
  // application log and to the error output, and the exit code is 78.
  if (TrimControlAndBlank(rule->EMailAddressForActivation).empty()) {
    const std::string text = "rule " + ruleName + " has no address for activation mails " +
                             "(EMailAddressForActivation); nothing was sent";
    applog::Error("Test Activation Request: " + text);
    err << "brevora send-test: " << text << "\n";
    return EX_CONFIG;
  }

  // The command-line flags and the translator's language override what the rule's fields put into
  // the input.
  TestActivationMailInput input = TestActivationMailInputOfRule(*rule);
  input.bOldAutoblock = oldForm;
  input.level = level;
  input.iLanguage = process.Language().GetLanguage();

  PlainOutputLines output;
  bool sent = false;
  TextList problems;
  {
    ErrorLines errors(process.Log());
    sent = SendTestActivationMail(input, process.Ini(), output);
    problems = errors.lines;
  }
  for (const std::string& line : output.lines)
    (sent ? out : err) << (sent ? "" : "brevora send-test: ") << line << "\n";
  if (sent)
    return 0;
  for (const std::string& line : problems)
    err << "brevora send-test: error: " << line << "\n";
  // A rule that TakeSignInsNeeded reports on gets kSignInNeededExitCode instead of 69; this check
  // runs after the error lines are printed.
  if (!TakeSignInsNeeded(ruleName).empty())
    return kSignInNeededExitCode;
  // The hint is printed only when no error line was caught: either how to switch the log on, or
  // the current log file when it has a name.
  if (problems.empty()) {
    TLog& log = process.Log();
    if (!log.GetLoggingEnabled())
      err << "brevora send-test: the log is switched off, so it holds no details; switch it on "
             "with\n  brevora settings set machine '"
          << kLogSettingsKey.substr(1) << "\\LoggingEnabled' boolean true\n";
    else if (!log.CurrentFileName().empty())
      err << "brevora send-test: details are in the log file " << log.CurrentFileName() << "\n";
  }
  return EX_UNAVAILABLE;
}

std::string_view SendTestCommandUsage() {
  return kUsage;
}

}  // namespace brevora

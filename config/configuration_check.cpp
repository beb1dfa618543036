#include "config/configuration_check.h"

#include <string>

#include "config/instance.h"

namespace brevora {

namespace {

// Blank: nothing left once blanks (and control characters) at both ends are
// stripped.
bool IsBlank(std::string_view text) {
  return TrimControlAndBlank(text).empty();
}

// The line for a mailbox port that is not the protocol's default, or the
// empty text.
std::string NonDefaultPortLine(const TInstance& rule) {
  struct PortCase {
    int defaultPort;
    const char* prefix;
  };
  const bool pop3 = rule.IncEMailPOType == 0;
  const PortCase port =
      pop3 ? (rule.IncEMailUseSSL ? PortCase{995, "POP3/SSL Port "} : PortCase{110, "POP3 Port "})
           : (rule.IncEMailUseSSL ? PortCase{993, "IMAP/SSL Port "} : PortCase{143, "IMAP Port "});
  if (rule.IncEMailPort == port.defaultPort)
    return {};
  return port.prefix + std::to_string(rule.IncEMailPort) + " instead of default port " +
         std::to_string(port.defaultPort) + " set.";
}

constexpr int32_t kHighestPort = 65535;

bool IsPort(int32_t port) {
  return port >= 1 && port <= kHighestPort;
}

// The line for a port element that holds no port (0 allowed where it means
// "none"), or the empty text.
std::string PortOutsideLine(std::string_view element, int32_t port, bool zeroMeansNone) {
  if (IsPort(port) || (zeroMeansNone && port == 0))
    return {};
  return "The port " + std::to_string(port) + " in " + std::string(element) +
         " is outside 1 to 65535!";
}

}  // namespace

void TConfigurationCheck::CheckInstance(const TInstance& rule) {
  fLines.clear();
  CheckInfo("Starting check...");

  if (IsBlank(rule.IncEMailServer))
    CheckError("No EMail Server for incoming EMails set!");
  if (IsBlank(rule.IncEMailAccount))
    CheckError("No Account for incoming EMails set!");
  if (IsBlank(rule.IncEMailPassword))
    CheckInfo("No Password for incoming EMails set.");
  if (rule.IncEMailPort == 0)
    CheckError("No Port for incoming EMail server set!");
  else if (const std::string line = PortOutsideLine("IncEMailPort", rule.IncEMailPort, false);
           !line.empty())
    CheckError(line);
  if (const std::string line = NonDefaultPortLine(rule); !line.empty())
    CheckInfo(line);

  if (rule.IgnoreNonActivationMessages)
    CheckInfo("All non Activation Messages in the postbox will be ignored.");
  else if (!IsValidEMailAddress(rule.ForwardOtherAddress))
    CheckError(
        "The E-Mail address to which a non-Activation Message will be sent seems not a valid "
        "address.");

  if (IsBlank(rule.WebServiceAddress))
    CheckError("No WebService address set!");
  // The defaults count as missing only when empty: blanks are a value here.
  if (!rule.UseProjectFromRequest && rule.DefaultProject.empty())
    CheckError("There is no default project configured.");
  if (!rule.UseModuleFromRequest && rule.DefaultModule.empty())
    CheckError("There is no default module configured.");

  if (rule.ForwardSuccessfullyProcessedMessages &&
      !IsValidEMailAddress(rule.ForwardSuccessfullyAddress))
    CheckError(
        "The E-Mail address to which successfully processed messages will be sent does not "
        "seem valid.");
  if (rule.ForwardErroneousProcessedMessages && !IsValidEMailAddress(rule.ForwardErroneousAddress))
    CheckError(
        "The E-Mail address to which erroneous processed messages will be sent does not seem "
        "valid.");

  for (const std::string& line : {PortOutsideLine("SMTPPort", rule.SMTPPort, false),
                                  PortOutsideLine("LocalProxyPort", rule.LocalProxyPort, true)}) {
    if (!line.empty())
      CheckError(line);
  }
  if (rule.InformIntervall < 0)
    CheckError("The number of days between statistics mails (InformIntervall) is negative: " +
               std::to_string(rule.InformIntervall) + "!");

  CheckInfo("Check done.");
}

bool TConfigurationCheck::HasErrors() const {
  for (const std::string& line : fLines) {
    if (IsCheckErrorLine(line))
      return true;
  }
  return false;
}

void TConfigurationCheck::CheckError(std::string_view sText) {
  fLines.push_back(std::string(kCheckErrorPrefix) + std::string(sText));
}

void TConfigurationCheck::CheckWarn(std::string_view sText) {
  fLines.push_back(std::string(kCheckWarnPrefix) + std::string(sText));
}

void TConfigurationCheck::CheckInfo(std::string_view sText) {
  fLines.emplace_back(sText);
}

TextList CheckInstanceLines(const TInstance& rule) {
  TConfigurationCheck check;
  check.CheckInstance(rule);
  return check.Lines();
}

bool IsCheckErrorLine(std::string_view line) {
  return line.starts_with(kCheckErrorPrefix);
}

}  // namespace brevora

#pragma once
// The configuration check of a workflow rule: it looks at the stored fields
// of a rule for settings that will make a workflow run fail or behave
// unexpectedly and lists its findings, one line each, in a fixed order. It
// reads the rule (and the rule file's permissions) only and changes nothing;
// the findings are advice.
//
// A finding's kind is told by its line's prefix: "**** " for an error,
// "# # # " for a warning, no prefix for information. Every finding also
// names the rule field it is about (empty for the frame lines), so the
// command line can say which field to change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"

namespace brevora {

class TInstance;

inline constexpr std::string_view kCheckErrorPrefix = "**** ";
inline constexpr std::string_view kCheckWarnPrefix = "# # # ";

enum class CheckSeverity { Error, Warning, Info };

struct CheckFinding {
  std::string field;  // the rule field (element name); empty when none
  CheckSeverity severity = CheckSeverity::Info;
  std::string message;  // the line without its prefix
};

class TConfigurationCheck {
 public:
  // Replaces the findings by those for rule: "Starting check...", the
  // errors and information lines in the order of the checks, "Check done.".
  void CheckInstance(const TInstance& rule);

  // The findings of the last check (empty before the first).
  const TextList& Lines() const { return fLines; }
  const std::vector<CheckFinding>& Findings() const { return fFindings; }
  // Whether the last check found at least one error.
  bool HasErrors() const;

  // Append one finding of their kind.
  void CheckError(std::string_view sText);
  void CheckWarn(std::string_view sText);
  void CheckInfo(std::string_view sText);

 private:
  void Add(CheckSeverity severity, std::string_view field, std::string_view text);
  void CheckAfterAnswering(const TInstance& rule);
  void CheckOAuthFields(const TInstance& rule);
  void CheckSecretSources(const TInstance& rule);
  void CheckOutgoingMail(const TInstance& rule);
  void CheckAddresses(const TInstance& rule);
  void CheckSecurityAgainstPorts(const TInstance& rule);
  void CheckPlaceholders(const TInstance& rule);
  void CheckRuleFileAccess(const TInstance& rule);

  TextList fLines;
  std::vector<CheckFinding> fFindings;
};

// The findings for rule, as TConfigurationCheck::CheckInstance lists them.
TextList CheckInstanceLines(const TInstance& rule);

// Whether a finding line is an error (it starts with kCheckErrorPrefix).
bool IsCheckErrorLine(std::string_view line);

// Why text is not an address the activation service can be called at
// (http:// or https:// and a host); nullopt when it is one.
std::optional<std::string> WebServiceAddressProblem(std::string_view text);

// The first "$$word" of a response text that no placeholder fills in
// ("$$keys" only in the success texts, withKeys); nullopt when there is none.
// As the filling does, a name followed by more letters counts ("$$serials").
std::optional<std::string> UnknownResponsePlaceholder(std::string_view text, bool withKeys);

// The first port field a workflow run connects with (IncEMailPort, SMTPPort,
// and LocalProxyPort while the rule names a proxy of its own) that holds no
// port, as the check's error finding; nullopt when each holds one. A run
// refuses such a rule rather than connect to some other port.
std::optional<CheckFinding> RunPortProblem(const TInstance& rule);

// "error", "warning" or "info".
std::string_view CheckSeverityWord(CheckSeverity severity);

}  // namespace brevora

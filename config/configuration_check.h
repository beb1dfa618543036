#pragma once
// The configuration check of a workflow rule: it looks at the stored fields
// of a rule for settings that will make a workflow run fail or behave
// unexpectedly and lists its findings, one line each, in a fixed order. It
// reads the rule only and changes nothing; the findings are advice.
//
// A finding's kind is told by its line's prefix: "**** " for an error,
// "# # # " for a warning, no prefix for information.

#include <string_view>

#include "foundation/text_utils.h"

namespace brevora {

class TInstance;

inline constexpr std::string_view kCheckErrorPrefix = "**** ";
inline constexpr std::string_view kCheckWarnPrefix = "# # # ";

class TConfigurationCheck {
 public:
  // Replaces the findings by those for rule: "Starting check...", the
  // errors and information lines in the order of the checks, "Check done.".
  void CheckInstance(const TInstance& rule);

  // The findings of the last check (empty before the first).
  const TextList& Lines() const { return fLines; }
  // Whether the last check found at least one error.
  bool HasErrors() const;

  // Append one finding of their kind.
  void CheckError(std::string_view sText);
  void CheckWarn(std::string_view sText);
  void CheckInfo(std::string_view sText);

 private:
  TextList fLines;
};

// The findings for rule, as TConfigurationCheck::CheckInstance lists them.
TextList CheckInstanceLines(const TInstance& rule);

// Whether a finding line is an error (it starts with kCheckErrorPrefix).
bool IsCheckErrorLine(std::string_view line);

}  // namespace brevora

// libFuzzer target: the reading of the relay's state file.
//
// An input is the file's text. It is either a state (every rule with a
// moment no later than a day after now) or damage named by a line; never a
// crash, and never a moment that could silence a rule.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "workflow/relay_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const brevora::TDateTime now = 46000.5;
  std::map<std::string, brevora::RelayRuleState> rules;
  std::string damage;
  std::vector<std::string> warnings;
  if (!brevora::ParseRelayState(text, "relay.state", now, rules, damage, warnings)) {
    if (damage.empty())
      std::abort();  // damage is always named
    return 0;
  }
  for (const auto& [name, state] : rules)
    if (name.empty() || !std::isfinite(state.checkedUntil) || state.checkedUntil > now + 1.0)
      std::abort();
  return 0;
}

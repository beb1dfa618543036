#pragma once
// What the relay remembers per rule between runs and restarts, and the file
// that keeps it: one line per rule selector name, written whole in one step
// after every change. The file is hostile input like any other: a damaged one
// is moved aside, never trusted.

#include <map>
#include <string>
#include <vector>

#include "foundation/date_time.h"

namespace brevora {

// What the relay remembers per rule between runs and restarts.
struct RelayRuleState {
  TDateTime checkedUntil = 0;  // due moments up to here are done
  // The counts since the last statistics mail: check, read, success,
  // denied, server error, not a request.
  int32_t counts[6] = {0, 0, 0, 0, 0, 0};
};

// The state file: one line per rule selector name. Written whole, in one
// step, after every change.
class RelayState {
 public:
  explicit RelayState(std::string file) : fFile(std::move(file)) {}

  // Reads the file; a missing file is an empty state. A file that is not a
  // state file (damaged, a symbolic link, a line beyond any sane length) is
  // moved aside as "<file>.broken-<time>" and the state starts empty: every
  // rule is due from now on. A moment that is not a number or lies more than
  // a day ahead counts as now. Each such finding is one line of warnings.
  // False (with the cause) only when the file can be neither read nor moved.
  bool Load(std::string& problem, std::vector<std::string>* warnings = nullptr);
  bool Save(std::string& problem) const;

  const std::string& File() const { return fFile; }
  RelayRuleState& Of(const std::string& rule) { return fRules[rule]; }
  bool Knows(const std::string& rule) const { return fRules.count(rule) != 0; }
  // Moves a rule's state to a new name (a renamed rule); nothing when the
  // old name is unknown or the new one known.
  void Rename(const std::string& from, const std::string& to);

 private:
  std::string fFile;
  std::map<std::string, RelayRuleState> fRules;
};

// Parses the state file's text into rules; false with the damage (the line
// that is not a rule's state). A moment that is not a number or lies more than
// a day after now counts as now, with a warning naming the line.
bool ParseRelayState(const std::string& text, const std::string& file, TDateTime now,
                     std::map<std::string, RelayRuleState>& rules, std::string& damage,
                     std::vector<std::string>& warnings);

}  // namespace brevora

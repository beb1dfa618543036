#pragma once
// Named facts about what the program is doing while a line is logged: the
// rule in hand, the spool entry, a run's exit code. The journal stores them
// as fields of its records ("BREVORA_RULE=Standard"), so an operator can
// filter by them; the log file does not show them.
//
// One set for the whole process: the relay works on one rule at a time, and
// a worker thread's lines belong to the rule that started it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevora {

using LogField = std::pair<std::string, std::string>;  // name (upper case), value

// The fields in force, in the order they were set.
std::vector<LogField> CurrentLogFields();

// Sets a field for the life of the object; the value it had before comes back.
class ScopedLogField {
 public:
  ScopedLogField(std::string_view name, std::string_view value);
  ~ScopedLogField();
  ScopedLogField(const ScopedLogField&) = delete;
  ScopedLogField& operator=(const ScopedLogField&) = delete;

 private:
  std::string fName;
  bool fHadValue = false;
  std::string fOldValue;
};

}  // namespace brevora

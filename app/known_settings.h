#pragma once
// The settings the program reads, each with the kind it reads it as: what
// "brevora settings set" accepts without --new, so a misspelt name is refused
// instead of stored where nothing ever reads it.

#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

struct KnownSetting {
  std::string key;               // "Software\Tolvane\Brevora\Test", without a leading "\"
  std::string name;              // "TestCity"
  std::string kind;              // as "settings set" names kinds: string, integer, boolean, ...
  std::string root = "machine";  // where the program looks first: "machine" or "user"
  std::string defaultText;       // the value the program takes when none is stored
  std::string meaning;           // what it changes, in a few words; may be empty
};

// Every setting the running program declares: the application settings, the
// log's, and the limits the workflow run and the activation service read.
std::vector<KnownSetting> KnownSettings(ProcessObjects& process);

// The setting of that key and name (letter case aside), or nullptr.
const KnownSetting* FindKnownSetting(const std::vector<KnownSetting>& known, std::string_view key,
                                     std::string_view name);

// Whether two kinds keep their values alike in the store: integer and
// boolean are both whole numbers, float and datetime both day counts.
bool SameStoredKind(std::string_view first, std::string_view second);

}  // namespace brevora

#pragma once
// Finding and loading the configuration at start: the manager file beside the
// program or in the configuration folder, else the lone rule file; then every
// manager's rules, the default rule when none could be loaded, and the rule
// "Standard" made active. The window and the command line both start here.

#include <optional>
#include <string>

namespace brevora {

class TInstance;
class TInstanceMgrs;
class TInstances;

inline constexpr const char* kManagerFileName = "BrevoraManager.xml";
inline constexpr const char* kRuleFileName = "Brevora.xml";

struct StartupSearchOptions {
  // Use this manager file instead of searching for one.
  std::optional<std::string> managerFile;
  // Without a manager file: use this rule file instead of searching for one.
  std::optional<std::string> ruleFile;
  // The folders searched; the program's folder and the common application
  // data folder unless given.
  std::optional<std::string> programFolder;
  std::optional<std::string> commonDataFolder;
  // Only look: the configuration folder is not created when missing.
  bool readOnly = false;
};

struct StartupSearchResult {
  std::string configurationFolder;      // ".../Tolvane/Brevora/"
  std::string managerFile;              // empty: no manager file
  std::string ruleFile;                 // the lone rule file when there is no manager file
  int managersLoaded = 0;               // managers whose rules loaded (or were unchanged)
  bool defaultRuleCreated = false;      // nothing loaded: the rule "Standard" was made
  TInstance* activeInstance = nullptr;  // what acts as the active rule
};

// The configuration folder below a common data folder: ".../Tolvane/Brevora/".
std::string ConfigurationFolder(const std::string& commonDataFolder);

// Runs the start-up search into the given (new, empty) lists: creates the
// configuration folder, resolves the manager file (stored in mgrs.sFilepath)
// or the rule file, loads the rules, creates "Standard" when the list stays
// empty and makes the rule "Standard" active when there is one. Problems are
// logged; the rule list always holds at least one rule afterwards.
StartupSearchResult RunStartupSearch(TInstanceMgrs& mgrs, TInstances& insts,
                                     const StartupSearchOptions& options = {});

}  // namespace brevora

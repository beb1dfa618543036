/*
 * Finds and loads the configuration at start-up in one pass. The configuration folder is derived
 * from the common data folder and created unless the run is read-only. A manager file is taken
 * from the options, else looked for beside the program and then in that folder; without one, a
 * rule file is chosen the same way and an empty manager set is built on it. The rules are then
 * loaded, a default rule is made when the list is empty, and "Standard" is activated.
 */
#include "config/startup_search.h"

#include "config/config_problems.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/folders.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {

std::string ConfigurationFolder(const std::string& commonDataFolder) {
  // WithTrailingPathDelimiter keeps a given folder with or without a final delimiter from yielding
  // a doubled or missing separator before the fixed subpath.
  return WithTrailingPathDelimiter(commonDataFolder) + "Tolvane/Brevora/";
}

StartupSearchResult RunStartupSearch(TInstanceMgrs& mgrs, TInstances& insts,
                                     const StartupSearchOptions& options) {
  StartupSearchResult result;
  const std::string programFolder =
      WithTrailingPathDelimiter(options.programFolder.value_or(GetProgramFolder()));
  result.configurationFolder =
      ConfigurationFolder(options.commonDataFolder.value_or(GetCommonAppDataFolder()));

  // The folder exists from now on, so a later save to the default rule file
  // finds it.
  if (!options.readOnly && !ForceDirectories(result.configurationFolder))
    ConfigWarn("Configuration folder " + result.configurationFolder + " could not be created.");

  // A given rule file turns the manager search off, so managerFile stays empty and the else branch
  // below uses that rule file instead.
  if (options.managerFile) {
    result.managerFile = *options.managerFile;
  } else if (!options.ruleFile) {
    if (FileExists(programFolder + kManagerFileName))
      result.managerFile = programFolder + kManagerFileName;
    else if (FileExists(result.configurationFolder + kManagerFileName))
      result.managerFile = result.configurationFolder + kManagerFileName;
  }
  // This is set even when empty, so a manager set from an earlier run never keeps a stale path.
  mgrs.sFilepath = result.managerFile;

  if (!result.managerFile.empty()) {
    applog::Debug("Brevora Manager File set to " + result.managerFile);
    insts.Clear();
    mgrs.ReadFromXML(result.managerFile);
  } else {
    applog::Debug("Brevora Manager File not set.");
    if (options.ruleFile)
      result.ruleFile = *options.ruleFile;
    else if (FileExists(programFolder + kRuleFileName))
      result.ruleFile = programFolder + kRuleFileName;
    else
      result.ruleFile = result.configurationFolder + kRuleFileName;
    mgrs.InitEmpty(result.ruleFile);
  }

  // Zero loaded managers is logged as an error but does not stop start-up; the empty-list check
  // below still gives the caller one rule.
  result.managersLoaded = mgrs.RefreshInstanceConfigs(insts);
  if (result.managersLoaded == 0)
    ConfigError("Loading of configfiles failed.");

  if (insts.Count() == 0) {
    insts.Init();
    result.defaultRuleCreated = true;
  }
  insts.SetActiveInstance("Standard");
  result.activeInstance = &insts.GetActiveInstance();
  return result;
}

}  // namespace brevora

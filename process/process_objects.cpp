/*
 * Creates and tears down the process-wide objects in a fixed order. Read-only mode, when asked
 * for, is applied before anything touches the registry. The log is installed before its first
 * message, and the translator is installed before start-up search loads rules. The destructor
 * mostly unwinds in reverse, uninstalling each global hook before its object is freed.
 */
#include "process/process_objects.h"

#include "config/app_language.h"

#include "foundation/qs_ini.h"
#include "foundation/registry.h"
#include "logging/app_log.h"

namespace brevora {

ProcessObjects::ProcessObjects(const ProcessOptions& options)
    : fTitle(fInfo.ProgramTitle()), fFiles(options.files) {
  if (options.readOnly) {
    MakeRegistryReadOnlyForThisProcess();
    fFiles.readOnly = true;
  }
  fLog = std::make_unique<TLog>(RegistryRoot::LocalMachine, kLogSettingsKey, fTitle, "");
  InstallAppLog(fLog.get());
  fLog->Info(fTitle + " is about to be started...");
  // Pruning runs at most once per check interval, when its date has come.
  if (fLog->IsLogCheckDue())
    fLog->CheckOldLogs();

  fIni = std::make_unique<TQSIni>();
  fIni->IniAction(0);
  fSettingsStoreLocked = RegistryWasLocked();
  fLanguage = std::make_unique<TLanguage>("20000");
  // Default response texts are read through the process-wide translator.
  InstallAppLanguage(fLanguage.get());
  fInstanceMgrs = std::make_unique<TInstanceMgrs>();
  fInstances = std::make_unique<TInstances>();
  fNextDueInstance = std::make_unique<TNextDueInstance>();
  fStartup = RunStartupSearch(*fInstanceMgrs, *fInstances, fFiles);
  fSupervisorStatistics = std::make_unique<TSupervisorStatistics>();
  fSupervisorStatistics->StartNow();
}

ProcessObjects::~ProcessObjects() {
  fStartup.activeInstance = nullptr;
  fInstances.reset();
  fNextDueInstance.reset();
  InstallAppLanguage(nullptr);
  fLanguage.reset();
  fSupervisorStatistics->StopNow();
  fSupervisorStatistics.reset();
  fIni->IniAction(2);
  fIni.reset();
  fLog->EndLog();
  InstallAppLog(nullptr);
  fLog.reset();
}

}  // namespace brevora

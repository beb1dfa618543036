#include "app/process_objects.h"

#include "foundation/qs_ini.h"
#include "logging/app_log.h"

namespace brevora {

ProcessObjects::ProcessObjects() : fTitle(fInfo.ProgramTitle()) {
  fLog = std::make_unique<TLog>(RegistryRoot::LocalMachine, kLogSettingsKey, fTitle, "");
  InstallAppLog(fLog.get());
  fLog->Info(fTitle + " is about to be started...");
  // Pruning runs at most once per check interval, when its date has come.
  if (fLog->IsLogCheckDue())
    fLog->CheckOldLogs();

  fIni = std::make_unique<TQSIni>();
  fIni->IniAction(0);
  fLanguage = std::make_unique<TLanguage>("20000");
}

ProcessObjects::~ProcessObjects() {
  fLanguage.reset();
  fIni->IniAction(2);
  fIni.reset();
  fLog->EndLog();
  InstallAppLog(nullptr);
  fLog.reset();
}

}  // namespace brevora

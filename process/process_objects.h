#pragma once
// The process-wide objects of a Brevora program and the order in which they
// come and go. The window and the command line both start through here, so
// they leave the same traces: the log first, then the application settings
// (read and written back, so a first start stores the defaults), then the
// translator, the manager list, the rule list and the next-due record; then
// the configuration is searched and loaded. Shutdown releases the rule list,
// the next-due record and the translator, writes the settings back and ends
// the log last.

#include <memory>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/language.h"
#include "config/startup_search.h"
#include "foundation/qs_ini.h"
#include "foundation/version_info.h"
#include "logging/log.h"
#include "workflow/supervisor_statistics.h"

namespace brevora {

// How a command wants the process started: which rule or manager file it
// named, and whether it only shows things (then no settings database, no
// configuration folder and no settings value is created).
struct ProcessOptions {
  StartupSearchOptions files;
  bool readOnly = false;
};

class ProcessObjects {
 public:
  explicit ProcessObjects(const ProcessOptions& options = {});
  ~ProcessObjects();
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

  TLog& Log() { return *fLog; }
  TQSIni& Ini() { return *fIni; }
  TLanguage& Language() { return *fLanguage; }
  TInstanceMgrs& InstanceMgrs() { return *fInstanceMgrs; }
  TInstances& Instances() { return *fInstances; }
  TNextDueInstance& NextDueInstance() { return *fNextDueInstance; }
  TSupervisorStatistics& SupervisorStatistics() { return *fSupervisorStatistics; }
  // Where start-up found the configuration and what it loaded.
  const StartupSearchResult& Startup() const { return fStartup; }
  const TQSInfo& Info() const { return fInfo; }
  // The files the command line named (none: start-up's own search).
  const StartupSearchOptions& Files() const { return fFiles; }
  // "Brevora 1.0.0 (1)": the name the log's banners carry.
  const std::string& Title() const { return fTitle; }
  // Whether another process kept a settings database locked while the
  // settings were read at start-up.
  bool SettingsStoreLocked() const { return fSettingsStoreLocked; }

 private:
  TQSInfo fInfo;
  std::string fTitle;
  std::unique_ptr<TLog> fLog;
  std::unique_ptr<TQSIni> fIni;
  bool fSettingsStoreLocked = false;
  std::unique_ptr<TLanguage> fLanguage;
  std::unique_ptr<TInstanceMgrs> fInstanceMgrs;
  std::unique_ptr<TInstances> fInstances;
  std::unique_ptr<TNextDueInstance> fNextDueInstance;
  StartupSearchResult fStartup;
  StartupSearchOptions fFiles;
  std::unique_ptr<TSupervisorStatistics> fSupervisorStatistics;
};

}  // namespace brevora

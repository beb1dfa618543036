#include "config/rule_file_update.h"

#include "config/config_problems.h"
#include "config/instance_mgr.h"
#include "config/rule_file_guard.h"
#include "foundation/folders.h"

namespace brevora {

namespace {

// Reads and saves under the lock; only a writer that does not take the lock
// can change the file in between, and it is not waited for forever.
constexpr int kAttempts = 3;

TRuleFileSave Failure(const std::string& file, std::string reason) {
  ConfigError("Configfile " + file + " is not saved: " + reason);
  return {file, TRuleFileSaveState::Failed, std::move(reason)};
}

}  // namespace

TRuleFileSave UpdateRuleFile(const TInstanceMgr& mgr, const RuleFileChange& change) {
  const std::string file = mgr.ConfigfilePath();
  TRuleFileSave result{file, TRuleFileSaveState::Failed, {}};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    RuleFileWriteLock lock(file);
    if (!lock.Held())
      return Failure(file, lock.Failure());
    lock.ShareWithThisThread();  // the save below takes it once more

    // The manager alone, so the save writes its file and no other.
    TInstanceMgrs only;
    TInstanceMgr& copy = only.Add();
    copy.iID = mgr.iID;
    copy.sName = mgr.sName;
    copy.sConfigfile = mgr.sConfigfile;
    copy.iPollLimitInMinPerSchedule = mgr.iPollLimitInMinPerSchedule;
    copy.iLimitNoOfSchedules = mgr.iLimitNoOfSchedules;
    copy.iLimitNoOfInstances = mgr.iLimitNoOfInstances;
    TInstances fresh;
    if (!FileExists(file))
      fresh.NoteRuleFileMissing(file);
    else if (!fresh.RefreshFromXML(file, &copy))
      return Failure(file, "it could not be read again before the save");
    if (std::string refused = change(fresh); !refused.empty())
      return Failure(file, std::move(refused));
    const TInstancesSaveOutcome outcome = fresh.SaveToXML(only);
    if (outcome.Files.size() == 1)
      result = outcome.Files.front();
    if (result.State != TRuleFileSaveState::ChangedOnDisk)
      return result;
  }
  return result;
}

}  // namespace brevora

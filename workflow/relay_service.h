#pragma once
// The unattended relay: runs every rule of every manager at the moments its
// schedules give, refreshes rule and manager files that changed on disk,
// mails each rule's supervisor the rule's counts every "InformIntervall"
// days, and remembers in a state file how far it got, so a restart neither
// repeats a run nor skips one that fell into the time it was down.
//
// The relay has no clock or sleep of its own: RunDueRules looks at the
// program's clock (injectable in tests) and says when it wants to be asked
// again; the caller sleeps until then or until it is told to stop or reload.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "workflow/relay_state.h"
#include "workflow/supervisor_notice_limit.h"

namespace brevora {

class RelayPool;
class RelayRunner;
class TInstance;
class TInstanceMgr;
class TInstanceMgrs;
class TInstances;
class TSupervisorStatistic;
class TSupervisorStatistics;
struct RelayRunEnd;
struct WorkflowRunResult;

// One line of the plan that a dry run prints.
struct RelayPlanEntry {
  std::string rule;
  TDateTime due = 0;
};

// The file beside the state file that holds the notices held back.
std::string NoticeFileBeside(const std::string& stateFile);

class RelayService {
 public:
  // Runs one rule by its selector name (the workflow run, with its spool and
  // lock); the relay only decides when.
  using RunRule = std::function<WorkflowRunResult(const std::string& rule)>;

  RelayService(TInstanceMgrs& mgrs, TInstances& rules, TSupervisorStatistics& statistics,
               RelayState& state, RunRule runRule);
  ~RelayService();
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  // Runs the due rules side by side through runner (which must outlive the
  // relay): at most workers at once, at most perHost against one incoming
  // mail server (0: no limit below workers). Without it, the runRule of the
  // constructor runs one rule after the other.
  void UseWorkers(RelayRunner& runner, size_t workers, size_t perHost);
  // The most runs that went on at once in the last pass.
  size_t MostBusyInLastPass() const { return fMostBusy; }

  // Reads changed rule and manager files again (unchanged ones are not
  // parsed; all of them when forced). A changed manager file brings its new
  // managers and drops the removed ones; a changed rule file brings its
  // rules as they are now: a rule the file no longer has stops running and
  // is never written back, a renamed one takes its state and its spool
  // along. A file that does not parse is said (an error line each time it
  // changes) and what was read before runs on.
  void Refresh(bool forced = false);

  // Whether a look at the rules can find something due: the moment the last
  // look named has come, or a file was read again since.
  bool IsLookDue() const;

  // Runs every rule that has a due moment since it was last checked, started
  // in list order (side by side when workers are set), while stopRequested
  // says no; the runs in hand finish their mail in hand. Then sends the
  // statistics mails that are due. Returns the next due moment of any rule
  // (0 when none is known). onRule is told the rule about to start (for
  // status lines).
  TDateTime RunDueRules(const std::function<bool()>& stopRequested,
                        const std::function<void(const std::string&)>& onRule = {});

  // The due moments of every rule from `from` to `to`, in time order (at
  // most `limit` of them).
  std::vector<RelayPlanEntry> Plan(TDateTime from, TDateTime to, size_t limit = 10000);

  // Which rules this relay serves (a shard of the managers); every rule
  // when not set. The rules it does not serve are neither run nor planned.
  void ServeOnly(std::function<bool(const TInstance&)> serves) { fServes = std::move(serves); }

  // The counts of a rule as a statistics mail states them, one line each.
  static std::string StatisticsText(const std::string& rule, const RelayRuleState& state);

 private:
  // A file's identity for the change check: device, inode, size and
  // modification time in nanoseconds (a rename over it changes the inode).
  using FileIdentity = std::vector<int64_t>;
  static FileIdentity IdentityOf(const std::string& path);
  void RememberFileIdentities();
  bool ReloadManagers(bool forced);
  bool ReloadRuleFile(TInstanceMgr& mgr, bool forced);
  std::vector<std::string> RuleNames() const;
  void FollowRenames(const std::vector<std::string>& before, const std::vector<std::string>& after);

  bool IsDue(TInstance& rule, TDateTime from, TDateTime to, TDateTime& next);
  // Starts the queued rules as workers come free and takes in their ends
  // until none is left; the rules whose runs got through. A run that did not
  // (stopped on request, refused by the rule's lock, ended by an error, never
  // started) leaves its due moment due.
  std::set<std::string> RunQueued(RelayPool& pool, TDateTime now,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(const std::string&)>& onRule);
  // The run's counts move into the rule's state; true when it got through.
  bool TakeRunEnd(const RelayRunEnd& end);
  // The rule's statistics, which a run counts into (made when missing).
  TSupervisorStatistic& StatisticsOf(const std::string& rule);
  // True when the rule's statistics state changed (a mail went out, or
  // counting started).
  bool SendStatisticsIfDue(TInstance& rule, const std::string& name, RelayRuleState& state,
                           TDateTime now);
  void SaveState();
  void SaveChangedRuleFiles();
  // Sends the rule's held-back notices when their hour has come; the
  // moment they may go out, 0 when none wait.
  TDateTime SendKeptNotices(TInstance& rule);

  bool Serves(const TInstance& rule) const { return !fServes || fServes(rule); }

  TInstanceMgrs& fMgrs;
  TInstances& fRules;
  std::function<bool(const TInstance&)> fServes;
  TSupervisorStatistics& fStatistics;
  RelayState& fState;
  RunRule fRunRule;
  // One rule after the other through fRunRule, unless workers are set.
  std::unique_ptr<RelayRunner> fOwnRunner;
  RelayRunner* fRunner = nullptr;
  size_t fWorkers = 1;
  size_t fPerHost = 0;
  size_t fMostBusy = 0;
  bool fRuleFilesChanged = false;
  TDateTime fNextWake = 0;  // the next due moment the last look found
  std::chrono::steady_clock::time_point fLastSave = std::chrono::steady_clock::now();
  // "LastInformMail" of the rules whose statistics mail went out, by
  // selector name, to be stored into the files as they are on disk.
  std::map<std::string, TDateTime> fInformedAt;
  // The rule and manager files as last read, by path.
  std::map<std::string, FileIdentity> fFileIdentities;
  // The supervisor notices of the runs, at most one mail an hour per rule,
  // held back in a file beside the state.
  SupervisorNoticeLimit fNotices;
  ScopedSupervisorNoticeLimit fNoticeScope{fNotices};
};

}  // namespace brevora

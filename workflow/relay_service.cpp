#include "workflow/relay_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/rule_file_update.h"
#include "config/xml_file.h"
#include "foundation/clock.h"
#include "logging/app_log.h"
#include "workflow/outgoing_mail.h"
#include "workflow/relay_pool.h"
#include "workflow/relay_runner.h"
#include "workflow/spool.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/whole_file.h"
#include "workflow/workflow_run.h"

namespace brevora {

namespace {

// A due moment exactly at the end of one check window is not due again at
// the start of the next.
constexpr TDateTime kOneMillisecond = 1.0 / 86400000.0;

// When a run that did not get through (another run held the rule's lock)
// is tried again.
constexpr TDateTime kRetryUnfinished = 1.0 / 1440;

// How often a long pass writes the state file between its runs.
constexpr auto kSaveEvery = std::chrono::seconds(5);

constexpr const char* kCountNames[6] = {"Runs started",   "Mails read",
                                        "Keys sent",      "Requests refused",
                                        "Service errors", "Mails that were no request"};

int32_t* CountersOf(TSupervisorStatistic& item, int index) {
  int32_t* counters[6] = {&item.iCheckCounter,  &item.iReadCounter,        &item.iSuccessCounter,
                          &item.iDeniedCounter, &item.iServerErrorCounter, &item.iSpamCounter};
  return counters[index];
}

}  // namespace

// ---------------------------------------------------------------- RelayService

namespace {

// One rule after the other, in this process: Start notes the rule, the
// wait runs it.
class RunnerOfOne : public RelayRunner {
 public:
  explicit RunnerOfOne(RelayService::RunRule& runRule) : fRunRule(runRule) {}

  bool Start(const std::string& rule) override {
    fRule = rule;
    return true;
  }

  RelayRunEnd WaitForOne(const std::function<bool()>&) override {
    RelayRunEnd end;
    end.rule = fRule;
    try {
      end.result = fRunRule(fRule);
    } catch (const std::exception& error) {
      applog::Error("Relay: the run of rule " + fRule + " ended with an error", error);
      end.ended = false;
    }
    return end;
  }

 private:
  RelayService::RunRule& fRunRule;
  std::string fRule;
};

}  // namespace

std::string NoticeFileBeside(const std::string& stateFile) {
  constexpr std::string_view kStateEnd = ".state";
  if (stateFile.ends_with(kStateEnd))
    return stateFile.substr(0, stateFile.size() - kStateEnd.size()) + ".notices";
  return stateFile + ".notices";
}

RelayService::RelayService(TInstanceMgrs& mgrs, TInstances& rules,
                           TSupervisorStatistics& statistics, RelayState& state, RunRule runRule)
    : fMgrs(mgrs),
      fRules(rules),
      fStatistics(statistics),
      fState(state),
      fRunRule(std::move(runRule)),
      fOwnRunner(std::make_unique<RunnerOfOne>(fRunRule)),
      fRunner(fOwnRunner.get()),
      fNotices(NoticeFileBeside(state.File())) {
  RememberFileIdentities();  // the files as start-up read them
}

RelayService::~RelayService() = default;

void RelayService::UseWorkers(RelayRunner& runner, size_t workers, size_t perHost) {
  fRunner = &runner;
  fWorkers = std::max<size_t>(workers, 1);
  fPerHost = perHost;
}

RelayService::FileIdentity RelayService::IdentityOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0)
    return {};
  return {static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
          static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

void RelayService::RememberFileIdentities() {
  fFileIdentities.clear();
  if (!fMgrs.sFilepath.empty())
    fFileIdentities[fMgrs.sFilepath] = IdentityOf(fMgrs.sFilepath);
  for (int m = 0; m < fMgrs.Count(); ++m) {
    const std::string path = fMgrs.GetItem(m).ConfigfilePath();
    fFileIdentities[path] = IdentityOf(path);
  }
}

void RelayService::Refresh(bool forced) {
  bool changed = ReloadManagers(forced);
  for (int m = 0; m < fMgrs.Count(); ++m)
    changed = ReloadRuleFile(fMgrs.GetItem(m), forced || changed) || changed;
  // A reread file may bring a moment earlier than the one the relay waits
  // for: the next look then goes through every rule.
  if (changed)
    fNextWake = 0;
}

bool RelayService::ReloadManagers(bool forced) {
  const std::string& path = fMgrs.sFilepath;
  if (path.empty())
    return false;  // one rule file, no managers
  const FileIdentity identity = IdentityOf(path);
  if (!forced && identity == fFileIdentities[path])
    return false;
  fFileIdentities[path] = identity;
  TInstanceMgrs fresh;
  if (identity.empty() || !fresh.ReadFromXML(path)) {
    applog::Error("Relay: the manager file " + path +
                  " could not be read again; the relay goes on with the managers it read last.");
    return false;
  }
  const auto sameManagers = [&fresh, this] {
    if (fresh.Count() != fMgrs.Count())
      return false;
    for (int m = 0; m < fresh.Count(); ++m) {
      const TInstanceMgr& a = fresh.GetItem(m);
      const TInstanceMgr& b = fMgrs.GetItem(m);
      if (a.sName != b.sName || a.sConfigfile != b.sConfigfile ||
          a.iPollLimitInMinPerSchedule != b.iPollLimitInMinPerSchedule ||
          a.iLimitNoOfSchedules != b.iLimitNoOfSchedules ||
          a.iLimitNoOfInstances != b.iLimitNoOfInstances)
        return false;
    }
    return true;
  };
  if (sameManagers())
    return false;
  // Numbered as a fresh start numbers them, so the selector names (and with
  // them the state and the spools) are those a restart would use.
  const std::vector<std::string> before = RuleNames();
  fMgrs.iNextID = 0;
  fMgrs.ReadFromXML(path);
  fRules.Clear();
  for (int m = 0; m < fMgrs.Count(); ++m) {
    TInstanceMgr& mgr = fMgrs.GetItem(m);
    const std::string file = mgr.ConfigfilePath();
    fFileIdentities[file] = IdentityOf(file);
    mgr.iConfigfileAge = FileAgeStamp(file);
    fRules.RefreshFromXML(file, &mgr);
  }
  applog::Info("Relay: the manager file " + path +
               " was read again: " + std::to_string(fMgrs.Count()) + " manager(s), " +
               std::to_string(fRules.Count()) + " rule(s).");
  FollowRenames(before, RuleNames());
  return true;
}

bool RelayService::ReloadRuleFile(TInstanceMgr& mgr, bool forced) {
  const std::string path = mgr.ConfigfilePath();
  const FileIdentity identity = IdentityOf(path);
  if (!forced && identity == fFileIdentities[path])
    return false;
  fFileIdentities[path] = identity;
  if (identity.empty()) {
    applog::Warn("Relay: the rule file " + path +
                 " is missing; its rules run on as they were read last.");
    return false;
  }
  pugi::xml_document doc;
  std::string reason;
  if (!LoadXmlFile(path, doc, reason) || !doc.child("Brevora").child("Instances")) {
    applog::Error("Relay: the rule file " + path + " could not be read again (" +
                  (reason.empty() ? "no Brevora/Instances element" : reason) +
                  "); its rules run on as they were read last.");
    return false;
  }
  // The rules of the file as it is now, in place of those read before.
  const std::vector<std::string> before = RuleNames();
  for (int i = fRules.Count() - 1; i >= 0; --i) {
    if (fRules.GetItem(i).GetInstanceMgrID() == mgr.iID)
      fRules.Delete(i);
  }
  mgr.iConfigfileAge = FileAgeStamp(path);
  fRules.RefreshFromXML(path, &mgr);
  applog::Info("Relay: the rule file " + path + " was read again.");
  FollowRenames(before, RuleNames());
  return true;
}

std::vector<std::string> RelayService::RuleNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < fRules.Count(); ++i)
    names.push_back(fRules.GetItem(i).GetInstanceComboName());
  return names;
}

// One rule gone and one new: a rename. Its due moments and counts go to the
// new name, and so does its spool, so its open entries are finished.
void RelayService::FollowRenames(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after) {
  std::vector<std::string> gone;
  std::vector<std::string> added;
  for (const std::string& name : before)
    if (std::find(after.begin(), after.end(), name) == after.end())
      gone.push_back(name);
  for (const std::string& name : after)
    if (std::find(before.begin(), before.end(), name) == before.end())
      added.push_back(name);
  for (const std::string& name : gone)
    applog::Info("Relay: rule " + name + " is no longer in its file; it stops running.");
  if (gone.size() != 1 || added.size() != 1)
    return;
  const std::string& from = gone.front();
  const std::string& to = added.front();
  applog::Info("Relay: rule " + from + " is now called " + to + ".");
  fState.Rename(from, to);
  const std::string oldSpool = Spool(from).Folder();
  const std::string newSpool = Spool(to).Folder();
  if (::access(oldSpool.c_str(), F_OK) != 0)
    return;
  if (::access(newSpool.c_str(), F_OK) == 0) {
    applog::Warn("Relay: the spool of rule " + from + " (" + oldSpool +
                 ") stays where it is: " + newSpool + " exists already.");
    return;
  }
  if (::rename(oldSpool.c_str(), newSpool.c_str()) != 0)
    applog::Error("Relay: the spool of rule " + from + " could not be moved to " + newSpool + ": " +
                  std::strerror(errno));
  else
    applog::Info("Relay: the spool of rule " + from + " moved to " + newSpool + ".");
}

bool RelayService::IsLookDue() const {
  return fNextWake <= 0 || NowDateTime() >= fNextWake;
}

bool RelayService::IsDue(TInstance& rule, TDateTime from, TDateTime to, TDateTime& next) {
  next = 0;
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    TDateTime moment = 0;
    if (rule.Schedules.GetItem(i).HasScheduleReachedNextAction(from, to, moment)) {
      next = moment;
      return true;
    }
    if (moment > 0 && (next == 0 || moment < next))
      next = moment;
  }
  return false;
}

TDateTime RelayService::RunDueRules(const std::function<bool()>& stopRequested,
                                    const std::function<void(const std::string&)>& onRule) {
  const TDateTime now = NowDateTime();
  // First which rules are due, then their runs (side by side when workers
  // are set), then what follows each rule's look.
  RelayPool pool(fWorkers, fPerHost);
  std::vector<int> served;
  std::set<std::string> known;
  for (int i = 0; i < fRules.Count(); ++i) {
    TInstance& rule = fRules.GetItem(i);
    if (!Serves(rule))
      continue;
    served.push_back(i);
    const std::string name = rule.GetInstanceComboName();
    // A rule met for the first time has its moments from now on.
    if (fState.Knows(name))
      known.insert(name);
    RelayRuleState& state = fState.Of(name);
    if (!known.count(name) || state.checkedUntil <= 0 || state.checkedUntil > now)
      state.checkedUntil = now;
    TDateTime next = 0;
    // The daily due computation looks at times of day only, so a window of
    // more than a day (the relay was down) could miss the moment in it: a
    // day back is enough, every daily moment lies in it.
    const TDateTime from = std::max(state.checkedUntil, now - 1.0) + kOneMillisecond;
    if (from <= now && IsDue(rule, from, now, next))
      pool.Add(name, rule.IncEMailServer);
  }
  std::set<std::string> due;
  for (const int i : served)
    if (const std::string name = fRules.GetItem(i).GetInstanceComboName(); pool.IsQueued(name))
      due.insert(name);
  const std::set<std::string> finished = RunQueued(pool, now, stopRequested, onRule);
  fMostBusy = pool.MostBusy();

  TDateTime nextWake = 0;
  bool changed = !due.empty();
  for (const int i : served) {
    TInstance& rule = fRules.GetItem(i);
    const std::string name = rule.GetInstanceComboName();
    RelayRuleState& state = fState.Of(name);
    const bool ran = due.count(name) != 0;
    // A run that did not get through (stopped, locked out) leaves its moment
    // due: the next look, or the next start, runs it again.
    const bool done = !ran || finished.count(name) != 0;
    if (done)
      state.checkedUntil = now;
    // Written after a pass that ran something (and every few seconds during
    // a long one), so a crash repeats few runs, and a repeated run finds
    // what its spool kept. A look that found nothing due need not be
    // written: looking at that window again finds nothing either.
    const bool counted = SendStatisticsIfDue(rule, name, state, now);
    changed = changed || counted || !known.count(name);
    const TDateTime noticesAt = SendKeptNotices(rule);

    TDateTime next = 0;
    IsDue(rule, now + kOneMillisecond, now + kOneMillisecond, next);
    if (!done)
      next = now + kRetryUnfinished;
    if (noticesAt > now && (next <= now || noticesAt < next))
      next = noticesAt;
    if (next > now && (nextWake == 0 || next < nextWake))
      nextWake = next;
  }
  if (changed)
    SaveState();
  SaveChangedRuleFiles();
  fNextWake = nextWake;
  return nextWake;
}

std::set<std::string> RelayService::RunQueued(
    RelayPool& pool, TDateTime now, const std::function<bool()>& stopRequested,
    const std::function<void(const std::string&)>& onRule) {
  std::set<std::string> finished;
  bool stopping = false;
  while (!pool.Idle()) {
    if (!stopping && stopRequested && stopRequested()) {
      stopping = true;
      pool.DropQueued();  // their moments stay due
    }
    while (!stopping) {
      const std::optional<std::string> rule = pool.NextToStart();
      if (!rule)
        break;
      if (onRule)
        onRule(*rule);
      applog::Info("Relay: rule " + *rule + " is due, running it.");
      StatisticsOf(*rule);  // the run counts into it
      bool started = false;
      try {
        started = fRunner->Start(*rule);
      } catch (const std::exception& error) {
        applog::Error("Relay: the run of rule " + *rule + " could not start", error);
      }
      if (!started)
        pool.Finished(*rule);
    }
    if (pool.Busy() == 0)
      continue;
    RelayRunEnd end;
    try {
      end = fRunner->WaitForOne(stopRequested);
    } catch (const std::exception& error) {
      // A runner that cannot say which run ended cannot go on safely.
      applog::Error("Relay: waiting for the runs in hand failed", error);
      break;
    }
    pool.Finished(end.rule);
    if (TakeRunEnd(end)) {
      finished.insert(end.rule);
      fState.Of(end.rule).checkedUntil = now;
    }
    if (std::chrono::steady_clock::now() - fLastSave > kSaveEvery)
      SaveState();
  }
  return finished;
}

TSupervisorStatistic& RelayService::StatisticsOf(const std::string& rule) {
  TSupervisorStatistic* item = fStatistics.FindInstance(rule);
  if (!item) {
    item = &fStatistics.Add();
    item->sInstanceComboName = rule;
  }
  return *item;
}

bool RelayService::TakeRunEnd(const RelayRunEnd& end) {
  const std::string& name = end.rule;
  TSupervisorStatistic* item = &StatisticsOf(name);
  if (end.ended && !end.result.Succeeded())
    applog::Warn("Relay: the run of rule " + name + " did not succeed; see the lines above.");
  // The counts move from the run's statistics into the remembered state.
  RelayRuleState& state = fState.Of(name);
  for (int c = 0; c < 6; ++c) {
    state.counts[c] += *CountersOf(*item, c);
    *CountersOf(*item, c) = 0;
  }
  return end.ended && !end.result.stopped && !end.result.locked;
}

std::string RelayService::StatisticsText(const std::string& rule, const RelayRuleState& state) {
  std::string text = "Statistics of the activation relay for rule " + rule + "\r\n\r\n";
  for (int c = 0; c < 6; ++c)
    text += std::string(kCountNames[c]) + ": " + std::to_string(state.counts[c]) + "\r\n";
  return text;
}

bool RelayService::SendStatisticsIfDue(TInstance& rule, const std::string& name,
                                       RelayRuleState& state, TDateTime now) {
  if (rule.InformIntervall <= 0 || rule.SupervisorAddress.empty())
    return false;
  // A moment not yet stored in the file still counts.
  if (const auto pending = fInformedAt.find(name);
      pending != fInformedAt.end() && pending->second > rule.LastInformMail)
    rule.LastInformMail = pending->second;
  if (rule.LastInformMail <= 0) {
    // Counting starts now; the first mail goes out one interval later.
    rule.LastInformMail = now;
    fInformedAt[name] = now;
  } else if (now < rule.LastInformMail + rule.InformIntervall) {
    return false;
  } else if (!SendSupervisorMailNow(rule, "Brevora statistics for rule " + name,
                                    StatisticsText(name, state))) {
    applog::Error("Relay: the statistics mail of rule " + name +
                  " could not be sent; it is tried again at the next due moment.");
    return false;
  } else {
    applog::Info("Relay: statistics mail of rule " + name + " sent.");
    rule.LastInformMail = now;
    fInformedAt[name] = now;
    std::fill(std::begin(state.counts), std::end(state.counts), 0);
  }
  fRuleFilesChanged = true;
  return true;
}

void RelayService::SaveChangedRuleFiles() {
  if (!fRuleFilesChanged)
    return;
  fRuleFilesChanged = false;
  // Each file as it is on disk now (an editor may have saved it since the
  // relay read it), read again under its lock, with only "LastInformMail"
  // changed by the relay: the relay's older copy is never written back.
  std::map<int32_t, std::vector<std::string>> byManager;
  for (const auto& [name, moment] : fInformedAt)
    if (const TInstance* rule = fRules.FindInstanceByComboname(name))
      byManager[rule->GetInstanceMgrID()].push_back(name);
  std::vector<std::string> stored;
  for (const auto& [id, names] : byManager) {
    const TInstanceMgr* mgr = fMgrs.FindInstanceMgrByID(id);
    if (!mgr)
      continue;
    const TRuleFileSave saved = UpdateRuleFile(*mgr, [&](TInstances& fresh) {
      for (const std::string& name : names)
        if (TInstance* rule = fresh.FindInstanceByComboname(name))
          rule->LastInformMail = fInformedAt[name];
      return std::string();
    });
    if (saved.State == TRuleFileSaveState::Written ||
        saved.State == TRuleFileSaveState::Unchanged) {
      stored.insert(stored.end(), names.begin(), names.end());
      continue;
    }
    // Kept, and tried again after the next look; meanwhile the relay goes
    // by its own moment, so no second mail goes out.
    fRuleFilesChanged = true;
    applog::Error("Relay: the moment of the last statistics mail could not be stored in " +
                  saved.File + ": " + saved.Reason);
  }
  // A rule that is gone from the list needs no moment any more.
  for (auto it = fInformedAt.begin(); it != fInformedAt.end();) {
    const bool gone = !fRules.FindInstanceByComboname(it->first);
    const bool done = std::find(stored.begin(), stored.end(), it->first) != stored.end();
    it = gone || done ? fInformedAt.erase(it) : std::next(it);
  }
  // The relay's copy follows the files it has just written.
  Refresh();
}

TDateTime RelayService::SendKeptNotices(TInstance& rule) {
  const std::string name = rule.GetInstanceComboName();
  const bool sent = fNotices.SendKept(
      rule, [](TInstance& to, const std::string& subject, const std::string& text) {
        return SendSupervisorMailNow(to, subject, text);
      });
  if (sent)
    applog::Info("Relay: the held-back notices of rule " + name + " were sent to its supervisor.");
  const int64_t at = fNotices.SendableAt(name);
  if (at <= 0)
    return 0;
  return DateTimeFromTimePoint(SystemTimePoint(std::chrono::seconds(at)));
}

void RelayService::SaveState() {
  fLastSave = std::chrono::steady_clock::now();
  std::string problem;
  if (!fState.Save(problem))
    applog::Error("Relay: the state file could not be written: " + problem);
}

std::vector<RelayPlanEntry> RelayService::Plan(TDateTime from, TDateTime to, size_t limit) {
  std::vector<RelayPlanEntry> plan;
  for (int i = 0; i < fRules.Count() && plan.size() < limit; ++i) {
    TInstance& rule = fRules.GetItem(i);
    if (!Serves(rule))
      continue;
    TDateTime at = from;
    while (plan.size() < limit) {
      TDateTime next = 0;
      if (IsDue(rule, at, at, next) || next > 0) {
        if (next < at || next > to)
          break;
        plan.push_back({rule.GetInstanceComboName(), next});
        at = next + kOneMillisecond;
      } else {
        break;
      }
    }
  }
  std::stable_sort(plan.begin(), plan.end(),
                   [](const RelayPlanEntry& a, const RelayPlanEntry& b) { return a.due < b.due; });
  return plan;
}

}  // namespace brevora

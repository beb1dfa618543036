#include "workflow/relay_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/clock.h"
#include "logging/app_log.h"
#include "workflow/outgoing_mail.h"
#include "workflow/supervisor_statistics.h"
#include "workflow/workflow_run.h"

namespace brevora {

namespace {

// A due moment exactly at the end of one check window is not due again at
// the start of the next.
constexpr TDateTime kOneMillisecond = 1.0 / 86400000.0;

// How often a long pass writes the state file between its runs.
constexpr auto kSaveEvery = std::chrono::seconds(5);

constexpr const char* kStateHeader =
    "# Brevora relay state: rule, checked until (days since 1899-12-30), the counts since the "
    "last statistics mail";

constexpr const char* kCountNames[6] = {"Runs started",   "Mails read",
                                        "Keys sent",      "Requests refused",
                                        "Service errors", "Mails that were no request"};

std::string ExactNumber(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A selector name on one line of the state file.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

int32_t* CountersOf(TSupervisorStatistic& item, int index) {
  int32_t* counters[6] = {&item.iCheckCounter,  &item.iReadCounter,        &item.iSuccessCounter,
                          &item.iDeniedCounter, &item.iServerErrorCounter, &item.iSpamCounter};
  return counters[index];
}

}  // namespace

// ---------------------------------------------------------------- RelayState

bool RelayState::Load(std::string& problem) {
  std::ifstream in(fFile, std::ios::binary);
  if (!in) {
    if (::access(fFile.c_str(), F_OK) != 0)
      return true;  // a first start
    problem = "cannot read " + fFile + ": " + std::strerror(errno);
    return false;
  }
  fRules.clear();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.front() == '#')
      continue;
    std::istringstream fields(line);
    std::string name, checked;
    RelayRuleState state;
    if (!std::getline(fields, name, '\t') || !std::getline(fields, checked, '\t')) {
      problem = fFile + " line " + std::to_string(number) + " is not a rule's state";
      return false;
    }
    const auto parsed =
        std::from_chars(checked.data(), checked.data() + checked.size(), state.checkedUntil);
    if (parsed.ec != std::errc()) {
      problem = fFile + " line " + std::to_string(number) + ": \"" + checked + "\" is no moment";
      return false;
    }
    for (int32_t& count : state.counts)
      fields >> count;
    fRules[name] = state;
  }
  return true;
}

bool RelayState::Save(std::string& problem) const {
  std::ostringstream text;
  text << kStateHeader << "\n";
  for (const auto& [name, state] : fRules) {
    text << OneLine(name) << '\t' << ExactNumber(state.checkedUntil) << '\t';
    for (int i = 0; i < 6; ++i)
      text << (i ? " " : "") << state.counts[i];
    text << "\n";
  }
  const std::string data = text.str();
  const std::string temporary = fFile + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                       ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), fFile.c_str()) != 0) {
    problem = "cannot write " + fFile + ": " + std::strerror(written ? errno : error);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- RelayService

RelayService::RelayService(TInstanceMgrs& mgrs, TInstances& rules,
                           TSupervisorStatistics& statistics, RelayState& state, RunRule runRule)
    : fMgrs(mgrs),
      fRules(rules),
      fStatistics(statistics),
      fState(state),
      fRunRule(std::move(runRule)) {}

void RelayService::Refresh() {
  // A reread file may bring a moment earlier than the one the relay waits
  // for: the next look then goes through every rule.
  const auto stamps = [this] {
    std::vector<int32_t> ages;
    for (int m = 0; m < fMgrs.Count(); ++m)
      ages.push_back(fMgrs.GetItem(m).iConfigfileAge);
    return ages;
  };
  const std::vector<int32_t> before = stamps();
  const int rulesBefore = fRules.Count();
  fMgrs.RefreshInstanceConfigs(fRules);
  if (stamps() != before || fRules.Count() != rulesBefore)
    fNextWake = 0;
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
  TDateTime nextWake = 0;
  bool changed = false;
  for (int i = 0; i < fRules.Count(); ++i) {
    if (stopRequested && stopRequested())
      break;
    TInstance& rule = fRules.GetItem(i);
    const std::string name = rule.GetInstanceComboName();
    // A rule met for the first time has its moments from now on.
    const bool known = fState.Knows(name);
    RelayRuleState& state = fState.Of(name);
    if (!known || state.checkedUntil <= 0 || state.checkedUntil > now)
      state.checkedUntil = now;

    TDateTime next = 0;
    // The daily due computation looks at times of day only, so a window of
    // more than a day (the relay was down) could miss the moment in it: a
    // day back is enough, every daily moment lies in it.
    const TDateTime from = std::max(state.checkedUntil, now - 1.0) + kOneMillisecond;
    const bool due = from <= now && IsDue(rule, from, now, next);
    if (due) {
      if (onRule)
        onRule(name);
      RunOne(name, state);
    }
    state.checkedUntil = now;
    // Written after a pass that ran something (and every few seconds during
    // a long one), so a crash repeats few runs, and a repeated run finds
    // what its spool kept. A look that found nothing due need not be
    // written: looking at that window again finds nothing either.
    const bool counted = SendStatisticsIfDue(rule, name, state, now);
    changed = changed || due || counted || !known;
    if (due && std::chrono::steady_clock::now() - fLastSave > kSaveEvery)
      SaveState();

    IsDue(rule, now + kOneMillisecond, now + kOneMillisecond, next);
    if (next > now && (nextWake == 0 || next < nextWake))
      nextWake = next;
  }
  if (changed)
    SaveState();
  SaveChangedRuleFiles();
  fNextWake = nextWake;
  return nextWake;
}

void RelayService::RunOne(const std::string& name, RelayRuleState& state) {
  TSupervisorStatistic* item = fStatistics.FindInstance(name);
  if (!item) {
    item = &fStatistics.Add();
    item->sInstanceComboName = name;
  }
  applog::Info("Relay: rule " + name + " is due, running it.");
  try {
    const WorkflowRunResult result = fRunRule(name);
    if (!result.Succeeded())
      applog::Warn("Relay: the run of rule " + name + " did not succeed; see the lines above.");
  } catch (const std::exception& error) {
    applog::Error("Relay: the run of rule " + name + " ended with an error", error);
  }
  // The counts move from the run's statistics into the remembered state.
  for (int c = 0; c < 6; ++c) {
    state.counts[c] += *CountersOf(*item, c);
    *CountersOf(*item, c) = 0;
  }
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
  if (rule.LastInformMail <= 0) {
    // Counting starts now; the first mail goes out one interval later.
    rule.LastInformMail = now;
  } else if (now < rule.LastInformMail + rule.InformIntervall) {
    return false;
  } else if (!SendSupervisorMail(rule, "Brevora statistics for rule " + name,
                                 StatisticsText(name, state))) {
    applog::Error("Relay: the statistics mail of rule " + name +
                  " could not be sent; it is tried again at the next due moment.");
    return false;
  } else {
    applog::Info("Relay: statistics mail of rule " + name + " sent.");
    rule.LastInformMail = now;
    std::fill(std::begin(state.counts), std::end(state.counts), 0);
  }
  fRuleFilesChanged = true;
  return true;
}

void RelayService::SaveChangedRuleFiles() {
  if (!fRuleFilesChanged)
    return;
  fRuleFilesChanged = false;
  // Only the files whose rules changed are written.
  if (const TInstancesSaveOutcome saved = fRules.SaveToXML(fMgrs); !saved)
    applog::Error("Relay: the moment of the last statistics mail could not be stored: " +
                  saved.ProblemText());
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

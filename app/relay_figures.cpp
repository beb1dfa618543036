/*
 * Keeps the relay's figures per rule and per pass in one RelayMetrics, writes them to a file, and
 * reads that file back for the status command. RelayMetricsFile picks the file: the machine
 * setting when it holds a name, otherwise a name in the configuration folder. A RelayFigures is
 * fed in a fixed order: CountSpools once at the start, AfterRun after each run, and AfterPass at
 * the end of each pass, which drops rules no longer served and writes the file. PrintRelayStatus
 * is the reading side: it needs no RelayFigures and prints whatever the file last held, as a table
 * or as JSON.
 */
#include "app/relay_figures.h"

#include <sysexits.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "config/instance.h"
#include "foundation/date_time.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "workflow/relay_shard.h"
#include "workflow/spool.h"

namespace brevora {

namespace {

std::string MetricsFileSetting() {
  // A failing read of the setting is logged and taken as no setting, so the relay falls back to
  // its default file rather than stopping.
  try {
    return TrimControlAndBlank(
        TQSReg::String(kMainSettingsKey, kRelayMetricsFileSetting, "", RegistryRoot::LocalMachine)
            .GetAsString());
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting " + std::string(kRelayMetricsFileSetting), error);
    return {};
  }
}

// A Unix time as local date and time text; "-" for none.
std::string MomentText(double unixSeconds) {
  // Zero and negative times have no moment, so they print as "-" instead of a 1970 date.
  return unixSeconds > 0 ? UnixTimeToText(static_cast<int64_t>(unixSeconds)) : "-";
}

void PrintStatusJson(const RelayMetrics& metrics, std::ostream& out) {
  // Built as ordered JSON, so the keys come out in the order written here and match the table's
  // columns.
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  for (const auto& [rule, figures] : metrics.Rules())
    rules.push_back({{"rule", rule},
                     {"runs", figures.runs},
                     {"requests", figures.requests},
                     {"answers", figures.answersSent},
                     {"refusals", figures.refusals},
                     {"failed_runs", figures.failures},
                     {"spool_open", figures.spoolOpen},
                     {"spool_quarantined", figures.quarantined},
                     {"last_run_seconds", figures.lastRunSeconds},
                     {"last_exit_code", figures.lastExitCode},
                     {"last_run_end", MomentText(figures.lastRunEnd)}});
  const nlohmann::ordered_json document = {{"pass_seconds", metrics.PassSeconds()},
                                           {"pass_end", MomentText(metrics.PassEnd())},
                                           {"workers_busy", metrics.WorkersBusy()},
                                           {"rules", rules}};
  // With the replace handler, a rule name that is not valid UTF-8 is printed with replacement
  // characters instead of making dump throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void PrintStatusTable(const RelayMetrics& metrics, std::ostream& out) {
  out << "Last pass: " << MomentText(metrics.PassEnd()) << ", " << metrics.PassSeconds()
      << " s, workers busy " << metrics.WorkersBusy() << "\n";
  // The rule column is never narrower than its heading "RULE", 4 characters, and it grows to the
  // longest rule name.
  size_t width = 4;
  for (const auto& item : metrics.Rules())
    width = std::max(width, item.first.size());
  // The fixed widths below match the heading words: 4 for RUNS, 8 for REQUESTS, 7 for ANSWERS and
  // REFUSED, 6 for FAILED, 4 for OPEN, 10 for QUARANTINE and 19 for a date and time.
  out << PadText("RULE", ' ', static_cast<int>(width), false)
      << "  RUNS  REQUESTS  ANSWERS  REFUSED  FAILED  OPEN  QUARANTINE  LAST RUN             "
         "EXIT\n";
  for (const auto& [rule, f] : metrics.Rules()) {
    // A negative last exit code means no run has ended yet and prints as "-".
    out << PadText(rule, ' ', static_cast<int>(width), false) << "  "
        << PadText(std::to_string(f.runs), ' ', 4, true) << "  "
        << PadText(std::to_string(f.requests), ' ', 8, true) << "  "
        << PadText(std::to_string(f.answersSent), ' ', 7, true) << "  "
        << PadText(std::to_string(f.refusals), ' ', 7, true) << "  "
        << PadText(std::to_string(f.failures), ' ', 6, true) << "  "
        << PadText(std::to_string(f.spoolOpen), ' ', 4, true) << "  "
        << PadText(std::to_string(f.quarantined), ' ', 10, true) << "  "
        << PadText(MomentText(f.lastRunEnd), ' ', 19, false) << "  "
        << (f.lastExitCode < 0 ? std::string("-") : std::to_string(f.lastExitCode)) << "\n";
  }
}

}  // namespace

// The folder is joined without a separator, so it is expected to end in one. For example,
// "/etc/brevora/" with shard 2 of 4 gives "/etc/brevora/relay-2-of-4.prom", and with no shard it
// gives "/etc/brevora/relay.prom".
std::string RelayMetricsFile(const std::string& configurationFolder, const RelayShard* shard) {
  const std::string setting = MetricsFileSetting();
  // The machine setting wins over the shard's name, so the setting must differ for each shard when
  // several relays share a machine.
  if (!setting.empty())
    return setting;
  if (!shard)
    return configurationFolder + "relay.prom";
  return configurationFolder + "relay-" + std::to_string(shard->index) + "-of-" +
         std::to_string(shard->count) + ".prom";
}

RelayFigures::RelayFigures(std::string file, const RelayShard* shard)
    : fFile(std::move(file)), fMetrics(shard ? RelayShardText(*shard) : std::string()) {}

void RelayFigures::CountSpools(TInstances& rules,
                               const std::function<bool(const TInstance&)>& served) {
  for (int i = 0; i < rules.Count(); ++i) {
    // Only rules this relay serves are counted, so a shard does not report the spools of another
    // shard's rules.
    if (!served(rules.GetItem(i)))
      continue;
    const std::string name = rules.GetItem(i).GetInstanceComboName();
    const Spool spool(name);
    // Counts the open and quarantined spool entries as they are on disk now.
    fMetrics.SetSpool(name, spool.List(SpoolPlace::Open).size(),
                      spool.List(SpoolPlace::Quarantine).size());
  }
}

void RelayFigures::AfterRun(const std::string& rule, const WorkflowRunResult& result,
                            uint64_t refusals, int exitCode, double seconds) {
  // The run is recorded first, then the rule's spool is counted again, because the run may have
  // opened, finished or quarantined entries.
  fMetrics.RecordRun(rule, result, refusals, exitCode, seconds);
  const Spool spool(rule);
  fMetrics.SetSpool(rule, spool.List(SpoolPlace::Open).size(),
                    spool.List(SpoolPlace::Quarantine).size());
}

void RelayFigures::AfterPass(double seconds, size_t workersBusy, TInstances& rules,
                             const std::function<bool(const TInstance&)>& served) {
  std::vector<std::string> names;
  for (int i = 0; i < rules.Count(); ++i) {
    if (served(rules.GetItem(i)))
      names.push_back(rules.GetItem(i).GetInstanceComboName());
  }
  // Drops the figures of rules that are no longer served, for example a rule removed from the
  // configuration, before the file is written.
  fMetrics.KeepOnly(names);
  fMetrics.RecordPass(seconds, static_cast<int>(workersBusy));
  std::string problem;
  // A success clears the last problem, so if the same cause comes back later it is warned about
  // again.
  if (fMetrics.WriteFile(fFile, problem)) {
    fLastProblem.clear();
  } else if (problem != fLastProblem) {
    applog::Warn("Relay: the figures were not written: " + problem);
    fLastProblem = problem;
  }
}

int PrintRelayStatus(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
  std::string problem;
  // Reads only the file and never the running relay, so it shows the figures of the last pass that
  // was written, however old they are.
  const std::optional<RelayMetrics> metrics = RelayMetrics::ReadFile(file, problem);
  if (!metrics) {
    err << "brevora serve: no figures yet (" << problem
        << "); the relay writes them after each pass\n";
    // EX_NOINPUT (66) when the file is missing or cannot be read, before the relay's first pass
    // for example.
    return EX_NOINPUT;
  }
  if (json)
    PrintStatusJson(*metrics, out);
  else
    PrintStatusTable(*metrics, out);
  return EX_OK;
}

}  // namespace brevora

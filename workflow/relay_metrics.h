#pragma once
// The relay's numbers for a hosting operator to graph: per rule the runs,
// requests, answers, refusals and failures since the relay started, the
// spool's open and quarantined entries, and the last run's duration and exit
// code; per relay the last pass's duration and the workers busy. Written
// whole, in one step, in the text format of the Prometheus node exporter's
// textfile collector, after each pass; "serve --status" reads the file back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/date_time.h"

namespace brevora {

struct WorkflowRunResult;

struct RuleMetrics {
  uint64_t runs = 0;
  uint64_t requests = 0;      // mails that were activation requests
  uint64_t answersSent = 0;   // responses that went out
  uint64_t refusals = 0;      // requests the activation service refused
  uint64_t failures = 0;      // runs that ended with an exit code other than 0
  uint64_t spoolOpen = 0;     // entries waiting, as of the last look
  uint64_t quarantined = 0;   // entries in the quarantine, as of the last look
  double lastRunSeconds = 0;  // duration of the last run
  int lastExitCode = -1;      // -1: not run since the relay started
  double lastRunEnd = 0;      // Unix time in seconds; 0: not run
};

// The machine setting that names the file; empty: in the configuration folder.
inline constexpr std::string_view kRelayMetricsFileSetting = "RelayMetricsFile";

class RelayMetrics {
 public:
  explicit RelayMetrics(std::string shard = {}) : fShard(std::move(shard)) {}

  // A run of rule: its result, the requests the service refused in it, its
  // exit code (as "brevora run" gives it) and how long it took.
  void RecordRun(const std::string& rule, const WorkflowRunResult& result, uint64_t refusals,
                 int exitCode, double seconds);
  void SetSpool(const std::string& rule, uint64_t open, uint64_t quarantined);
  void RecordPass(double seconds, int workersBusy);
  // Forgets the rules not among names (removed from their files).
  void KeepOnly(const std::vector<std::string>& names);

  const std::map<std::string, RuleMetrics>& Rules() const { return fRules; }

  // The text format: HELP and TYPE lines, then one sample a line.
  std::string Text() const;
  // Writes Text() to path whole (a file beside it, then renamed over it;
  // never through a link), readable by all (the exporter runs as another
  // user). False with the cause.
  bool WriteFile(const std::string& path, std::string& problem) const;

  // Reads what Text() wrote; nullopt (with the cause) when the file cannot
  // be read or is not such a file.
  static std::optional<RelayMetrics> ReadFile(const std::string& path, std::string& problem);

  double PassSeconds() const { return fPassSeconds; }
  int WorkersBusy() const { return fWorkersBusy; }
  double PassEnd() const { return fPassEnd; }

 private:
  std::string fShard;  // "K/N" or empty
  std::map<std::string, RuleMetrics> fRules;
  double fPassSeconds = 0;
  int fWorkersBusy = 0;
  double fPassEnd = 0;
};

// A label value of the text format: backslash, double quote and line break
// escaped, so a rule name cannot break the file.
std::string MetricsLabelValue(std::string_view text);

}  // namespace brevora

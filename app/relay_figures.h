#pragma once
// The relay's figures as "serve" keeps them: counted per run and per pass,
// written after each pass to the metrics file (the machine setting
// "RelayMetricsFile", or relay.prom / relay-K-of-N.prom in the configuration
// folder), and printed by "serve --status" as a table or JSON.

#include <functional>
#include <iosfwd>
#include <string>

#include "workflow/relay_metrics.h"

namespace brevora {

class TInstance;
class TInstances;
struct RelayShard;
struct WorkflowRunResult;

// Where the figures go: the setting, or a file in the configuration folder.
std::string RelayMetricsFile(const std::string& configurationFolder, const RelayShard* shard);

class RelayFigures {
 public:
  RelayFigures(std::string file, const RelayShard* shard);

  // The spool of every rule the relay serves, as it is at the start.
  void CountSpools(TInstances& rules, const std::function<bool(const TInstance&)>& served);
  // A run of rule that ended with exitCode after seconds; refusals: the
  // requests its service refused.
  void AfterRun(const std::string& rule, const WorkflowRunResult& result, uint64_t refusals,
                int exitCode, double seconds);
  // A pass over the rules ended (with at most workersBusy runs at once):
  // the figures of the rules it serves now go to the file. A file that
  // cannot be written is said once per cause.
  void AfterPass(double seconds, size_t workersBusy, TInstances& rules,
                 const std::function<bool(const TInstance&)>& served);

  const std::string& File() const { return fFile; }

 private:
  std::string fFile;
  RelayMetrics fMetrics;
  std::string fLastProblem;
};

// "serve --status": the figures of the last pass, from the metrics file.
// 0, or 66 when the relay has written none yet there.
int PrintRelayStatus(const std::string& file, bool json, std::ostream& out, std::ostream& err);

}  // namespace brevora

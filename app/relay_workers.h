#pragma once
// The relay's workers: every run of a rule in a child process of its own, a
// fork of the relay (which holds the rules, the translator, the log and the
// settings in memory already, all of them process-wide). The relay stays a
// small supervisor: it decides which rule runs when, and it alone writes the
// state file, the figures and the statistics. A child reports its run back
// through a pipe, in one short text, and ends.
//
// A child runs in a process group of its own, so a Ctrl-C at the terminal
// reaches only the relay, which asks its children to stop (each finishes its
// mail in hand) and waits for them. A child whose relay dies is stopped.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/relay_runner.h"

namespace brevora {

// What a child says of its run.
struct RelayRunReport {
  WorkflowRunResult result;
  int exitCode = 0;
  uint64_t refusals = 0;  // requests the service refused in the run
  // The rule's counts of the run: check, read, success, denied, server
  // error, not a request.
  int32_t counts[6] = {0, 0, 0, 0, 0, 0};
  double seconds = 0;
};

// The report as the child writes it, and read back; nothing when the text
// is not a whole report (a child that died half way).
std::string RelayRunReportText(const RelayRunReport& report);
std::optional<RelayRunReport> ParseRelayRunReport(std::string_view text);

// The machine settings of the pool (under "\\Software\\Tolvane\\Brevora").
inline constexpr std::string_view kRelayWorkersSetting = "RelayWorkers";
inline constexpr std::string_view kRelayWorkersPerHostSetting = "RelayWorkersPerHost";

// The default size of the pool: four workers per core, at most 64.
size_t DefaultRelayWorkers();

struct RelayPoolSize {
  size_t workers = 1;
  size_t perHost = 0;  // 0: no limit below the pool
};

// The pool as the settings give it: "RelayWorkers" (0 or missing: the
// default; more than 64: 64) and "RelayWorkersPerHost" (0 or missing: no
// limit). A value that cannot be used is said once and the default taken.
RelayPoolSize ReadRelayPoolSize();

class RelayWorkers : public RelayRunner {
 public:
  struct Hooks {
    // In the child: runs the rule and says how it went.
    std::function<RelayRunReport(const std::string& rule)> run;
    // In the relay, before each fork: flushes what is buffered, so the child
    // does not write it a second time.
    std::function<void()> beforeFork;
    // In the child, right after the fork: lets go of what is the relay's
    // alone (its wake-up pipe).
    std::function<void()> inChild;
    // In the relay, when a child's report came (or did not): takes the
    // run's counts and figures.
    std::function<void(const std::string& rule, const RelayRunReport& report)> afterRun;
  };

  explicit RelayWorkers(Hooks hooks);
  // Children still running are asked to stop and waited for.
  ~RelayWorkers() override;
  RelayWorkers(const RelayWorkers&) = delete;
  RelayWorkers& operator=(const RelayWorkers&) = delete;

  bool Start(const std::string& rule) override;
  RelayRunEnd WaitForOne(const std::function<bool()>& stopRequested) override;

  size_t Running() const { return fChildren.size(); }

 private:
  struct Child {
    std::string rule;
    int report = -1;  // the read end of the child's report pipe
    std::string text;
    bool askedToStop = false;
  };

  [[noreturn]] void RunInChild(const std::string& rule, int reportPipe);
  RelayRunEnd Reap(pid_t pid);
  void AskToStop();

  Hooks fHooks;
  std::map<pid_t, Child> fChildren;
};

}  // namespace brevora

#pragma once
// Which due rules of a pass may start now. At most `workers` runs go on at
// once, at most `perHost` of them against one incoming mail server (so one
// slow provider cannot hold every worker), and a rule never runs twice at
// once. Rules start in the order they were added, except that a rule whose
// host is full waits while later rules of other hosts go ahead.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace brevora {

class RelayPool {
 public:
  // perHost 0: no limit below the pool. A pool of 0 workers has one.
  RelayPool(size_t workers, size_t perHost);

  // Queues a run of the rule against host (the incoming mail server; letter
  // case does not count). False when the rule is queued or running already.
  bool Add(const std::string& rule, const std::string& host);

  // The first queued rule that may start now, counted as running from here
  // on; nothing when every worker is busy or every queued rule must wait.
  std::optional<std::string> NextToStart();

  // The run of the rule has ended: its worker and its host's share are free.
  void Finished(const std::string& rule);

  // Nothing more starts: the queued rules are dropped and returned.
  std::deque<std::string> DropQueued();

  bool IsQueued(const std::string& rule) const;
  bool IsRunning(const std::string& rule) const { return fRunning.count(rule) != 0; }

  size_t Workers() const { return fWorkers; }
  size_t Busy() const { return fRunning.size(); }
  size_t Queued() const { return fQueue.size(); }
  // The most runs that went on at once so far.
  size_t MostBusy() const { return fMostBusy; }
  bool Idle() const { return fQueue.empty() && fRunning.empty(); }

  // The host a rule counts against: the server name, lower-cased.
  static std::string HostKey(const std::string& server);

 private:
  struct Waiting {
    std::string rule;
    std::string host;
  };

  size_t fWorkers;
  size_t fPerHost;
  std::deque<Waiting> fQueue;
  std::map<std::string, std::string> fRunning;  // rule -> host
  std::map<std::string, size_t> fBusyPerHost;
  size_t fMostBusy = 0;
};

}  // namespace brevora

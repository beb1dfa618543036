/*
 * Decides which queued rules may run now. Add queues a rule under its host unless that rule is
 * already waiting or running. NextToStart starts the first queued rule whose host is below the
 * per-host limit, as long as fewer than fWorkers rules are running. Each rule NextToStart returns
 * holds a worker and a host slot until Finished is called for it.
 */
#include "workflow/relay_pool.h"

#include <algorithm>

#include "foundation/text_utils.h"

namespace brevora {

RelayPool::RelayPool(size_t workers, size_t perHost)
    : fWorkers(std::max<size_t>(workers, 1)), fPerHost(perHost) {}

std::string RelayPool::HostKey(const std::string& server) {
  // Host names are compared ignoring ASCII case.
  return LowerAscii(server);
}

bool RelayPool::IsQueued(const std::string& rule) const {
  return std::any_of(fQueue.begin(), fQueue.end(),
                     [&rule](const Waiting& queued) { return queued.rule == rule; });
}

bool RelayPool::Add(const std::string& rule, const std::string& host) {
  if (IsRunning(rule) || IsQueued(rule))
    return false;
  fQueue.push_back({rule, HostKey(host)});
  return true;
}

std::optional<std::string> RelayPool::NextToStart() {
  if (fRunning.size() >= fWorkers)
    return std::nullopt;
  for (auto it = fQueue.begin(); it != fQueue.end(); ++it) {
    // A rule whose host is full is skipped, so a later rule for another host can start before it.
    if (fPerHost > 0 && fBusyPerHost[it->host] >= fPerHost)
      continue;
    std::string rule = it->rule;
    ++fBusyPerHost[it->host];
    fRunning[rule] = it->host;
    // The rule was copied first because erase invalidates it.
    fQueue.erase(it);
    fMostBusy = std::max(fMostBusy, fRunning.size());
    return rule;
  }
  return std::nullopt;
}

void RelayPool::Finished(const std::string& rule) {
  const auto running = fRunning.find(rule);
  if (running == fRunning.end())
    return;
  size_t& busy = fBusyPerHost[running->second];
  // A host's entry is removed at zero, so only busy hosts stay in the map.
  if (busy > 0 && --busy == 0)
    fBusyPerHost.erase(running->second);
  fRunning.erase(running);
}

// Returns the waiting rules in queue order. Running rules are not touched.
std::deque<std::string> RelayPool::DropQueued() {
  std::deque<std::string> dropped;
  for (Waiting& queued : fQueue)
    dropped.push_back(std::move(queued.rule));
  fQueue.clear();
  return dropped;
}

}  // namespace brevora

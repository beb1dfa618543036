/*
 * Holds the process-wide stop flag in one lock-free atomic, so a signal handler can set it while a
 * run's thread reads it.
 */
#include "workflow/stop_request.h"

#include <atomic>

namespace brevora {

namespace {
std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void RequestStop() {
  gStopRequested.store(true);
}

bool StopRequested() {
  return gStopRequested.load();
}

void ClearStopRequest() {
  gStopRequested.store(false);
}

}  // namespace brevora

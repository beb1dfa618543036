/*
 * Holds one process-wide clock source behind a mutex: ClockNow reads it and falls back to the
 * system clock, and SetClockSource replaces or clears it.
 */
#include "foundation/clock.h"

#include <memory>
#include <mutex>

namespace brevora {
namespace {
std::mutex& SourceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<ClockSource>& Source() {
  static std::shared_ptr<ClockSource> source;
  return source;
}
}  // namespace

SystemTimePoint ClockNow() {
  std::shared_ptr<ClockSource> source;
  {
    std::lock_guard lock(SourceMutex());
    // The copied pointer keeps the source alive if another thread replaces it while it is being
    // called outside the lock.
    source = Source();
  }
  if (source && *source)
    return (*source)();
  return std::chrono::system_clock::now();
}

void SetClockSource(ClockSource source) {
  std::lock_guard lock(SourceMutex());
  if (source)
    Source() = std::make_shared<ClockSource>(std::move(source));
  else
    Source().reset();
}

}  // namespace brevora

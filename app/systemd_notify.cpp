#include "app/systemd_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <chrono>

namespace brevora {

namespace {

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0)
    fWatchdogUsec = usec;
}

void SystemdNotifier::Watchdog() {
  if (fWatchdogUsec == 0)
    return;
  // A quarter of the interval between pings is plenty and keeps a busy
  // transfer from flooding the manager.
  const int64_t now = SteadyMicroseconds();
  int64_t last = fLastPing.load();
  if (now - last < static_cast<int64_t>(fWatchdogUsec / 4))
    return;
  if (!fLastPing.compare_exchange_strong(last, now))
    return;  // another thread pings right now
  Send("WATCHDOG=1");
}

void SystemdNotifier::Reloading() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t usec =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void SystemdNotifier::Send(const std::string& message) {
  // Lost messages only cost the manager's view of the relay, never its work;
  // without $NOTIFY_SOCKET sd_notify does nothing.
  (void)sd_notify(0, message.c_str());
}

}  // namespace brevora

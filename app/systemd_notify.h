#pragma once
// Tells the service manager how the relay is doing (READY, STATUS, WATCHDOG,
// STOPPING, RELOADING) through libsystemd's sd_notify when it was started
// as a notify service; does nothing elsewhere. Safe to call from any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevora {

class SystemdNotifier {
 public:
  SystemdNotifier();
  // The watchdog interval the manager expects pings within; 0 when none.
  uint64_t WatchdogMicroseconds() const { return fWatchdogUsec; }

  void Ready() { Send("READY=1"); }
  void Status(std::string_view text) { Send("STATUS=" + std::string(text)); }
  void Watchdog();
  void Stopping() { Send("STOPPING=1"); }
  // The manager waits for READY=1 again after this.
  void Reloading();

 private:
  void Send(const std::string& message);

  uint64_t fWatchdogUsec = 0;
  // When the last ping went out (steady clock, microseconds), so the pings
  // from a run's waits stay a few per interval.
  std::atomic<int64_t> fLastPing{0};
};

}  // namespace brevora

#pragma once
// Tells the service manager how the relay is doing (READY, STATUS, WATCHDOG,
// STOPPING) when it was started as a notify service; does nothing elsewhere.
// The protocol is one datagram per message to the socket named in
// $NOTIFY_SOCKET.

#include <cstdint>
#include <string>
#include <string_view>

namespace brevora {

class SystemdNotifier {
 public:
  SystemdNotifier();
  bool Active() const { return !fSocket.empty(); }
  // The watchdog interval the manager expects pings within; 0 when none.
  uint64_t WatchdogMicroseconds() const { return fWatchdogUsec; }

  void Ready() { Send("READY=1"); }
  void Status(std::string_view text) { Send("STATUS=" + std::string(text)); }
  void Watchdog() { Send("WATCHDOG=1"); }
  void Stopping() { Send("STOPPING=1"); }
  void Reloading() { Send("RELOADING=1"); }

 private:
  void Send(const std::string& message);

  std::string fSocket;
  uint64_t fWatchdogUsec = 0;
};

}  // namespace brevora

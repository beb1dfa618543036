#include "app/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace brevora {

SystemdNotifier::SystemdNotifier() {
  if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket && *socket)
    fSocket = socket;
  if (const char* usec = std::getenv("WATCHDOG_USEC"); usec && *usec)
    fWatchdogUsec = std::strtoull(usec, nullptr, 10);
}

void SystemdNotifier::Send(const std::string& message) {
  if (fSocket.empty())
    return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fSocket.size() >= sizeof address.sun_path)
    return;
  std::memcpy(address.sun_path, fSocket.data(), fSocket.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + fSocket.size());
  if (address.sun_path[0] == '@')
    address.sun_path[0] = '\0';  // an abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  // Lost messages only cost the manager's view of the relay, never its work.
  (void)::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
}

}  // namespace brevora

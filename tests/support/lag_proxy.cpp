/*
 * Relays TCP connections from a loopback listener to a target port, delaying each direction by a
 * fixed time. The constructor binds a free port and starts an acceptor thread. For each accepted
 * client, the acceptor connects to the target and starts two Relay threads, one per direction, and
 * each Relay starts a writer thread of its own, so one connection costs four threads. Sockets and
 * pump threads are recorded under fLock so the destructor can shut them down and join them.
 */
#include "support/lag_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace brevora::test_support {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void NoDelay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The bytes of one direction, each chunk with the moment it may go on.
struct Held {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> chunks;
  bool closed = false;
};

}  // namespace

LagProxy::LagProxy(int targetPort, std::chrono::milliseconds eachWay)
    : fTarget(targetPort), fLag(eachWay) {
  fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one it chose.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fListener, 256) != 0 ||
      ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(std::string("the lag proxy cannot listen: ") + std::strerror(errno));
  fPort = ntohs(address.sin_port);
  fAcceptor = std::thread(&LagProxy::Accept, this);
}

LagProxy::~LagProxy() {
  fStopping = true;
  ::shutdown(fListener, SHUT_RDWR);
  fAcceptor.join();
  ::close(fListener);
  {
    const std::lock_guard guard(fLock);
    // Shutting every socket down makes the blocked recv calls in the relays return, so the pumps
    // can be joined. The descriptors are closed only after the joins, so no relay touches a number
    // the system has already handed out again.
    for (const int socket : fSockets)
      ::shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& pump : fPumps)
    pump.join();
  for (const int socket : fSockets)
    ::close(socket);
}

void LagProxy::Accept() {
  while (!fStopping) {
    pollfd waiting{fListener, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0)
      continue;
    const int client = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Loopback(fTarget);
    // When the target refuses the connection, the client is closed and not counted.
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0)
        ::close(server);
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    ++fConnections;
    const std::lock_guard guard(fLock);
    fSockets.push_back(client);
    fSockets.push_back(server);
    fPumps.emplace_back(&LagProxy::Relay, this, client, server);
    fPumps.emplace_back(&LagProxy::Relay, this, server, client);
  }
}

// One direction: a reader holds each chunk back, a writer passes it on when
// its time has come; the end of the input ends the output after the lag.
void LagProxy::Relay(int from, int to) {
  auto held = std::make_shared<Held>();
  std::thread writer([held, to] {
    std::unique_lock lock(held->lock);
    while (true) {
      // Queued chunks are still sent after closed is set; the writer leaves only when the reader
      // has finished and the queue is empty.
      held->changed.wait(lock, [&] { return held->closed || !held->chunks.empty(); });
      if (held->chunks.empty())
        break;
      auto [due, data] = std::move(held->chunks.front());
      held->chunks.pop_front();
      // The lock is released while sleeping and sending so the reader can keep queueing in the
      // meantime.
      lock.unlock();
      std::this_thread::sleep_until(due);
      size_t sent = 0;
      while (sent < data.size()) {
        const ssize_t n = ::send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
          break;
        sent += static_cast<size_t>(n);
      }
      lock.lock();
    }
    ::shutdown(to, SHUT_WR);
  });
  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    // The due time is taken when the bytes arrive, so each chunk waits fLag from its arrival.
    // Because the steady clock only moves forward, the queue stays in due order.
    const auto due = std::chrono::steady_clock::now() + fLag;
    const std::lock_guard guard(held->lock);
    if (n <= 0) {
      held->closed = true;
      held->changed.notify_one();
      break;
    }
    held->chunks.emplace_back(due, std::string(buffer, static_cast<size_t>(n)));
    held->changed.notify_one();
  }
  writer.join();
}

}  // namespace brevora::test_support

#pragma once
// A loopback proxy in front of a real mail server that passes every byte on,
// but drops both connections when the client sends a given command, before
// the server sees it: a connection lost at that very step (a POP3 QUIT that
// never arrives, an IMAP STORE that gets no answer). Serves one connection
// after the other until it goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace brevora::mail_test {

class DroppingProxy {
 public:
  // word: the command word that drops the connection ("QUIT", "STORE").
  DroppingProxy(int serverPort, std::string word)
      : fServerPort(serverPort), fWord(std::move(word)) {
    fListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fListener, 4) != 0 ||
        ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the dropping proxy cannot listen");
    fPort = ntohs(address.sin_port);
    fThread = std::thread([this] { Serve(); });
  }
  ~DroppingProxy() {
    fStop = true;
    ::shutdown(fListener, SHUT_RDWR);
    ::close(fListener);
    fThread.join();
  }
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  int Port() const { return fPort; }
  // How many connections were dropped at the command.
  int Drops() const { return fDrops; }

 private:
  void Serve() {
    while (!fStop) {
      const int client = ::accept(fListener, nullptr, nullptr);
      if (client < 0)
        return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(fServerPort));
      if (server >= 0 &&
          ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        Relay(client, server);
      if (server >= 0)
        ::close(server);
      ::close(client);
    }
  }

  // Whether a line of the client is the command (after an IMAP tag).
  bool IsTheCommand(const std::string& line) const {
    return line == fWord || line.starts_with(fWord + " ") ||
           line.find(" " + fWord + " ") != std::string::npos || line.ends_with(" " + fWord);
  }

  void Relay(int client, int server) {
    std::string pending;
    pollfd sides[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    while (::poll(sides, 2, 15000) > 0) {
      for (int side = 0; side < 2; ++side) {
        if (!(sides[side].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        const ssize_t got = ::read(sides[side].fd, buffer, sizeof buffer);
        if (got <= 0)
          return;
        if (side == 0) {
          pending.append(buffer, size_t(got));
          for (size_t end; (end = pending.find("\r\n")) != std::string::npos;
               pending.erase(0, end + 2)) {
            if (IsTheCommand(pending.substr(0, end))) {
              ++fDrops;
              return;
            }
          }
        }
        const int to = side == 0 ? server : client;
        if (::write(to, buffer, size_t(got)) != got)
          return;
      }
    }
  }

  int fServerPort;
  std::string fWord;
  int fListener = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::atomic<int> fDrops{0};
  std::thread fThread;
};

}  // namespace brevora::mail_test

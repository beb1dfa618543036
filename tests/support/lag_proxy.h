#pragma once
// A loopback TCP proxy that holds back every byte a fixed time in each
// direction, as a distant server is: with 25 ms each way a server on
// 127.0.0.1 answers as one 50 ms of round trip away. For tests and
// benchmarks of many connections at once (each gets its own threads).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevora::test_support {

class LagProxy {
 public:
  // Listens on 127.0.0.1 on a free port and forwards to targetPort there.
  LagProxy(int targetPort, std::chrono::milliseconds eachWay);
  ~LagProxy();
  LagProxy(const LagProxy&) = delete;
  LagProxy& operator=(const LagProxy&) = delete;

  int Port() const { return fPort; }
  size_t Connections() const { return fConnections; }

 private:
  void Accept();
  void Relay(int from, int to);

  int fTarget;
  std::chrono::milliseconds fLag;
  int fListener = -1;
  int fPort = 0;
  std::atomic<bool> fStopping{false};
  std::atomic<size_t> fConnections{0};
  std::thread fAcceptor;
  std::mutex fLock;
  std::vector<int> fSockets;
  std::vector<std::thread> fPumps;
};

}  // namespace brevora::test_support

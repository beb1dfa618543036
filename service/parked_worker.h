#pragma once
// ParkedWorker: one thread of the process that waits for SOAP calls and runs
// them one after another, instead of a thread started for every call (which
// costs more than a call to a service nearby). A call posted while another
// runs waits its turn; a run makes its calls one at a time anyway.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brevora {

class ParkedWorker {
 public:
  // The process's worker, started with the first call.
  static ParkedWorker& Instance();

  ~ParkedWorker();
  ParkedWorker(const ParkedWorker&) = delete;
  ParkedWorker& operator=(const ParkedWorker&) = delete;

  // Runs the job on the worker's thread. The job must not throw.
  void Post(std::function<void()> job);

 private:
  ParkedWorker() = default;
  void Loop();

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::function<void()>> fJobs;
  bool fStopping = false;
  std::thread fThread;
};

}  // namespace brevora

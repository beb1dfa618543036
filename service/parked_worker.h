#pragma once
// ParkedWorker: threads of the process that wait for SOAP calls, instead of a
// thread started for every call (which costs more than a call to a service
// nearby). A call never waits behind another caller's call: when every
// parked thread is busy (runs side by side), one more is started, and it
// parks as well once its call is done.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brevora {

class ParkedWorker {
 public:
  // The process's workers, the first started with the first call.
  static ParkedWorker& Instance();

  ~ParkedWorker();
  ParkedWorker(const ParkedWorker&) = delete;
  ParkedWorker& operator=(const ParkedWorker&) = delete;

  // Runs the job on a worker's thread, then done (when given) once that
  // thread is free for the next job, so a caller that waits for done and
  // posts again finds it free. Neither may throw.
  void Post(std::function<void()> job, std::function<void()> done = {});

 private:
  ParkedWorker() = default;
  void Loop();

  std::mutex fLock;
  std::condition_variable fWake;
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };
  std::deque<Job> fJobs;
  bool fStopping = false;
  size_t fIdle = 0;  // threads waiting for a job
  std::vector<std::thread> fThreads;
};

}  // namespace brevora

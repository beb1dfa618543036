#include "service/parked_worker.h"

#include <utility>

namespace brevora {

ParkedWorker& ParkedWorker::Instance() {
  static ParkedWorker worker;
  return worker;
}

ParkedWorker::~ParkedWorker() {
  {
    std::lock_guard lock(fLock);
    fStopping = true;
  }
  fWake.notify_all();
  for (std::thread& thread : fThreads)
    thread.join();
}

void ParkedWorker::Post(std::function<void()> job, std::function<void()> done) {
  {
    std::lock_guard lock(fLock);
    fJobs.push_back({std::move(job), std::move(done)});
    // Every waiting job needs a waiting thread of its own.
    if (fIdle < fJobs.size())
      fThreads.emplace_back(&ParkedWorker::Loop, this);
  }
  fWake.notify_one();
}

void ParkedWorker::Loop() {
  std::unique_lock lock(fLock);
  while (true) {
    ++fIdle;
    fWake.wait(lock, [this] { return fStopping || !fJobs.empty(); });
    --fIdle;
    if (fJobs.empty())
      return;  // stopping, and nothing left to do
    Job job = std::move(fJobs.front());
    fJobs.pop_front();
    lock.unlock();
    job.work();
    lock.lock();
    if (!job.done)
      continue;
    // Free before the caller hears of the end: its next job finds this
    // thread, not a new one.
    ++fIdle;
    lock.unlock();
    job.done();
    lock.lock();
    --fIdle;
  }
}

}  // namespace brevora

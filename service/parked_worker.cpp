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
  if (fThread.joinable())
    fThread.join();
}

void ParkedWorker::Post(std::function<void()> job) {
  {
    std::lock_guard lock(fLock);
    if (!fThread.joinable())
      fThread = std::thread(&ParkedWorker::Loop, this);
    fJobs.push_back(std::move(job));
  }
  fWake.notify_one();
}

void ParkedWorker::Loop() {
  std::unique_lock lock(fLock);
  while (true) {
    fWake.wait(lock, [this] { return fStopping || !fJobs.empty(); });
    if (fJobs.empty())
      return;  // stopping, and nothing left to do
    std::function<void()> job = std::move(fJobs.front());
    fJobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace brevora

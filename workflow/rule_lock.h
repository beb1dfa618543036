#pragma once
// RuleLock: one run per rule at a time, across processes. A run holds an
// exclusive lock (flock) on the rule's lock file in the spool for as long as
// it lasts; a second run of the same rule waits for it up to a bound. The
// system drops the lock when the process ends, however it ends.

#include <chrono>
#include <string>

namespace brevora {

class RuleLock {
 public:
  // Tries to take the lock on the file (created 0600 when missing), waiting
  // at most wait. Held() tells whether it was taken; Failure() why not.
  RuleLock(const std::string& lockFile, std::chrono::milliseconds wait);
  ~RuleLock();
  RuleLock(const RuleLock&) = delete;
  RuleLock& operator=(const RuleLock&) = delete;

  bool Held() const { return fFd >= 0; }
  // True when another process held the lock for the whole wait.
  bool Busy() const { return fBusy; }
  const std::string& Failure() const { return fFailure; }

 private:
  int fFd = -1;
  bool fBusy = false;
  std::string fFailure;
};

}  // namespace brevora

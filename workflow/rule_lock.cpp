/*
 * Opens the lock file through OpenReadWriteSafely, then tries a non-blocking exclusive flock every
 * 50 ms until it gets the lock, hits a real error or passes the deadline. The open descriptor is
 * the lock: on any failure it is closed here, and on success the destructor closes it.
 */
#include "workflow/rule_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "logging/safe_file.h"

namespace brevora {

namespace {
constexpr std::chrono::milliseconds kPoll{50};
}  // namespace

RuleLock::RuleLock(const std::string& lockFile, std::chrono::milliseconds wait) {
  // Never through a link, never in a folder other users may write.
  std::string problem;
  const int fd = OpenReadWriteSafely(lockFile, 0600, problem);
  if (fd < 0) {
    fFailure = "cannot open the lock file \"" + lockFile + "\": " + problem;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fFd = fd;
      return;
    }
    // An interrupted call is retried like a held lock. Any other error ends the wait at once.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      fFailure = "cannot lock \"" + lockFile + "\": " + std::strerror(errno);
      break;
    }
    // The deadline is checked only after a try, so a zero wait still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      fBusy = true;
      fFailure = "another run of this rule holds \"" + lockFile + "\"";
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  ::close(fd);
}

RuleLock::~RuleLock() {
  if (fFd >= 0)
    ::close(fFd);  // drops the lock
}

}  // namespace brevora

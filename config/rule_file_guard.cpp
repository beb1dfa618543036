/*
 * Guards saving a rule file in two ways. A FileSnapshot records a file's size, its modification
 * time in nanoseconds and its SHA-256 digest, and ChangedOnDiskReason is the message for a file
 * that changed since it was read. RuleFileWriteLock takes an exclusive flock on the file itself,
 * polling until a deadline. After ShareWithThisThread, a later lock of the same path on the same
 * thread is inherited instead of opening a second descriptor, which flock would make wait on the
 * first. A test hook or environment variable can hold a saver just before it locks.
 */
#include "config/rule_file_guard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brevora {

namespace {

// Two lowercase digits per byte, high half first: a byte of 165 gives "a5".
std::string Hex(const unsigned char* bytes, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The files whose lock this thread holds and shares with its own saves.
thread_local std::vector<std::string> tSharedLocks;

// Guards gBeforeLockHook between SetBeforeRuleFileLockHook and the thread about to lock.
std::mutex gHookLock;
std::function<void(const std::string&)> gBeforeLockHook;

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// A set hook is taken out under the mutex and runs for the next lock only, outside the mutex.
// Without one, the environment variable is checked once per process: if it names an existing path,
// the process id goes into that path plus ".waiting", and the save waits while the path exists,
// for at most a minute.
void HoldBeforeLockForTest(const std::string& file) {
  std::function<void(const std::string&)> hook;
  {
    const std::lock_guard guard(gHookLock);
    hook = std::exchange(gBeforeLockHook, {});
  }
  if (hook) {
    hook(file);
    return;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    const char* hold = std::getenv("BREVORA_TEST_SAVE_HOLD");
    if (!hold || !*hold || !PathExists(hold))
      return;
    const std::string holdFile = hold;
    std::ofstream(holdFile + ".waiting") << ::getpid() << "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (PathExists(holdFile) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
}

}  // namespace

void SetBeforeRuleFileLockHook(std::function<void(const std::string& file)> hook) {
  const std::lock_guard guard(gHookLock);
  gBeforeLockHook = std::move(hook);
}

// Status and bytes come from one descriptor, so they belong to the same opened file; a path that
// cannot be opened or is no regular file gives an empty snapshot.
FileSnapshot SnapshotOfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  FileSnapshot snapshot = SnapshotOfBytes(info, bytes);
  if (n != 0)
    snapshot.digest.clear();  // a read that failed half-way: no digest to match
  return snapshot;
}

FileSnapshot SnapshotOfBytes(const struct stat& status, std::string_view bytes) {
  FileSnapshot snapshot;
  if (!S_ISREG(status.st_mode))
    return snapshot;
  snapshot.exists = true;
  snapshot.size = status.st_size;
  // Seconds and nanoseconds combined: 2 s and 5 ns give 2000000005.
  snapshot.modifiedNs =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1)
    snapshot.digest = Hex(digest, size);
  return snapshot;
}

// lstat does not follow links, so a dangling symbolic link counts as something; any error other
// than ENOENT also gives false.
bool NothingAtPath(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string ChangedOnDiskReason(const std::string& file) {
  return "not saved: the file " + file +
         " was changed on disk since it was read (by the window, \"brevora rules\", the relay or "
         "an upload); nothing was written over it. Read it again and make the change there";
}

RuleFileWriteLock::RuleFileWriteLock(const std::string& file, std::chrono::milliseconds wait)
    : fFile(file) {
  // This thread shared its lock on the same file. flock locks belong to the open file, so locking
  // a second descriptor here would wait on this thread's own lock.
  if (std::find(tSharedLocks.begin(), tSharedLocks.end(), file) != tSharedLocks.end()) {
    fInherited = true;
    return;
  }
  HoldBeforeLockForTest(file);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that does not exist yet is no failure: nothing is locked and fFailure stays empty.
  if (fd < 0) {
    if (errno != ENOENT)
      fFailure = "cannot open " + file + " to lock it: " + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Non-blocking tries every 50 ms bound the wait, and EINTR is retried. A try comes before the
  // deadline check, so a zero wait still tries once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      fFailure = "cannot lock " + file + ": " + std::strerror(errno);
      ::close(fd);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      fFailure = "another program is saving " + file + " (it holds the file's lock)";
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fFd = fd;
}

// An inherited lock never got a descriptor or an entry, so it releases nothing.
RuleFileWriteLock::~RuleFileWriteLock() {
  if (fShared) {
    const auto shared = std::find(tSharedLocks.begin(), tSharedLocks.end(), fFile);
    if (shared != tSharedLocks.end())
      tSharedLocks.erase(shared);
  }
  if (fFd >= 0)
    ::close(fFd);  // releases the lock
}

// Held() and fInherited keep the entries to one per real lock, and the destructor removes it.
void RuleFileWriteLock::ShareWithThisThread() {
  if (!Held() || fShared || fInherited)
    return;
  tSharedLocks.push_back(fFile);
  fShared = true;
}

}  // namespace brevora

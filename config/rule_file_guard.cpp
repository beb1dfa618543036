#include "config/rule_file_guard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace brevora {

namespace {

std::string Hex(const unsigned char* bytes, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

FileSnapshot SnapshotOfFile(const std::string& path) {
  FileSnapshot snapshot;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return snapshot;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return snapshot;
  }
  snapshot.exists = true;
  snapshot.size = info.st_size;
  snapshot.modifiedNs =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (n == 0 && EVP_DigestFinal_ex(context.get(), digest, &size) == 1)
      snapshot.digest = Hex(digest, size);
  }
  ::close(fd);
  return snapshot;
}

std::string ChangedOnDiskReason(const std::string& file) {
  return "not saved: the file " + file +
         " was changed on disk since it was read (by the window, \"brevora rules\", the relay or "
         "an upload); nothing was written over it. Read it again and make the change there";
}

RuleFileWriteLock::RuleFileWriteLock(const std::string& file, std::chrono::milliseconds wait) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      fFailure = "cannot open " + file + " to lock it: " + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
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

RuleFileWriteLock::~RuleFileWriteLock() {
  if (fFd >= 0)
    ::close(fFd);  // releases the lock
}

}  // namespace brevora

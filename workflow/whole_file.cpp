/*
 * Writes a file whole through a temporary that is synced and renamed over it, and reads a small
 * plain file whole without following links. Both report a failure as text in problem rather than
 * through the return value alone.
 */
#include "workflow/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevora {

bool ReplaceFileWhole(const std::string& file, std::string_view data, std::string& problem,
                      mode_t mode) {
  // The process id keeps two processes writing the same file off each other's temporary, and the
  // same folder lets rename replace the file in one step.
  const std::string temporary = file + ".tmp-" + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  // fchmod sets mode after the open, so the umask that narrowed 0600 cannot change the final
  // permissions.
  const bool written = ::fchmod(fd, mode) == 0 &&
                       ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                       ::fsync(fd) == 0;
  // errno is saved before close can overwrite it; when only rename fails, rename's own errno is
  // reported instead.
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    problem = "cannot write " + file + ": " + std::strerror(written ? errno : error);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadOwnFile(const std::string& file, size_t largest,
                                       std::string& problem) {
  // O_NONBLOCK keeps a FIFO from blocking the open before fstat rejects it as no plain file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::string();
    problem = errno == ELOOP ? file + " is a symbolic link"
                             : "cannot read " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = file + " is not a plain file";
  } else if (static_cast<size_t>(info.st_size) > largest) {
    problem = file + " is larger than " + std::to_string(largest) + " bytes";
  } else {
    char buffer[65536];
    ssize_t n = 0;
    // Stopping once text passes largest catches a file that grew after fstat: with largest 100, a
    // first read of 65536 bytes ends the loop and sets problem.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= largest)
      text.append(buffer, static_cast<size_t>(n));
    if (n < 0)
      problem = "cannot read " + file + ": " + std::strerror(errno);
    else if (text.size() > largest)
      problem = file + " is larger than " + std::to_string(largest) + " bytes";
  }
  ::close(fd);
  if (!problem.empty())
    return std::nullopt;
  return text;
}

}  // namespace brevora

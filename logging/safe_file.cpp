/*
 * Opens files and makes folders so that a privileged run writes only where it means to. Every open
 * first checks the file's folder with UntrustedFolderProblem, then refuses a final symbolic link
 * and anything that is not a regular file. Failures come back as text in the error argument, never
 * as exceptions.
 */
#include "logging/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevora {

namespace {

// The folder part of a path: "/var/log/x" gives "/var/log", "/x" gives "/", and a bare name gives
// ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int OpenSafely(const std::string& path, int flags, mode_t mode, std::string& error) {
  const std::string folder = FolderOf(path);
  error = UntrustedFolderProblem(folder);
  if (!error.empty())
    return -1;
  // With O_WRONLY, O_NONBLOCK makes opening a FIFO that has no reader fail at once with ENXIO
  // instead of waiting. With O_RDWR a FIFO opens and is caught by the fstat check below.
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    if (errno == ELOOP)
      error = "\"" + path + "\" is a symbolic link; it is not followed";
    else if (errno == EISDIR || errno == ENXIO)  // a folder, a pipe nobody reads
      error = "\"" + path + "\" is not a regular file";
    else
      error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return -1;
  }
  struct stat status {};
  // The check runs on the descriptor itself, so it applies to the very file that will be written,
  // not to a path looked up again.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    error = "\"" + path + "\" is not a regular file";
    return -1;
  }
  // Back to blocking writes: O_NONBLOCK only kept a FIFO from holding the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::string UntrustedFolderProblem(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0)
    return "cannot look at the folder \"" + folder + "\": " + std::strerror(errno);
  const uid_t user = ::geteuid();
  if (status.st_uid != user && status.st_uid != 0)
    return "the folder \"" + folder + "\" belongs to another user (uid " +
           std::to_string(status.st_uid) + "); it is not used";
  // Group write is tolerated only when the group is the effective group or group 0.
  const bool ownGroup = status.st_gid == ::getegid() || status.st_gid == 0;
  if ((status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && !ownGroup))
    return "the folder \"" + folder +
           "\" may be written by other users; it is not used (chmod o-w,g-w it, or choose "
           "another folder)";
  return {};
}

int OpenAppendSafely(const std::string& path, mode_t mode, std::string& error) {
  return OpenSafely(path, O_WRONLY | O_APPEND, mode, error);
}

int OpenReadWriteSafely(const std::string& path, mode_t mode, std::string& error) {
  return OpenSafely(path, O_RDWR, mode, error);
}

bool MakeFolders(const std::string& path, mode_t mode, std::string& error) {
  if (path.empty()) {
    error = "no folder is named";
    return false;
  }
  std::string trimmed = path;
  // Trailing slashes are dropped but a lone "/" is kept, so "/var/log/" and "/var/log" are treated
  // alike.
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  struct stat status {};
  if (::stat(trimmed.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode))
      return true;
    error = "\"" + trimmed + "\" is not a folder";
    return false;
  }
  const std::string parent = FolderOf(trimmed);
  // Recurses up to the first existing ancestor, so parents are created before their children. For
  // a relative name the walk ends at ".", whose parent is itself.
  if (parent != trimmed && !MakeFolders(parent, mode, error))
    return false;
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    if (errno == EEXIST)
      return true;  // made meanwhile by another process
    error = "cannot create the folder \"" + trimmed + "\": " + std::strerror(errno);
    return false;
  }
  // mkdir applied the umask; the mode is meant as given.
  if (::chmod(trimmed.c_str(), mode) != 0) {
    error = "cannot set the mode of \"" + trimmed + "\": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace brevora

#pragma once
// Opening the files a privileged run writes (the log, the mail trace, the
// spool's lock) so that another user cannot turn them into writes elsewhere:
// the folder must belong to the running user or root and be writable by
// nobody else, and the file itself is never reached through a symbolic link
// (O_NOFOLLOW) and must be a regular file. Folders are made with an explicit
// mode, whatever the umask says.

#include <sys/types.h>

#include <string>

namespace brevora {

// Empty when folder belongs to the running user or root and neither its group
// (unless that is the running user's or root's) nor others may write into it;
// else what is wrong, naming the folder.
std::string UntrustedFolderProblem(const std::string& folder);

// Opens path for appending (created with mode when missing) after the checks
// above; -1 with the cause in error.
int OpenAppendSafely(const std::string& path, mode_t mode, std::string& error);

// Opens path for reading and writing (created with mode when missing), with
// the same checks; -1 with the cause in error.
int OpenReadWriteSafely(const std::string& path, mode_t mode, std::string& error);

// Creates path and every missing folder above it with exactly mode (the
// umask does not widen or narrow it); false with the cause in error.
bool MakeFolders(const std::string& path, mode_t mode, std::string& error);

}  // namespace brevora

#pragma once
// One writer of a rule file at a time, and never from a stale copy. A
// reader notes the file as it saw it (size, modification time and a digest
// of its bytes); a save takes an advisory lock on the file and writes only
// while the file on disk is still the one that was read. A save replaces
// the file by a rename, so a writer that waited for the lock finds a new
// file, not the one it read, and stops. The window, "brevora rules", the
// relay and the upload all save through TInstances: they all take the same
// lock and make the same check.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brevora {

// A file as a reader saw it; a missing file (or one that is no plain file)
// has exists false.
struct FileSnapshot {
  bool exists = false;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  std::string digest;  // SHA-256 of the bytes, hex

  bool operator==(const FileSnapshot&) const = default;
};

FileSnapshot SnapshotOfFile(const std::string& path);
// The snapshot of a file whose status and bytes the reader has in hand.
FileSnapshot SnapshotOfBytes(const struct stat& status, std::string_view bytes);

// Nothing (no file, folder or link) is at the path.
bool NothingAtPath(const std::string& path);

// The reason a save gives when the file changed since it was read.
std::string ChangedOnDiskReason(const std::string& file);

// flock on the file, waited for up to `wait`; released by the destructor. A
// missing file needs no lock (Held() is true).
class RuleFileWriteLock {
 public:
  explicit RuleFileWriteLock(const std::string& file,
                             std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~RuleFileWriteLock();
  RuleFileWriteLock(const RuleFileWriteLock&) = delete;
  RuleFileWriteLock& operator=(const RuleFileWriteLock&) = delete;

  bool Held() const { return fFailure.empty(); }
  // Why the lock is not held.
  const std::string& Failure() const { return fFailure; }

  // While this lock lives, a lock this thread takes on the same path counts
  // as held: a writer that reads the file again under its lock saves it
  // through the ordinary save, which takes the lock once more.
  void ShareWithThisThread();

 private:
  int fFd = -1;
  std::string fFile;
  bool fShared = false;
  bool fInherited = false;  // taken within a shared lock of this thread
  std::string fFailure;
};

// Test seams for two writers, both met once, just before a save takes the
// lock. In the process: the hook is called once (and forgotten) with the
// file's path. Between processes: when BREVORA_TEST_SAVE_HOLD names a file
// that exists, the save creates "<that file>.waiting" and waits (at most a
// minute) until the named file is removed.
void SetBeforeRuleFileLockHook(std::function<void(const std::string& file)> hook);

}  // namespace brevora

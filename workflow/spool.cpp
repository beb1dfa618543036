#include "workflow/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "foundation/folders.h"
#include "logging/safe_file.h"
#include "workflow/mime_message.h"

namespace brevora {

namespace {

// Version 3 entries are the mail with its fields under one checksum, then
// the step records appended since, each under a checksum of its own, so an
// entry cut short or changed on the disk never passes for a whole one.
// Version 2 entries (one checksum over everything after its line) and
// version 1 entries (no checksum) written before are still read.
constexpr std::string_view kMagic = "Brevora-Spool: 3";
constexpr std::string_view kMagicVersion2 = "Brevora-Spool: 2";
constexpr std::string_view kMagicVersion1 = "Brevora-Spool: 1";
constexpr std::string_view kChecksumName = "Checksum: sha256 ";
// "Step-Record: <length> sha256 <hex>", then the record's field lines.
constexpr std::string_view kRecordName = "Step-Record: ";
// An entry with this many step records is written anew, in one piece, on
// its next update.
constexpr int kMaxRecords = 32;
constexpr const char* kOpen = "open";
constexpr const char* kQuarantine = "quarantine";
constexpr std::string_view kConfirmedEnding = ".mail";
constexpr std::string_view kUnconfirmedEnding = ".new";
// A file that did not read as an entry, kept in the quarantine as it was.
constexpr std::string_view kDamagedEnding = ".damaged";

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Creates one folder, private to the owner; an existing one is left as it is.
bool MakePrivateFolder(const std::string& path, std::string& error) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
    return true;
  error = Errno("cannot create the folder \"" + path + "\"");
  return false;
}

bool SyncFolder(const std::string& folder, std::string& error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = Errno("cannot open the folder \"" + folder + "\"");
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  if (!synced)
    error = Errno("cannot sync the folder \"" + folder + "\"");
  ::close(fd);
  return synced;
}

// Writes the file under a temporary name, syncs it, renames it over path and
// syncs the folder: the file is there whole or not at all.
bool WriteFileDurably(const std::string& folder, const std::string& path, std::string_view text,
                      std::string& error) {
  const std::string temporary = path + ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Errno("cannot create \"" + temporary + "\"");
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = Errno("cannot write \"" + temporary + "\"");
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    error = Errno("cannot sync \"" + temporary + "\"");
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Errno("cannot rename \"" + temporary + "\"");
    ::unlink(temporary.c_str());
    return false;
  }
  return SyncFolder(folder, error);
}

enum class Append { Done, Failed, NotAsExpected };

// Appends a record to an entry file that holds exactly expectedSize bytes,
// and syncs its data: one write and one fdatasync, no folder sync (the file's
// name is on the disk already). A file of another size (a record torn by a
// kill, say) is not touched: NotAsExpected.
Append AppendDurably(const std::string& path, size_t expectedSize, std::string_view record,
                     std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = Errno("cannot open \"" + path + "\"");
    return Append::Failed;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<size_t>(status.st_size) != expectedSize) {
    ::close(fd);
    return Append::NotAsExpected;
  }
  size_t written = 0;
  while (written < record.size()) {
    const ssize_t n = ::pwrite(fd, record.data() + written, record.size() - written,
                               static_cast<off_t>(expectedSize + written));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = Errno("cannot write \"" + path + "\"");
      ::close(fd);
      return Append::Failed;
    }
    written += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0) {
    error = Errno("cannot sync \"" + path + "\"");
    ::close(fd);
    return Append::Failed;
  }
  ::close(fd);
  return Append::Done;
}

// Reads a file that is a regular file itself (no link followed, no folder,
// no device); false when it is none or cannot be read (errno says why).
bool ReadRegularFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  text.clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int cause = errno;
      ::close(fd);
      errno = cause;
      return false;
    }
    if (n == 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// A value on one line.
std::string OneLine(std::string_view text) {
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

template <class T>
bool ReadInteger(std::string_view text, T& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::optional<SpoolStep> StepOfName(std::string_view name) {
  for (SpoolStep step :
       {SpoolStep::Read, SpoolStep::ServiceAnswered, SpoolStep::ResponseSent, SpoolStep::Done}) {
    if (SpoolStepName(step) == name)
      return step;
  }
  return std::nullopt;
}

std::string NewEntryName() {
  static std::atomic<unsigned> counter{0};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  char name[64];
  std::snprintf(name, sizeof name, "%017lld-%d-%04u", static_cast<long long>(micros),
                static_cast<int>(::getpid()), counter++ % 10000);
  return name;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view SpoolStepName(SpoolStep step) {
  switch (step) {
    case SpoolStep::Read:
      return "read";
    case SpoolStep::ServiceAnswered:
      return "service answered";
    case SpoolStep::ResponseSent:
      return "response sent";
    case SpoolStep::Done:
      return "done";
  }
  return "read";
}

namespace {

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  static const char* hex = "0123456789abcdef";
  std::string result;
  for (unsigned int i = 0; i < length; ++i) {
    result += hex[digest[i] >> 4];
    result += hex[digest[i] & 15];
  }
  return result;
}

// The lines of what changes while a mail is handled: its step, the
// service's answer and the tries to send the response.
std::string StatusLines(const SpoolEntry& entry) {
  std::string text;
  text += "Step: " + std::string(SpoolStepName(entry.step));
  text += "\nCode: " + std::to_string(entry.code);
  for (const std::string& key : entry.keys)
    text += "\nKey: " + OneLine(key);
  if (entry.acknowledgePending || entry.customerinfoPending) {
    text += "\nAck-ID: " + std::to_string(entry.ackId);
    text += "\nPending:";
    if (entry.acknowledgePending)
      text += " acknowledge";
    if (entry.customerinfoPending)
      text += " customerinfo";
  }
  text += "\nTries: " + std::to_string(entry.tries);
  text += "\nFirst-Failure-At: " + std::to_string(entry.firstFailureAt);
  text += "\nNext-Try-At: " + std::to_string(entry.nextTryAt);
  text += "\nLast-Error: " + OneLine(entry.lastError);
  text += "\nReason: " + OneLine(entry.reason);
  text += "\n";
  return text;
}

// The entry's fields and mail, as every version writes them after its
// first line(s).
std::string FormatFields(const SpoolEntry& entry) {
  std::string text;
  text += "Rule: " + OneLine(entry.rule);
  text += "\nSender: " + OneLine(entry.sender);
  text += "\nRead-At: " + std::to_string(entry.readAt);
  text += "\n" + StatusLines(entry);
  text += "Length: " + std::to_string(entry.raw.size());
  text += "\n\n";
  text += entry.raw;
  return text;
}

// Reads "Name: value" lines (each ending in a line break) into the entry;
// length, when given, takes the "Length" value (a "Length" line is damage
// where it is not given).
bool ParseLines(std::string_view head, SpoolEntry& entry, size_t* length, std::string& damage) {
  while (!head.empty()) {
    const size_t stop = head.find('\n');
    const std::string_view line = head.substr(0, stop);
    head.remove_prefix(stop == std::string_view::npos ? head.size() : stop + 1);
    const size_t colon = line.find(": ");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
    bool ok = true;
    if (name == "Rule")
      entry.rule = value;
    else if (name == "Sender")
      entry.sender = value;
    else if (name == "Step") {
      const std::optional<SpoolStep> step = StepOfName(value);
      ok = step.has_value();
      entry.step = step.value_or(SpoolStep::Read);
    } else if (name == "Code")
      ok = ReadInteger(value, entry.code);
    else if (name == "Key")
      entry.keys.emplace_back(value);
    else if (name == "Ack-ID")
      ok = ReadInteger(value, entry.ackId);
    else if (name == "Pending") {
      entry.acknowledgePending = value.find("acknowledge") != std::string_view::npos;
      entry.customerinfoPending = value.find("customerinfo") != std::string_view::npos;
    } else if (name == "Tries")
      ok = ReadInteger(value, entry.tries);
    else if (name == "Read-At")
      ok = ReadInteger(value, entry.readAt);
    else if (name == "First-Failure-At")
      ok = ReadInteger(value, entry.firstFailureAt);
    else if (name == "Next-Try-At")
      ok = ReadInteger(value, entry.nextTryAt);
    else if (name == "Last-Error")
      entry.lastError = value;
    else if (name == "Reason")
      entry.reason = value;
    else if (name == "Length")
      ok = length != nullptr && ReadInteger(value, *length);
    if (!ok) {
      damage = "the line \"" + std::string(line.substr(0, 60)) + "\" does not hold";
      return false;
    }
  }
  return true;
}

// The fields after the magic line (and the checksum line) of versions 1 and
// 2: the mail is the rest of the text.
std::optional<SpoolEntry> ParseFields(std::string_view text, bool lengthRequired,
                                      std::string& damage) {
  const size_t end = text.find("\n\n");
  if (end == std::string_view::npos) {
    damage = "its header does not end";
    return std::nullopt;
  }
  SpoolEntry entry;
  entry.raw = std::string(text.substr(end + 2));
  size_t length = std::string_view::npos;
  if (!ParseLines(text.substr(0, end + 1), entry, &length, damage))
    return std::nullopt;
  if (length != std::string_view::npos && length != entry.raw.size()) {
    damage = "the line \"Length: " + std::to_string(length) + "\" does not hold";
    return std::nullopt;
  }
  if (lengthRequired && length == std::string_view::npos) {
    damage = "it has no length";
    return std::nullopt;
  }
  return entry;
}

std::string FormatStepRecord(const SpoolEntry& entry) {
  const std::string lines = StatusLines(entry);
  return std::string(kRecordName) + std::to_string(lines.size()) + " sha256 " + Sha256Hex(lines) +
         "\n" + lines;
}

// Applies the step records that follow an entry's mail, in order; the last
// whole one tells where the entry stands. A record cut short at the end of
// the file was torn by a kill while it was written: its step was never
// taken, so the entry stands where the record before left it. A whole record
// that does not match its checksum was changed on the disk: damage.
bool ApplyStepRecords(std::string_view records, SpoolEntry& entry, size_t& whole,
                      std::string& damage) {
  whole = 0;
  while (whole < records.size()) {
    std::string_view rest = records.substr(whole);
    const size_t lineEnd = rest.find('\n');
    if (lineEnd == std::string_view::npos)
      return true;  // torn in its first line
    const std::string_view line = rest.substr(0, lineEnd);
    const size_t space = line.find(' ', kRecordName.size());
    size_t length = 0;
    constexpr std::string_view kSha = " sha256 ";
    if (!line.starts_with(kRecordName) || space == std::string_view::npos ||
        !ReadInteger(line.substr(kRecordName.size(), space - kRecordName.size()), length) ||
        line.substr(space, kSha.size()) != kSha) {
      damage = "a step record does not read (changed on the disk)";
      return false;
    }
    if (rest.size() - lineEnd - 1 < length)
      return true;  // torn in its lines
    const std::string_view lines = rest.substr(lineEnd + 1, length);
    if (line.substr(space + kSha.size()) != Sha256Hex(lines)) {
      damage = "a step record does not match its checksum (changed on the disk)";
      return false;
    }
    SpoolEntry updated = entry;
    updated.keys.clear();
    updated.ackId = 0;
    updated.acknowledgePending = updated.customerinfoPending = false;
    if (!ParseLines(lines, updated, nullptr, damage))
      return false;
    entry = std::move(updated);
    ++entry.records;
    whole += lineEnd + 1 + length;
  }
  return true;
}

// Version 3, after its checksum line: the checksum covers the fields and the
// mail (its length named in the fields); the step records follow.
std::optional<SpoolEntry> ParseVersion3(std::string_view rest, std::string_view checksum,
                                        std::string& damage) {
  // The length is only trusted once the checksum over what it names holds;
  // a header cut short is checked as a whole.
  const size_t headEnd = rest.find("\n\n");
  size_t length = std::string_view::npos;
  if (headEnd != std::string_view::npos) {
    SpoolEntry probe;
    std::string ignored;
    ParseLines(rest.substr(0, headEnd + 1), probe, &length, ignored);
  }
  const size_t baseSize = length == std::string_view::npos || length > rest.size()
                              ? rest.size()
                              : std::min(rest.size(), headEnd + 2 + length);
  if (checksum != Sha256Hex(rest.substr(0, baseSize))) {
    damage = "its checksum does not match (cut short or changed on the disk)";
    return std::nullopt;
  }
  std::optional<SpoolEntry> entry = ParseFields(rest.substr(0, baseSize), true, damage);
  if (!entry)
    return std::nullopt;
  size_t whole = 0;
  if (!ApplyStepRecords(rest.substr(baseSize), *entry, whole, damage))
    return std::nullopt;
  entry->storedBytes = baseSize + whole;
  return entry;
}

}  // namespace

std::string FormatSpoolEntry(const SpoolEntry& entry) {
  const std::string fields = FormatFields(entry);
  return std::string(kMagic) + "\n" + std::string(kChecksumName) + Sha256Hex(fields) + "\n" +
         fields;
}

std::string FormatSpoolStepRecord(const SpoolEntry& entry) {
  return FormatStepRecord(entry);
}

std::optional<SpoolEntry> ParseSpoolEntry(std::string_view text, std::string* damage) {
  std::string found;
  std::optional<SpoolEntry> entry;
  const size_t firstLine = text.find('\n');
  const std::string_view magic = text.substr(0, firstLine);
  if (firstLine == std::string_view::npos) {
    found = "it is no spool entry (no header)";
  } else if (magic == kMagicVersion1) {
    entry = ParseFields(text.substr(firstLine + 1), false, found);
  } else if (magic == kMagic || magic == kMagicVersion2) {
    std::string_view rest = text.substr(firstLine + 1);
    const size_t lineEnd = rest.find('\n');
    const std::string_view checksum = rest.substr(0, lineEnd);
    if (lineEnd == std::string_view::npos || !checksum.starts_with(kChecksumName)) {
      found = "it has no checksum";
    } else {
      rest.remove_prefix(lineEnd + 1);
      const std::string_view sum = checksum.substr(kChecksumName.size());
      if (magic == kMagic) {
        entry = ParseVersion3(rest, sum, found);
        // What the file holds up to its last whole record: the next record
        // is appended there.
        if (entry)
          entry->storedBytes += firstLine + 1 + lineEnd + 1;
      } else if (sum != Sha256Hex(rest)) {
        found = "its checksum does not match (cut short or changed on the disk)";
      } else {
        entry = ParseFields(rest, true, found);
      }
    }
  } else {
    found = "it is no spool entry (unknown first line)";
  }
  if (!entry && damage)
    *damage = found;
  return entry;
}

std::string Spool::RootFolder() {
  return GetCommonAppDataFolder() + "/Tolvane/Brevora/spool";
}

std::string Spool::FolderNameOf(std::string_view ruleName) {
  static const char* hex = "0123456789ABCDEF";
  std::string name;
  for (const char c : ruleName) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) {
      name += c;
    } else if ((c == '.' || c == '-') && !name.empty()) {
      name += c;
    } else {
      name += '%';
      name += hex[byte >> 4];
      name += hex[byte & 15];
    }
  }
  return name.empty() ? "%" : name;
}

std::optional<std::string> Spool::RuleNameOf(std::string_view folderName) {
  if (folderName == "%")
    return std::string();
  std::string name;
  for (size_t i = 0; i < folderName.size(); ++i) {
    const char c = folderName[i];
    if (c != '%') {
      name += c;
      continue;
    }
    if (i + 2 >= folderName.size() || !IsHexDigit(folderName[i + 1]) ||
        !IsHexDigit(folderName[i + 2]))
      return std::nullopt;
    unsigned value = 0;
    std::from_chars(folderName.data() + i + 1, folderName.data() + i + 3, value, 16);
    name += static_cast<char>(value);
    i += 2;
  }
  return name;
}

Spool::Spool(std::string_view ruleName)
    : fRule(ruleName), fFolder(RootFolder() + "/" + FolderNameOf(ruleName)) {}

std::string Spool::LockFile() const {
  return fFolder + "/run.lock";
}

std::string Spool::PlaceFolder(SpoolPlace place) const {
  return fFolder + "/" + (place == SpoolPlace::Open ? kOpen : kQuarantine);
}

std::string Spool::PathOf(const SpoolEntry& entry) const {
  return PlaceFolder(entry.place) + "/" + entry.name +
         std::string(entry.confirmed ? kConfirmedEnding : kUnconfirmedEnding);
}

bool Spool::Prepare(std::string& error) {
  const std::string root = RootFolder();
  const std::string parent = root.substr(0, root.rfind('/'));
  if (!ForceDirectories(parent)) {
    error = Errno("cannot create the folder \"" + parent + "\"");
    return false;
  }
  // Folders another user could write (or link elsewhere) are not used.
  for (const std::string& folder :
       {root, fFolder, PlaceFolder(SpoolPlace::Open), PlaceFolder(SpoolPlace::Quarantine)}) {
    if (!MakePrivateFolder(folder, error))
      return false;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      error = "\"" + folder + "\" is not a folder (a link is not followed)";
      return false;
    }
    error = UntrustedFolderProblem(folder);
    if (!error.empty())
      return false;
  }
  return true;
}

bool Spool::Add(SpoolEntry& entry, bool unconfirmed, std::string& error) {
  entry.name = NewEntryName();
  entry.place = SpoolPlace::Open;
  entry.confirmed = !unconfirmed;
  entry.rule = fRule;
  return WriteWhole(entry, error);
}

bool Spool::WriteWhole(SpoolEntry& entry, std::string& error) const {
  const std::string text = FormatSpoolEntry(entry);
  if (!WriteFileDurably(PlaceFolder(entry.place), PathOf(entry), text, error))
    return false;
  entry.storedBytes = text.size();
  entry.records = 0;
  return true;
}

bool Spool::Confirm(SpoolEntry& entry, std::string& error) {
  if (entry.confirmed)
    return true;
  const std::string from = PathOf(entry);
  entry.confirmed = true;
  if (::rename(from.c_str(), PathOf(entry).c_str()) != 0) {
    error = Errno("cannot rename \"" + from + "\"");
    entry.confirmed = false;
    return false;
  }
  // The folder is not synced for this: should the new name not reach the
  // disk, the entry is read as unconfirmed, with every step it recorded, and
  // a run that finds the mail gone from the mailbox confirms it then.
  return true;
}

bool Spool::Update(SpoolEntry& entry, std::string& error) {
  if (entry.storedBytes == 0 || entry.records >= kMaxRecords)
    return WriteWhole(entry, error);
  const std::string record = FormatStepRecord(entry);
  switch (AppendDurably(PathOf(entry), entry.storedBytes, record, error)) {
    case Append::Done:
      entry.storedBytes += record.size();
      ++entry.records;
      return true;
    case Append::NotAsExpected:
      // A record torn by an earlier kill (or a file changed behind the
      // spool's back): the entry is written anew, whole.
      return WriteWhole(entry, error);
    case Append::Failed:
      break;
  }
  return false;
}

bool Spool::Quarantine(SpoolEntry& entry, std::string_view reason, std::string& error) {
  SpoolEntry moved = entry;
  moved.place = SpoolPlace::Quarantine;
  moved.confirmed = true;
  moved.reason = OneLine(reason);
  if (!WriteWhole(moved, error))
    return false;
  if (!Remove(entry, error))
    return false;
  entry = moved;
  return true;
}

bool Spool::Release(SpoolEntry& entry, std::string& error) {
  SpoolEntry moved = entry;
  moved.place = SpoolPlace::Open;
  moved.confirmed = true;
  moved.reason.clear();
  moved.tries = 0;
  moved.firstFailureAt = 0;
  moved.nextTryAt = 0;
  if (!WriteWhole(moved, error))
    return false;
  if (!Remove(entry, error))
    return false;
  entry = moved;
  return true;
}

bool Spool::Remove(const SpoolEntry& entry, std::string& error) {
  const std::string path = PathOf(entry);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = Errno("cannot remove \"" + path + "\"");
    return false;
  }
  return SyncFolder(PlaceFolder(entry.place), error);
}

std::vector<SpoolEntry> Spool::List(SpoolPlace place, std::vector<std::string>* unreadable) const {
  std::vector<SpoolEntry> entries;
  const std::string folder = PlaceFolder(place);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return entries;
  std::vector<std::string> files;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view file = item->d_name;
    if (file.ends_with(kConfirmedEnding) || file.ends_with(kUnconfirmedEnding))
      files.emplace_back(file);
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string text;
    std::optional<SpoolEntry> entry;
    // A folder or a link in the spool is nobody's entry: named, never read.
    if (ReadRegularFile(folder + "/" + file, text))
      entry = ParseSpoolEntry(text);
    if (!entry) {
      if (unreadable)
        unreadable->push_back(folder + "/" + file);
      continue;
    }
    const bool confirmed = file.ends_with(kConfirmedEnding);
    entry->name = file.substr(
        0, file.size() - (confirmed ? kConfirmedEnding.size() : kUnconfirmedEnding.size()));
    entry->place = place;
    entry->confirmed = confirmed;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string Spool::DamageOf(const std::string& path) const {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return Errno("it can not be looked at");
  if (S_ISLNK(status.st_mode))
    return "it is a symbolic link, not a file";
  if (S_ISDIR(status.st_mode))
    return "it is a folder, not a file";
  if (!S_ISREG(status.st_mode))
    return "it is not a regular file";
  std::string text;
  if (!ReadRegularFile(path, text))
    return Errno("it can not be read");
  std::string damage;
  if (ParseSpoolEntry(text, &damage))
    return {};
  return damage;
}

bool Spool::QuarantineDamaged(const std::string& path, std::string& moved,
                              std::string& error) const {
  const std::string file = path.substr(path.rfind('/') + 1);
  moved = PlaceFolder(SpoolPlace::Quarantine) + "/" + file + std::string(kDamagedEnding);
  if (::rename(path.c_str(), moved.c_str()) != 0) {
    error = Errno("cannot move \"" + path + "\" to the quarantine");
    return false;
  }
  return SyncFolder(PlaceFolder(SpoolPlace::Quarantine), error) &&
         SyncFolder(path.substr(0, path.rfind('/')), error);
}

std::vector<std::string> Spool::DamagedFiles() const {
  std::vector<std::string> paths;
  const std::string folder = PlaceFolder(SpoolPlace::Quarantine);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return paths;
  while (const dirent* item = ::readdir(dir)) {
    if (std::string_view(item->d_name).ends_with(kDamagedEnding))
      paths.push_back(folder + "/" + item->d_name);
  }
  ::closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<SpoolEntry> Spool::Find(std::string_view name) const {
  for (SpoolPlace place : {SpoolPlace::Open, SpoolPlace::Quarantine}) {
    for (SpoolEntry& entry : List(place)) {
      if (entry.name == name)
        return std::move(entry);
    }
  }
  return std::nullopt;
}

bool SameMail(const SpoolEntry& entry, std::string_view raw) {
  if (entry.raw.size() != raw.size())
    return false;
  MimeMessage kept;
  MimeMessage fetched;
  kept.ParseHeaderOnly(entry.raw);
  fetched.ParseHeaderOnly(raw);
  return kept.Header("Message-ID") == fetched.Header("Message-ID") &&
         Sha256Hex(entry.raw) == Sha256Hex(raw);
}

}  // namespace brevora

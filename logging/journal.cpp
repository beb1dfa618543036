/*
 * Turns a log line into journal fields and delivers them. JournalFields builds the "NAME=value"
 * list from the level, the log's prefix and the log fields in force. SendToJournal passes that
 * list to sd_journal_sendv, or, while BREVORA_TEST_JOURNAL_SOCKET is set, encodes it in the
 * journal's native datagram form and sends it to that socket. ErrorOutputIsJournal lets a caller
 * tell whether the error output already reaches the journal.
 */
#include "logging/journal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "logging/log.h"
#include "logging/log_fields.h"

namespace brevora {

// Timer, dump, call stack and secure lines count as debug; user action, numbered levels and every
// other level not named here count as info.
int JournalPriority(int level) {
  switch (level) {
    case kLevelError:
      return 3;
    case kLevelWarn:
      return 4;
    case kLevelDebug:
    case kLevelTimer:
    case kLevelDump:
    case kLevelCallstack:
    case kLevelSecure:
      return 7;
    default:
      return 6;
  }
}

std::vector<std::string> JournalFields(int level, std::string_view prefix, std::string_view text) {
  std::vector<std::string> fields = {"MESSAGE=" + std::string(text),
                                     "PRIORITY=" + std::to_string(JournalPriority(level)),
                                     "SYSLOG_IDENTIFIER=brevora"};
  // A prefix outranks the RULE field in force, which is then skipped, so the record does not carry
  // two rule names.
  bool ruleNamed = false;
  if (!prefix.empty()) {
    fields.push_back("BREVORA_RULE=" + std::string(prefix));
    ruleNamed = true;
  }
  for (const auto& [name, value] : CurrentLogFields()) {
    if (name == "RULE" && ruleNamed)
      continue;
    fields.push_back("BREVORA_" + name + "=" + value);
  }
  return fields;
}

bool ErrorOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream)
    return false;
  // JOURNAL_STREAM holds two decimal numbers, "device:inode"; a missing colon or any text after
  // the inode gives false.
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char* end = nullptr;
  device = std::strtoull(stream, &end, 10);
  if (!end || *end != ':')
    return false;
  inode = std::strtoull(end + 1, &end, 10);
  struct stat info {};
  // Both numbers must equal those of stderr itself, so an error output redirected elsewhere no
  // longer counts as the journal.
  if (*end != '\0' || ::fstat(STDERR_FILENO, &info) != 0)
    return false;
  return info.st_dev == device && info.st_ino == inode;
}

namespace {

// A record in the journal's own datagram form: "NAME=value" lines, and a
// value with a line break as NAME, a line break, its length (64 bits, little
// endian), the value and a line break.
std::string NativeRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (const std::string& field : fields) {
    const size_t equals = field.find('=');
    // For example, "MESSAGE=a\nb" becomes "MESSAGE\n", the bytes 03 00 00 00 00 00 00 00, then
    // "a\nb\n"; a field without '=' goes out unchanged as one line.
    if (equals == std::string::npos || field.find('\n') == std::string::npos) {
      record += field + "\n";
      continue;
    }
    const std::string value = field.substr(equals + 1);
    record += field.substr(0, equals) + "\n";
    uint64_t size = value.size();
    for (int i = 0; i < 8; ++i, size >>= 8)
      record += static_cast<char>(size & 0xff);
    record += value + "\n";
  }
  return record;
}

// For tests: the records go to the datagram socket that
// BREVORA_TEST_JOURNAL_SOCKET names instead of the journal, which a test can
// neither read back without rights nor point elsewhere.
bool SendToTestSocket(const char* path, const std::vector<std::string>& fields) {
  sockaddr_un address{};
  // A path that would not fit with its terminating zero is refused rather than cut short.
  if (std::strlen(path) >= sizeof address.sun_path)
    return false;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const std::string record = NativeRecord(fields);
  // True only when the whole record went out as one datagram.
  const bool sent =
      ::sendto(fd, record.data(), record.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address) == static_cast<ssize_t>(record.size());
  ::close(fd);
  return sent;
}

}  // namespace

bool SendToJournal(const std::vector<std::string>& fields) {
  if (const char* socket = std::getenv("BREVORA_TEST_JOURNAL_SOCKET"); socket && *socket)
    return SendToTestSocket(socket, fields);
  // The iovecs point into the caller's strings, which stay alive for the whole call;
  // sd_journal_sendv gives a negative errno on failure.
  std::vector<iovec> parts;
  parts.reserve(fields.size());
  for (const std::string& field : fields)
    parts.push_back({const_cast<char*>(field.data()), field.size()});
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace brevora

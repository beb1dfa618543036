#include "logging/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "logging/log.h"
#include "logging/log_fields.h"

namespace brevora {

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
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char* end = nullptr;
  device = std::strtoull(stream, &end, 10);
  if (!end || *end != ':')
    return false;
  inode = std::strtoull(end + 1, &end, 10);
  struct stat info {};
  if (*end != '\0' || ::fstat(STDERR_FILENO, &info) != 0)
    return false;
  return info.st_dev == device && info.st_ino == inode;
}

bool SendToJournal(const std::vector<std::string>& fields) {
  std::vector<iovec> parts;
  parts.reserve(fields.size());
  for (const std::string& field : fields)
    parts.push_back({const_cast<char*>(field.data()), field.size()});
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace brevora

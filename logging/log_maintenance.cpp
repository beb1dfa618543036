// Pruning of old log files. The log folder keeps growing by one file per
// period; CheckOldLogs removes the oldest ones once they are old enough, there
// are enough younger ones and the folder holds more than it should.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <system_error>

#include "logging/log.h"
#include "logging/log_settings.h"

namespace brevora {

namespace {

namespace fs = std::filesystem;

TDateTime FileTimeToDateTime(fs::file_time_type moment) {
  const auto system = std::chrono::file_clock::to_sys(moment);
  return DateTimeFromTimePoint(std::chrono::time_point_cast<SystemTimePoint::duration>(system));
}

// Whether a file of the log folder is one the log wrote: its header, then a
// period made of digits and separators (the dates and hours the log puts
// in its names), maybe the "." and four characters that tell files of the
// same period apart, then its ending. Anything else in the folder is not
// the log's to delete, whatever it is called.
bool MatchesLogFileName(const std::string& name, const std::string& header,
                        const std::string& ending) {
  if (name.size() < header.size() + ending.size() || !name.starts_with(header) ||
      !name.ends_with(ending))
    return false;
  static const std::regex period(R"(^[0-9]{2}[0-9 _:.w-]*(\.[0-9A-Z]{4})?$)");
  return std::regex_match(name.substr(header.size(), name.size() - header.size() - ending.size()),
                          period);
}

}  // namespace

// 1. Every log file of the folder, oldest first (the open one included).
// 2. From the oldest on, a file may go as long as it is older than
//    "MinLogDays" whole days, more than "MinLogFiles" files remain counting
//    it, and it and the younger files take more than "MaxLogSpaceInKB"; the
//    first file that fails one of these ends the walk.
// 3. With "AutoDeleteLogFiles" on, those files are deleted; the file lines go
//    to right now is never deleted, and a file that cannot be deleted stays.
// 4. The next check is due "IntervalDaysCheckLog" days after today.
// Nothing happens while logging is off.
void TLog::CheckOldLogs() {
  std::lock_guard lock(fLock);
  // A log that is switched off keeps its hands off the folder.
  if (!Flag(LogSetting::LoggingEnabled))
    return;
  const TDateTime now = NowDateTime();
  const fs::path folder = GetLogPath();
  const std::string header = Text(LogSetting::LogFileNameHeader);
  const std::string ending = Text(LogSetting::LogFileNameEnding);

  listLogfiles.clear();
  std::error_code ec;
  // An unreadable folder leaves the list empty: only the next check is set.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || entryError)
      continue;
    const std::string name = it->path().filename().string();
    if (!MatchesLogFileName(name, header, ending))
      continue;
    const fs::file_time_type written = it->last_write_time(entryError);
    if (entryError)
      continue;
    const uintmax_t size = it->file_size(entryError);
    if (entryError)
      continue;
    RecLogfile file;
    file.sLogfilename = name;
    file.dtTimestamp = FileTimeToDateTime(written);
    file.lSize = static_cast<int32_t>(
        std::min<uintmax_t>(size, static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())));
    listLogfiles.push_back(std::move(file));
  }
  std::stable_sort(listLogfiles.begin(), listLogfiles.end(),
                   [](const RecLogfile& a, const RecLogfile& b) {
                     if (a.dtTimestamp != b.dtTimestamp)
                       return a.dtTimestamp < b.dtTimestamp;
                     return a.sLogfilename < b.sLogfilename;
                   });

  const int count = static_cast<int>(listLogfiles.size());
  const int minDays = Number(LogSetting::MinLogDays);
  const int minFiles = Number(LogSetting::MinLogFiles);
  const int64_t maxKB = Number(LogSetting::MaxLogSpaceInKB);
  int64_t remainingBytes = 0;
  for (const RecLogfile& file : listLogfiles)
    remainingBytes += file.lSize;
  const double today = DatePart(now);

  int candidates = 0;
  for (int i = 0; i < count; ++i) {
    const RecLogfile& file = listLogfiles[static_cast<size_t>(i)];
    const auto ageDays = std::llround(today - DatePart(file.dtTimestamp));
    if (ageDays <= minDays || count - i <= minFiles || remainingBytes / 1024 <= maxKB)
      break;
    remainingBytes -= file.lSize;
    ++candidates;
  }

  int deleted = 0;
  if (Flag(LogSetting::AutoDeleteLogFiles)) {
    for (int i = 0; i < candidates; ++i) {
      const fs::path path = folder / listLogfiles[static_cast<size_t>(i)].sLogfilename;
      std::error_code removeError;
      if (bFileIsOpen && fs::equivalent(path, sFilename, removeError))
        continue;
      if (fs::remove(path, removeError) && !removeError)
        ++deleted;
    }
  }
  listLogfiles.clear();

  Setting(LogSetting::NextLogCheck).SetAsDateTime(today + Number(LogSetting::IntervalDaysCheckLog));
  if (deleted > 0)
    Info("Log check: " + std::to_string(deleted) + " old log files deleted");
}

bool TLog::IsLogCheckDue() {
  std::lock_guard lock(fLock);
  return NowDateTime() >= GetNextLogCheck();
}

}  // namespace brevora

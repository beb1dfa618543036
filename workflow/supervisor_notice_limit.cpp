#include "workflow/supervisor_notice_limit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "config/instance.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "logging/app_log.h"
#include "logging/log_fields.h"
#include "workflow/whole_file.h"

namespace brevora {

namespace {

// Bounds for a file someone else may have written: what is beyond them is
// counted, not kept.
constexpr size_t kLargestFile = 16 * 1024 * 1024;
// At most this many notices of a rule are named. Each further one, on Keep or while loading, only
// adds 1 to dropped.
constexpr size_t kMostKeptPerRule = 1000;
// A kept notice's text is cut to its first 8 KiB, both on Keep and on Load.
constexpr size_t kLongestKeptText = 8 * 1024;

// The first line Save writes. Load skips it like any line that starts with "#".
constexpr const char* kHeader =
    "# Brevora supervisor notices held back: S rule last-sent, N rule at entry subject text";

// The limit of the innermost ScopedSupervisorNoticeLimit still alive; nullptr when there is none.
SupervisorNoticeLimit* gCurrent = nullptr;

// The relay's workers keep notices side by side: each change of the file is
// read, changed and written under this lock, so none is lost. Without the
// lock file (a folder that cannot be written) the change goes on unlocked,
// as before.
class NoticeFileLock {
 public:
  // With O_NOFOLLOW, open fails when a symbolic link stands at the lock path, and then no lock is
  // taken. flock is retried when a signal interrupts it.
  explicit NoticeFileLock(const std::string& file)
      : fFd(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fFd >= 0)
      while (::flock(fFd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  // Closing the descriptor releases the flock, so the lock ends with the object.
  ~NoticeFileLock() {
    if (fFd >= 0)
      ::close(fFd);
  }
  NoticeFileLock(const NoticeFileLock&) = delete;
  NoticeFileLock& operator=(const NoticeFileLock&) = delete;

 private:
  int fFd;
};

// Seconds since the epoch by ClockNow; this is the time base of at and lastSent.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(ClockNow().time_since_epoch()).count();
}

// One field of a line: tabs and line breaks never stand as they are.
std::string Escaped(std::string_view text) {
  // A backslash becomes two backslashes and a tab or line break becomes a backslash and a letter,
  // so no field holds a raw tab or newline that would split its line.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is kept as it is. Any other escaped character stands for
    // itself, so a doubled backslash gives one backslash.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  // getline splits on tabs only. A tab at the very end adds no empty last field, so the line S,
  // tab, r, tab gives two fields.
  while (std::getline(in, field, '\t'))
    fields.push_back(field);
  return fields;
}

bool ParseNumber(const std::string& text, int64_t& value) {
  try {
    size_t used = 0;
    // stoll skips leading white space and accepts a sign. It throws on no digits or on a value
    // outside int64_t, and that gives false.
    value = std::stoll(text, &used);
    // Trailing characters are refused: for "12x", stoll uses 2 of the 3 characters, so this fails.
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

std::string Moment(int64_t seconds) {
  return DateTimeToText(DateTimeFromTimePoint(SystemTimePoint(std::chrono::seconds(seconds))));
}

// The value of the first ENTRY field of CurrentLogFields, so a notice names the spool entry in
// hand; empty when there is no such field.
std::string CurrentEntry() {
  for (const LogField& field : CurrentLogFields())
    if (field.first == "ENTRY")
      return field.second;
  return {};
}

}  // namespace

SupervisorNoticeLimit::SupervisorNoticeLimit(std::string file, std::chrono::seconds interval)
    : fFile(std::move(file)), fInterval(interval) {}

void SupervisorNoticeLimit::Load() {
  // Cleared first, so fRules mirrors only the file. A file that ReadOwnFile cannot give leaves
  // every rule empty.
  fRules.clear();
  std::string problem;
  const std::optional<std::string> text = ReadOwnFile(fFile, kLargestFile, problem);
  if (!text) {
    applog::Error("Relay: the held-back supervisor notices in " + fFile + " cannot be read (" +
                  problem + "); they are not named in the next notice.");
    return;
  }
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#')
      continue;
    const std::vector<std::string> fields = Fields(line);
    int64_t number = 0;
    // A repeated S line of a rule overwrites the earlier one. Repeated D lines add up, and a
    // negative D is refused.
    if (fields.size() == 3 && fields[0] == "S" && ParseNumber(fields[2], number)) {
      fRules[Unescaped(fields[1])].lastSent = number;
    } else if (fields.size() == 3 && fields[0] == "D" && ParseNumber(fields[2], number) &&
               number >= 0) {
      fRules[Unescaped(fields[1])].dropped += static_cast<size_t>(number);
    } else if (fields.size() == 6 && fields[0] == "N" && ParseNumber(fields[2], number)) {
      RuleNotices& notices = fRules[Unescaped(fields[1])];
      // Past 1000 N lines of a rule, each further line only adds 1 to dropped.
      if (notices.kept.size() >= kMostKeptPerRule) {
        ++notices.dropped;
        continue;
      }
      notices.kept.push_back({number, Unescaped(fields[3]), Unescaped(fields[4]),
                              Unescaped(fields[5]).substr(0, kLongestKeptText)});
    } else {
      applog::Warn("Relay: a line of " + fFile + " is no held-back notice and is dropped.");
    }
  }
}

void SupervisorNoticeLimit::Save() {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [rule, notices] : fRules) {
    // A rule with no last send, no dropped count and no kept notice writes no line, so it is gone
    // after the next Load.
    if (notices.lastSent > 0)
      text += "S\t" + Escaped(rule) + "\t" + std::to_string(notices.lastSent) + "\n";
    if (notices.dropped > 0)
      text += "D\t" + Escaped(rule) + "\t" + std::to_string(notices.dropped) + "\n";
    for (const KeptNotice& kept : notices.kept)
      text += "N\t" + Escaped(rule) + "\t" + std::to_string(kept.at) + "\t" + Escaped(kept.entry) +
              "\t" + Escaped(kept.subject) + "\t" + Escaped(kept.text) + "\n";
  }
  std::string problem;
  // A failure is only logged. fRules still holds the change for this object.
  if (!ReplaceFileWhole(fFile, text, problem))
    applog::Error("Relay: the held-back supervisor notices cannot be kept: " + problem);
}

void SupervisorNoticeLimit::Keep(const std::string& rule, std::string_view subject,
                                 std::string_view text) {
  // Lock, Load, change, Save: reading the file's state first means a notice another worker kept in
  // between is not overwritten.
  const NoticeFileLock lock(fFile);
  Load();
  RuleNotices& notices = fRules[rule];
  if (notices.kept.size() >= kMostKeptPerRule)
    ++notices.dropped;
  else
    notices.kept.push_back({NowSeconds(), CurrentEntry(), std::string(subject),
                            std::string(text.substr(0, kLongestKeptText))});
  Save();
  applog::Info("Relay: the notice \"" + std::string(subject) + "\" of rule " + rule +
               " is held back; the supervisor gets it with the rule's next notice (at most one "
               "an hour).");
}

int64_t SupervisorNoticeLimit::SendableAt(const std::string& rule) {
  Load();
  // For an unknown rule, operator[] adds an empty item to fRules; that item is never saved.
  // Example: with lastSent 1000 and a 3600-second interval the result is 4600; a rule never sent
  // before gives now, that is, at once.
  const RuleNotices& notices = fRules[rule];
  if (notices.kept.empty() && notices.dropped == 0)
    return 0;
  return notices.lastSent > 0 ? notices.lastSent + fInterval.count() : NowSeconds();
}

std::vector<KeptNotice> SupervisorNoticeLimit::Kept(const std::string& rule) {
  Load();
  return fRules[rule].kept;
}

bool SupervisorNoticeLimit::SendKept(TInstance& rule, const Send& send) {
  const std::string name = rule.GetInstanceComboName();
  const NoticeFileLock lock(fFile);
  Load();
  const auto found = fRules.find(name);
  // find is used instead of operator[], so asking about a rule with nothing kept adds no item.
  if (found == fRules.end() || (found->second.kept.empty() && found->second.dropped == 0))
    return false;
  const int64_t now = NowSeconds();
  RuleNotices& notices = found->second;
  // Example with the one-hour interval: lastSent 1000 and now 4000 give 3000 < 3600, so nothing
  // goes out; at 4600 it does. A lastSent later than now does not hold the notices back.
  if (notices.lastSent > 0 && notices.lastSent <= now && now - notices.lastSent < fInterval.count())
    return false;
  if (!send(rule, MailSubject(name, notices.kept), MailText(name, notices.kept, notices.dropped)))
    return false;  // kept for the next look
  // Cleared and stamped only after send took the mail; Save then writes the emptied rule back.
  notices.kept.clear();
  notices.dropped = 0;
  notices.lastSent = now;
  Save();
  return true;
}

std::string SupervisorNoticeLimit::MailSubject(const std::string& rule,
                                               const std::vector<KeptNotice>& kept) {
  // A single notice keeps its own subject. Otherwise the subject gives the count, which is 0 when
  // only dropped notices are left.
  if (kept.size() == 1)
    return kept.front().subject;
  return "Brevora reports " + std::to_string(kept.size()) + " notices of rule " + rule;
}

std::string SupervisorNoticeLimit::MailText(const std::string& rule,
                                            const std::vector<KeptNotice>& kept, size_t dropped) {
  // The total counts dropped notices too: 3 kept and 2 dropped give 5, then items 1 to 3, then one
  // line for the 2 others.
  std::string text = "Notices of rule " + rule + " since the last one (at most one mail an " +
                     "hour): " + std::to_string(kept.size() + dropped) + "\r\n";
  size_t number = 0;
  for (const KeptNotice& notice : kept) {
    text += "\r\n" + std::to_string(++number) + ". " + Moment(notice.at);
    if (!notice.entry.empty())
      text += ", entry " + notice.entry;
    text += ": " + notice.subject + "\r\n" + notice.text + "\r\n";
  }
  if (dropped > 0)
    text += "\r\n" + std::to_string(dropped) + " more notices were counted but not kept.\r\n";
  return text;
}

// Objects nest: each remembers the limit before it and restores that limit when destroyed, so they
// must end in the reverse order of their creation.
ScopedSupervisorNoticeLimit::ScopedSupervisorNoticeLimit(SupervisorNoticeLimit& limit)
    : fPrevious(gCurrent) {
  gCurrent = &limit;
}

ScopedSupervisorNoticeLimit::~ScopedSupervisorNoticeLimit() {
  gCurrent = fPrevious;
}

SupervisorNoticeLimit* CurrentSupervisorNoticeLimit() {
  return gCurrent;
}

}  // namespace brevora

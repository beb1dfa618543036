/*
 * Reads and writes the relay's per-rule state file: a header line, then one tab-separated line per
 * rule with its name, its checked-until moment and six counts. Load opens the file without
 * following links, bounds its size and hands the text to ParseRelayState. A damaged file is
 * renamed aside, and the state then starts empty. Save writes every rule back through
 * ReplaceFileWhole, with moments in a form that reads back to the same double.
 */
#include "workflow/relay_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>

#include "foundation/clock.h"
#include "workflow/whole_file.h"

namespace brevora {

namespace {

constexpr const char* kStateHeader =
    "# Brevora relay state: rule, checked until (days since 1899-12-30), the counts since the "
    "last statistics mail";

// std::to_chars without a precision writes the shortest text that reads back to exactly the same
// double, so a saved moment survives a load unchanged.
std::string ExactNumber(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A selector name on one line of the state file.
std::string OneLine(std::string text) {
  // A tab or line break in a name would split its line into the wrong fields or lines; as blanks,
  // such a name reads back with blanks in their place.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

// A state file holds one short line per rule; anything longer is damage.
constexpr size_t kLongestStateLine = 64 * 1024;
constexpr std::streamsize kLargestStateFile = 16 * 1024 * 1024;

}  // namespace

bool ParseRelayState(const std::string& text, const std::string& file, TDateTime now,
                     std::map<std::string, RelayRuleState>& rules, std::string& damage,
                     std::vector<std::string>& warnings) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = file + " line " + std::to_string(number);
    if (line.size() > kLongestStateLine) {
      damage = where + " is longer than any rule's state";
      return false;
    }
    if (line.empty() || line.front() == '#')
      continue;
    std::istringstream fields(line);
    std::string name, checked, counts;
    RelayRuleState state;
    // The name and the moment must each end at a tab. A line with fewer fields, or one that starts
    // with a tab, is damage.
    if (!std::getline(fields, name, '\t') || !std::getline(fields, checked, '\t') || name.empty()) {
      damage = where + " is not a rule's state";
      return false;
    }
    std::getline(fields, counts);
    std::istringstream countFields(counts);
    // Exactly six whitespace-separated integers must be read; any text after the sixth is ignored.
    for (int32_t& count : state.counts) {
      if (!(countFields >> count)) {
        damage = where + " does not hold the rule's six counts";
        return false;
      }
    }
    const auto parsed =
        std::from_chars(checked.data(), checked.data() + checked.size(), state.checkedUntil);
    // The moment must fill its whole field, be finite and lie at most one day past now. Otherwise
    // only this rule falls back to now, and the rest of the file still counts.
    if (parsed.ec != std::errc() || parsed.ptr != checked.data() + checked.size() ||
        !std::isfinite(state.checkedUntil) || state.checkedUntil > now + 1.0) {
      warnings.push_back(where + ": the moment \"" + checked.substr(0, 40) + "\" of rule " + name +
                         " is not a moment up to a day ahead; the rule counts as " +
                         "checked until now");
      state.checkedUntil = now;
    }
    // A name that appears twice keeps the values of its last line.
    rules[name] = state;
  }
  return true;
}

bool RelayState::Load(std::string& problem, std::vector<std::string>* warnings) {
  std::vector<std::string> found;
  // Never through a symbolic link: the file is the relay's own.
  const int fd = ::open(fFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  std::string damage;
  std::string text;
  if (fd < 0) {
    if (errno == ENOENT)
      return true;  // a first start
    // ELOOP is what O_NOFOLLOW gives for a symbolic link at the path, and that case is handled as
    // damage to move aside. Any other open error ends the load.
    if (errno != ELOOP) {
      problem = "cannot read " + fFile + ": " + std::strerror(errno);
      return false;
    }
    damage = fFile + " is a symbolic link, not the relay's state file";
  } else {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      damage = fFile + " is not a plain file";
    } else if (info.st_size > kLargestStateFile) {
      damage = fFile + " is larger than any state file";
    } else {
      char buffer[65536];
      ssize_t n = 0;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
      if (n < 0) {
        problem = "cannot read " + fFile + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
    }
    ::close(fd);
  }
  std::map<std::string, RelayRuleState> rules;
  if (damage.empty() && ParseRelayState(text, fFile, NowDateTime(), rules, damage, found)) {
    fRules = std::move(rules);
    if (warnings)
      warnings->insert(warnings->end(), found.begin(), found.end());
    return true;
  }
  // Moved aside for a person to look at; every rule starts from now.
  const std::string aside = fFile + ".broken-" + MomentForFileName();
  // Load returns false only when the rename fails, so the damaged file is never left in place
  // under the name the next Save writes.
  if (::rename(fFile.c_str(), aside.c_str()) != 0) {
    problem = damage + "; it cannot be moved aside: " + std::strerror(errno);
    return false;
  }
  fRules.clear();
  if (warnings)
    warnings->push_back(damage + "; it was moved aside as " + aside +
                        " and every rule is due from now on");
  return true;
}

void RelayState::Rename(const std::string& from, const std::string& to) {
  const auto found = fRules.find(from);
  // A state already held under the new name is kept, not overwritten.
  if (found == fRules.end() || fRules.count(to) != 0)
    return;
  fRules[to] = found->second;
  fRules.erase(found);
}

bool RelayState::Save(std::string& problem) const {
  std::ostringstream text;
  text << kStateHeader << "\n";
  for (const auto& [name, state] : fRules) {
    text << OneLine(name) << '\t' << ExactNumber(state.checkedUntil) << '\t';
    for (int i = 0; i < 6; ++i)
      text << (i ? " " : "") << state.counts[i];
    text << "\n";
  }
  return ReplaceFileWhole(fFile, text.str(), problem);
}

}  // namespace brevora

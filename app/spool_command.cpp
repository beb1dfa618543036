/*
 * Implements the "spool" subcommand, which reads and changes the per-rule spools through Spool.
 * "list" walks every spooled rule, or the one named, and prints its open entries, quarantined
 * entries and damaged files as tab-separated lines or as one JSON document. "show", "retry" and
 * "drop" first locate a single name across all rules with FindEntry. A damaged file is carried as
 * a DamagedFile instead of a SpoolEntry and can only be shown or dropped. Every change takes the
 * rule's RuleLock, waiting up to kLockWait; a busy lock yields EX_TEMPFAIL and any other lock
 * failure EX_CANTCREAT.
 */
#include "app/spool_command.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "workflow/rule_lock.h"
#include "workflow/spool.h"

namespace brevora {

namespace {

// Printed to out with EX_OK for --help or -h, and to err with EX_USAGE for any word shape
// RunSpoolCommand does not accept.
constexpr const char* kUsage =
    "Usage:\n"
    "  brevora spool list [RULE] [--json]\n"
    "                               list the open and quarantined entries (of one rule);\n"
    "                               --json: one JSON document, named as the columns\n"
    "  brevora spool show ENTRY     show an entry and its mail\n"
    "  brevora spool retry ENTRY    put an entry back to be answered by the next run\n"
    "  brevora spool retry --all [RULE]\n"
    "                               make every open entry (of one rule) due at once, ending\n"
    "                               their pause, e.g. once the SMTP server is back; the next\n"
    "                               run sends them (\"brevora run RULE\" for now); the\n"
    "                               quarantine stays as it is\n"
    "  brevora spool drop ENTRY     remove an entry for good\n"
    "RULE is a rule's selector name; ENTRY an entry's name as \"list\" shows it.\n"
    "A spool file that was no entry (cut short, changed) is kept in the quarantine as\n"
    "\"<file>.damaged\": \"list\" shows it with step \"damaged\" and what is damaged, \"show\"\n"
    "names its file; look at it, then \"drop\" it.\n";

// How long each change waits for the rule's lock before giving up.
constexpr std::chrono::seconds kLockWait{10};

// The selector names of the rules that have a spool folder.
std::vector<std::string> SpooledRules() {
  // A missing or unreadable root folder gives no rules, so "list" prints only its header and
  // FindEntry finds nothing. Names RuleNameOf rejects are skipped, and the result is sorted so
  // output and search order do not depend on readdir's order.
  std::vector<std::string> rules;
  DIR* dir = ::opendir(Spool::RootFolder().c_str());
  if (!dir)
    return rules;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..")
      continue;
    if (const std::optional<std::string> rule = Spool::RuleNameOf(name))
      rules.push_back(*rule);
  }
  ::closedir(dir);
  std::sort(rules.begin(), rules.end());
  return rules;
}

std::string AgeText(int64_t since) {
  // A time in the future clamps to 0. Units switch at 2 min, 2 h and 2 days, with truncating
  // division: 119 s stays "119 s", 7199 s is "119 min", 90000 s is "25 h" and 172800 s is "2 d".
  const int64_t seconds = std::max<int64_t>(0, std::time(nullptr) - since);
  if (seconds < 120)
    return std::to_string(seconds) + " s";
  if (seconds < 7200)
    return std::to_string(seconds / 60) + " min";
  if (seconds < 172800)
    return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

std::string StepText(const SpoolEntry& entry) {
  std::string text(SpoolStepName(entry.step));
  // The note is appended in both text and JSON output for an entry whose deletion the server has
  // not yet been seen to make.
  if (!entry.confirmed)
    text += " (server not yet seen to delete it)";
  return text;
}

// Eight tab-separated columns in the order of the header List prints; an empty sender shows as
// "-", and the last column holds the quarantine reason for quarantined entries or the last error
// for open ones.
void PrintLine(std::ostream& out, const std::string& rule, const SpoolEntry& entry) {
  out << rule << "\t" << (entry.place == SpoolPlace::Open ? "open" : "quarantine") << "\t"
      << entry.name << "\t" << (entry.sender.empty() ? "-" : entry.sender) << "\t"
      << StepText(entry) << "\t" << AgeText(entry.readAt) << "\t" << entry.tries << "\t"
      << (entry.place == SpoolPlace::Quarantine ? entry.reason : entry.lastError) << "\n";
}

// The same fields as PrintLine under the header's names, plus read_at as raw seconds, so scripts
// need not parse the age text.
nlohmann::ordered_json EntryJson(const std::string& rule, const SpoolEntry& entry) {
  return {{"rule", rule},
          {"place", entry.place == SpoolPlace::Open ? "open" : "quarantine"},
          {"entry", entry.name},
          {"sender", entry.sender},
          {"step", StepText(entry)},
          {"age", AgeText(entry.readAt)},
          {"read_at", entry.readAt},
          {"tries", entry.tries},
          {"reason", entry.place == SpoolPlace::Quarantine ? entry.reason : entry.lastError}};
}

// A file the quarantine keeps as "<file>.damaged": no entry, so it has no
// sender, step or tries; what is damaged is worked out again from the file.
struct DamagedFile {
  std::string name;  // the file name, as "show" and "drop" take it
  std::string path;
  std::string damage;
  int64_t keptSince = 0;  // the file's last change, seconds since the epoch
};

DamagedFile DamagedFileAt(const Spool& spool, const std::string& path) {
  DamagedFile file;
  file.path = path;
  // The name is the text after the last '/'; for a path without one, rfind's npos plus one wraps
  // to 0 and the whole path is kept.
  file.name = path.substr(path.rfind('/') + 1);
  // An empty DamageOf result means the file now parses, and the stored text says so instead of
  // leaving the column blank.
  file.damage = spool.DamageOf(path);
  if (file.damage.empty())
    file.damage = "it reads as an entry now; it was damaged when a run found it";
  struct stat status {};
  // If lstat fails, keptSince stays 0 and the age is counted from the epoch.
  if (::lstat(path.c_str(), &status) == 0)
    file.keptSince = status.st_mtime;
  return file;
}

constexpr std::string_view kDamagedStep = "damaged";

// Fills the same eight columns as PrintLine, with no sender, step "damaged" and 0 tries.
void PrintDamagedLine(std::ostream& out, const std::string& rule, const DamagedFile& file) {
  out << rule << "\tquarantine\t" << file.name << "\t-\t" << kDamagedStep << "\t"
      << AgeText(file.keptSince) << "\t0\t" << file.damage << "\n";
}

// Adds a "file" field with the full path, which entry records do not carry.
nlohmann::ordered_json DamagedJson(const std::string& rule, const DamagedFile& file) {
  return {{"rule", rule},
          {"place", "quarantine"},
          {"entry", file.name},
          {"sender", ""},
          {"step", kDamagedStep},
          {"age", AgeText(file.keptSince)},
          {"read_at", file.keptSince},
          {"tries", 0},
          {"reason", file.damage},
          {"file", file.path}};
}

int List(const std::vector<std::string_view>& words, std::ostream& out, std::ostream& err) {
  // --json may stand anywhere among the words; its first occurrence is removed, and what is left
  // may be at most one rule name.
  std::vector<std::string_view> args = words;
  const auto jsonFlag = std::find(args.begin(), args.end(), "--json");
  const bool json = jsonFlag != args.end();
  if (json)
    args.erase(jsonFlag);
  if (args.size() > 1) {
    err << kUsage;
    return EX_USAGE;
  }
  std::vector<std::string> rules =
      args.empty() ? SpooledRules() : std::vector<std::string>{std::string(args[0])};
  if (!json)
    out << "RULE\tPLACE\tENTRY\tSENDER\tSTEP\tAGE\tTRIES\tREASON\n";
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const std::string& rule : rules) {
    const Spool spool(rule);
    // For each rule, open entries come first, then quarantined ones, then damaged files.
    for (SpoolPlace place : {SpoolPlace::Open, SpoolPlace::Quarantine}) {
      std::vector<std::string> unreadable;
      for (const SpoolEntry& entry : spool.List(place, &unreadable)) {
        if (json)
          entries.push_back(EntryJson(rule, entry));
        else
          PrintLine(out, rule, entry);
      }
      // Files the spool could not read are reported on err but neither stop the listing nor change
      // the exit code.
      for (const std::string& file : unreadable)
        err << "brevora spool: " << file << " is not a spool entry; it is left as it is\n";
    }
    for (const std::string& path : spool.DamagedFiles()) {
      const DamagedFile file = DamagedFileAt(spool, path);
      if (json)
        entries.push_back(DamagedJson(rule, file));
      else
        PrintDamagedLine(out, rule, file);
    }
  }
  // JSON output waits until every rule has been read, so it forms one document.
  if (json)
    out << nlohmann::ordered_json{{"entries", entries}}.dump(
               2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << "\n";
  return EX_OK;
}

// Result of FindEntry; when damaged is set, entry is default-constructed and carries nothing.
struct Found {
  std::string rule;
  SpoolEntry entry;
  std::optional<DamagedFile> damaged;  // set: a damaged file, not an entry
};

std::optional<Found> FindEntry(std::string_view name) {
  // Rules are searched in sorted order and the first match wins; within a rule, an entry name is
  // tried before the damaged file names.
  for (const std::string& rule : SpooledRules()) {
    const Spool spool(rule);
    if (std::optional<SpoolEntry> entry = spool.Find(name))
      return Found{rule, std::move(*entry), std::nullopt};
    for (const std::string& path : spool.DamagedFiles()) {
      if (std::string_view(path).substr(path.rfind('/') + 1) == name)
        return Found{rule, SpoolEntry{}, DamagedFileAt(spool, path)};
    }
  }
  return std::nullopt;
}

// Its bytes are not shown: they are no mail, and may be anything.
int ShowDamaged(const Found& found, std::ostream& out) {
  const DamagedFile& file = *found.damaged;
  out << "Rule:        " << found.rule << "\n"
      << "Entry:       " << file.name << "\n"
      << "Place:       quarantine\n"
      << "File:        " << file.path << "\n"
      << "Step:        " << kDamagedStep << "\n"
      << "Age:         " << AgeText(file.keptSince) << "\n"
      << "Damage:      " << file.damage << "\n"
      << "\nThe file is no spool entry and is never answered; look at it, then drop it.\n";
  return EX_OK;
}

int ChangeDamaged(std::string_view action, const Found& found, std::ostream& out,
                  std::ostream& err) {
  // A damaged file can only be dropped; "retry" is refused with EX_DATAERR before any lock is
  // taken.
  if (action != "drop") {
    err << "brevora spool: " << found.damaged->name
        << " is a damaged file, not an entry: it can not be answered; look at it, then drop "
           "it\n";
    return EX_DATAERR;
  }
  // The lock keeps a run of the same rule from working in the spool while the file is removed.
  const RuleLock lock(Spool(found.rule).LockFile(), kLockWait);
  if (!lock.Held()) {
    err << "brevora spool: " << lock.Failure() << "; try again when the run has ended\n";
    return lock.Busy() ? EX_TEMPFAIL : EX_CANTCREAT;
  }
  // A failed std::remove is reported with errno's text.
  if (std::remove(found.damaged->path.c_str()) != 0) {
    err << "brevora spool: " << found.damaged->path
        << " can not be removed: " << std::strerror(errno) << "\n";
    return EX_CANTCREAT;
  }
  out << "Dropped " << found.damaged->name << "\n";
  return EX_OK;
}

int Show(const Found& found, std::ostream& out) {
  const SpoolEntry& entry = found.entry;
  out << "Rule:        " << found.rule << "\n"
      << "Entry:       " << entry.name << "\n"
      << "Place:       " << (entry.place == SpoolPlace::Open ? "open" : "quarantine") << "\n"
      << "File:        " << Spool(found.rule).PathOf(entry) << "\n"
      << "Sender:      " << entry.sender << "\n"
      << "Step:        " << StepText(entry) << "\n"
      << "Age:         " << AgeText(entry.readAt) << "\n"
      << "Tries:       " << entry.tries << "\n";
  // Code and keys are printed only once the entry has moved past the Read step.
  if (entry.step != SpoolStep::Read) {
    out << "Code:        " << entry.code << "\n";
    for (const std::string& key : entry.keys)
      out << "Key:         " << key << "\n";
  }
  if (!entry.lastError.empty())
    out << "Last error:  " << entry.lastError << "\n";
  if (!entry.reason.empty())
    out << "Reason:      " << entry.reason << "\n";
  // The raw mail follows a blank line, and a final newline is added when the mail lacks one.
  out << "\n" << entry.raw;
  if (!entry.raw.ends_with('\n'))
    out << "\n";
  return EX_OK;
}

int Change(std::string_view action, Found& found, std::ostream& out, std::ostream& err) {
  Spool spool(found.rule);
  const RuleLock lock(spool.LockFile(), kLockWait);
  if (!lock.Held()) {
    err << "brevora spool: " << lock.Failure() << "; try again when the run has ended\n";
    return lock.Busy() ? EX_TEMPFAIL : EX_CANTCREAT;
  }
  std::string error;
  bool done = false;
  // "drop" removes the entry; "retry" releases a quarantined entry back to the open ones, or
  // clears an open entry's nextTryAt so the next run finds it due.
  if (action == "drop") {
    done = spool.Remove(found.entry, error);
  } else if (found.entry.place == SpoolPlace::Quarantine) {
    done = spool.Release(found.entry, error);
  } else {
    found.entry.nextTryAt = 0;
    done = spool.Update(found.entry, error);
  }
  if (!done) {
    err << "brevora spool: " << error << "\n";
    return EX_CANTCREAT;
  }
  // The message names the rule whose next run answers the entry; "drop" names only the entry.
  out << (action == "drop" ? "Dropped " : "The next run of rule " + found.rule + " answers ")
      << found.entry.name << "\n";
  return EX_OK;
}

// "retry --all [RULE]": every open entry due at once.
int RetryAll(const std::vector<std::string_view>& rules, std::ostream& out, std::ostream& err) {
  // Without a rule word, every spooled rule is handled.
  const std::vector<std::string> names =
      rules.empty() ? SpooledRules() : std::vector<std::string>{std::string(rules[0])};
  int exitCode = EX_OK;
  int total = 0;
  for (const std::string& rule : names) {
    Spool spool(rule);
    const RuleLock lock(spool.LockFile(), kLockWait);
    // A rule whose lock cannot be had is skipped and the others still run; its code becomes the
    // exit code, and a later failure overwrites an earlier one.
    if (!lock.Held()) {
      err << "brevora spool: rule " << rule << ": " << lock.Failure()
          << "; try again when the run has ended\n";
      exitCode = lock.Busy() ? EX_TEMPFAIL : EX_CANTCREAT;
      continue;
    }
    int due = 0;
    // Only open entries are touched; each failed Update is reported and sets EX_CANTCREAT, and the
    // remaining entries are still tried.
    for (SpoolEntry& entry : spool.List(SpoolPlace::Open)) {
      std::string error;
      entry.nextTryAt = 0;
      if (spool.Update(entry, error)) {
        ++due;
      } else {
        err << "brevora spool: " << error << "\n";
        exitCode = EX_CANTCREAT;
      }
    }
    if (due > 0)
      out << "The next run of rule " << rule << " answers its " << due << " open entr"
          << (due == 1 ? "y" : "ies") << " at once (\"brevora run " << rule << "\" runs it now)\n";
    total += due;
  }
  // The "nothing waits" line is printed only when no entry was made due and no failure occurred.
  if (total == 0 && exitCode == EX_OK)
    out << "No open entry waits" << (rules.empty() ? "" : " for rule " + std::string(rules[0]))
        << "\n";
  return exitCode;
}

}  // namespace

int RunSpoolCommand(const std::vector<std::string_view>& args, std::ostream& out,
                    std::ostream& err) {
  // Help is recognised only as the sole word.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return EX_OK;
  }
  if (args.empty()) {
    err << kUsage;
    return EX_USAGE;
  }
  const std::string_view action = args[0];
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (action == "list")
    return List(rest, out, err);
  // "retry --all" takes at most one rule word after --all; every other "show", "retry" or "drop"
  // needs exactly one entry name.
  if (action == "retry" && !rest.empty() && rest[0] == "--all") {
    if (rest.size() > 2) {
      err << kUsage;
      return EX_USAGE;
    }
    return RetryAll({rest.begin() + 1, rest.end()}, out, err);
  }
  if ((action != "show" && action != "retry" && action != "drop") || rest.size() != 1) {
    err << kUsage;
    return EX_USAGE;
  }
  // The name is looked up across all rules before any lock is taken; Change and ChangeDamaged then
  // lock only the rule it was found in.
  std::optional<Found> found = FindEntry(rest[0]);
  if (!found) {
    err << "brevora spool: no entry \"" << rest[0] << "\" (\"brevora spool list\" lists them)\n";
    return EX_NOINPUT;
  }
  if (found->damaged)
    return action == "show" ? ShowDamaged(*found, out) : ChangeDamaged(action, *found, out, err);
  if (action == "show")
    return Show(*found, out);
  return Change(action, *found, out, err);
}

// The same text the command prints for --help.
std::string_view SpoolCommandUsage() {
  return kUsage;
}

}  // namespace brevora

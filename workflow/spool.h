#pragma once
// The spool of one rule: every mail read from the rule's mailbox is written
// here (file and folder synced) before the server deletes it or marks it
// read, and its entry records how far its handling got. An entry is removed
// only when its outcome is final, so a run that is stopped, or an answer that
// cannot be sent, loses nothing: the next run finishes the open entries
// first. Entries that need a person go to the rule's quarantine, which only
// the operator empties ("brevora spool").
//
// Layout below the common data folder, private to the owner (folders 0700,
// files 0600):
//   Tolvane/Brevora/spool/<rule>/open/<entry>.mail      open entries
//   Tolvane/Brevora/spool/<rule>/open/<entry>.new       read, server not yet told
//   Tolvane/Brevora/spool/<rule>/quarantine/<entry>.mail
//   Tolvane/Brevora/spool/<rule>/quarantine/<file>.damaged  not an entry
//   Tolvane/Brevora/spool/<rule>/run.lock               one run per rule
// <rule> is the rule's selector name with every character other than
// letters, digits, "." and "-" written as "%XX".
//
// An entry file is a few "Name: value" lines (the first two: the format's
// version and a checksum of the fields and the mail; one of them the mail's
// length), an empty line, the mail as it was read, and then one step record
// per step taken since (its length and checksum on its first line, then the
// changed fields): a step costs one appended record and one data sync. A file that does not read so
// (cut short, changed, a folder or a link in its place) is named, never taken for a mail: a run
// moves it to the quarantine as "<file>.damaged".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

// How far the handling of a mail got.
enum class SpoolStep {
  Read,             // kept; the activation service was not asked yet
  ServiceAnswered,  // the service's code (and keys) are in the entry
  ResponseSent,     // the SMTP server took the response; forward or notice pending
  // Handled to the end, but the mailbox did not confirm that it let go of
  // the mail (POP3: QUIT failed; IMAP: \Seen could not be set). Kept, so
  // the read that gets the mail again recognises it instead of answering
  // it again, until the mailbox lets go of it.
  Done,
};

enum class SpoolPlace { Open, Quarantine };

std::string_view SpoolStepName(SpoolStep step);

struct SpoolEntry {
  std::string name;  // the file name without its ending
  SpoolPlace place = SpoolPlace::Open;
  bool confirmed = true;  // false: the server may still hold the mail (".new")
  std::string rule;       // the rule's selector name
  std::string sender;     // the mail's From, for the operator
  SpoolStep step = SpoolStep::Read;
  int32_t code = 0;               // the service's code, from ServiceAnswered on
  std::vector<std::string> keys;  // the unlock keys of a success
  // The service calls still due after its answer (a run stopped between
  // them makes them, without asking for the keys again).
  int32_t ackId = 0;
  bool acknowledgePending = false;
  bool customerinfoPending = false;
  int tries = 0;               // failed attempts to send the response
  int64_t readAt = 0;          // seconds since the epoch
  int64_t firstFailureAt = 0;  // 0: no failure yet
  int64_t nextTryAt = 0;       // 0: at once
  std::string lastError;
  std::string reason;  // why it is in the quarantine
  std::string raw;     // the mail as read
  // How the entry's file stands: its bytes up to the last whole step record
  // and the number of records (0 bytes: not known, the next update writes
  // the file anew).
  size_t storedBytes = 0;
  int records = 0;
};

class Spool {
 public:
  // The folder that holds the spools of all rules.
  static std::string RootFolder();
  // The folder name of a rule ("Shop--%3EMain%20%283%29").
  static std::string FolderNameOf(std::string_view ruleName);
  // The rule's selector name back from its folder name; nullopt when the
  // name was not made by FolderNameOf.
  static std::optional<std::string> RuleNameOf(std::string_view folderName);

  explicit Spool(std::string_view ruleName);

  const std::string& Folder() const { return fFolder; }
  std::string LockFile() const;

  // Creates the folders (0700) when missing; false with the cause in error.
  bool Prepare(std::string& error);

  // Writes a new entry (its name is made here). unconfirmed: the server may
  // still hold the mail; Confirm once it no longer does.
  bool Add(SpoolEntry& entry, bool unconfirmed, std::string& error);
  bool Confirm(SpoolEntry& entry, std::string& error);
  // Records the entry's step, service answer and tries: one step record
  // appended to its file and synced (the file is written anew, replacing the
  // old one atomically, when it holds many records or is not as it was read).
  bool Update(SpoolEntry& entry, std::string& error);
  // Moves an open entry to the quarantine with the reason.
  bool Quarantine(SpoolEntry& entry, std::string_view reason, std::string& error);
  // Moves a quarantined entry back to the open ones, due at once.
  bool Release(SpoolEntry& entry, std::string& error);
  bool Remove(const SpoolEntry& entry, std::string& error);

  // The entries of a place in the order they were read; files that cannot
  // be read are named in unreadable.
  std::vector<SpoolEntry> List(SpoolPlace place,
                               std::vector<std::string>* unreadable = nullptr) const;
  // Why the file at path (one List named unreadable) is no entry; empty
  // when it reads now.
  std::string DamageOf(const std::string& path) const;
  // Moves a regular file that does not read as an entry into the
  // quarantine as it is ("<file>.damaged"), named in moved.
  bool QuarantineDamaged(const std::string& path, std::string& moved, std::string& error) const;
  // The paths of the files the quarantine keeps as "<file>.damaged", sorted.
  std::vector<std::string> DamagedFiles() const;
  // The entry of that name in either place.
  std::optional<SpoolEntry> Find(std::string_view name) const;
  // The path of an entry's file.
  std::string PathOf(const SpoolEntry& entry) const;

 private:
  std::string PlaceFolder(SpoolPlace place) const;
  // Writes the whole entry file durably in place of the old one.
  bool WriteWhole(SpoolEntry& entry, std::string& error) const;

  std::string fRule;
  std::string fFolder;
};

// Whether the entry holds this very mail, as a mailbox hands it out again:
// the same Message-ID and the same SHA-256 digest of the whole text.
bool SameMail(const SpoolEntry& entry, std::string_view raw);

// The text of an entry file, and back (nullopt when it is not one; damage,
// when given, says why).
std::string FormatSpoolEntry(const SpoolEntry& entry);
// The step record Update appends for the entry as it stands.
std::string FormatSpoolStepRecord(const SpoolEntry& entry);
std::optional<SpoolEntry> ParseSpoolEntry(std::string_view text, std::string* damage = nullptr);

}  // namespace brevora

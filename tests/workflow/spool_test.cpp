// The spool's files: names, format, modes, and the moves between the open
// entries and the quarantine, on real files in a folder of the test's own.

#include "workflow/spool.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "workflow/rule_lock.h"

namespace brevora {
namespace {

using test_support::ScopedEnv;
using test_support::TempFolder;

// Only the permission bits are kept. If stat fails, the failure is reported and the zeroed record
// gives 0.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Each field holds a case the file format must carry: an empty key between two others, a last
// error with CR and LF, and a mail body with its own blank line and lines shaped like spool header
// fields. raw reads back whole only if the entry's header is told apart from the mail's own lines.
SpoolEntry SampleEntry() {
  SpoolEntry entry;
  entry.sender = "Jane Doe <jane@customer.example>";
  entry.step = SpoolStep::ServiceAnswered;
  entry.code = 0;
  entry.keys = {"K1", "", "K3"};
  entry.tries = 2;
  entry.readAt = 1765550000;
  entry.firstFailureAt = 1765550100;
  entry.nextTryAt = 1765550700;
  entry.lastError = "450 try again\r\nlater";
  // A mail whose body holds an empty line and header-like lines of its own.
  entry.raw =
      "From: jane@customer.example\r\nSubject: x\r\n\r\nStep: response sent\r\n\r\nKey: no\r\n";
  return entry;
}

class SpoolTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary folder exists before its path is put
  // into BREVORA_COMMON_DATA_DIR. Each test therefore works in a folder of its own.
  TempFolder data;
  ScopedEnv common{"BREVORA_COMMON_DATA_DIR", data.str().c_str()};
};

TEST(SpoolNames, RuleNamesBecomeFolderNamesAndBack) {
  struct Case {
    const char* rule;
    const char* folder;
  };
  // Characters outside a plain set become %XX per UTF-8 byte. A leading dot is encoded so that no
  // folder name reads as "." or "..", and the empty rule becomes a lone "%" so that its folder
  // name is not empty.
  const std::vector<Case> cases = {
      {"Standard", "Standard"},     {"Shop-->Main (3)", "Shop--%3EMain%20%283%29"},
      {"../etc", "%2E.%2Fetc"},     {"a/b", "a%2Fb"},
      {"Grüße", "Gr%C3%BC%C3%9Fe"}, {"", "%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(Spool::FolderNameOf(c.rule), c.folder);
    EXPECT_EQ(Spool::RuleNameOf(c.folder), std::string(c.rule));
  }
  // An escape that is cut short or has non-hex digits gives no rule name at all.
  EXPECT_EQ(Spool::RuleNameOf("bad%2"), std::nullopt);
  EXPECT_EQ(Spool::RuleNameOf("bad%zz"), std::nullopt);
}

TEST(SpoolFormat, EntryReadsBackAsWritten) {
  SpoolEntry entry = SampleEntry();
  entry.rule = "Shop-->Main (3)";
  entry.reason = "refused for good";
  const std::optional<SpoolEntry> back = ParseSpoolEntry(FormatSpoolEntry(entry));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rule, entry.rule);
  EXPECT_EQ(back->sender, entry.sender);
  EXPECT_EQ(back->step, SpoolStep::ServiceAnswered);
  EXPECT_EQ(back->keys, entry.keys);
  EXPECT_EQ(back->tries, 2);
  EXPECT_EQ(back->readAt, entry.readAt);
  EXPECT_EQ(back->firstFailureAt, entry.firstFailureAt);
  EXPECT_EQ(back->nextTryAt, entry.nextTryAt);
  // CR and LF each become a space, which keeps every header field on one line.
  EXPECT_EQ(back->lastError, "450 try again  later");  // one line
  EXPECT_EQ(back->reason, entry.reason);
  EXPECT_EQ(back->raw, entry.raw);
}

TEST(SpoolFormat, DamagedFilesAreRefused) {
  const std::string good = FormatSpoolEntry(SampleEntry());
  struct Case {
    const char* name;
    std::string text;
  };
  // The last two rows use the first format, which has no checksum, so the field values themselves
  // are checked there: an unknown step name or a count that is not a number refuses the whole
  // entry.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"another file", "From: someone\r\n\r\nhello"},
      {"cut in the header", good.substr(0, 40)},
      {"unknown step", "Brevora-Spool: 1\nStep: sent twice\n\nmail"},
      {"bad number", "Brevora-Spool: 1\nTries: many\n\nmail"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ParseSpoolEntry(c.text).has_value()) << c.name;
}

TEST(SpoolFormat, EntryCutShortOrChangedIsNamedNeverTakenForAMail) {
  // A torn write or a flipped bit must not hand a shorter mail (without its
  // request block, say) to the run as if it were the whole one.
  const std::string good = FormatSpoolEntry(SampleEntry());
  std::string flipped = good;
  // Flipping the lowest bit of the byte ten from the end changes the mail body without changing
  // its length.
  flipped[flipped.size() - 10] ^= 0x01;
  std::string key = good;
  // Changing "K1" to "K7" keeps the length, so only the checksum can notice it.
  key.replace(key.find("Key: K1"), 7, "Key: K7");
  struct Case {
    const char* name;
    std::string text;
    const char* damage;
  };
  // A cut right after the header still fails on the checksum, so the checksum covers the mail as
  // well as the fields. A cut within the first 30 bytes leaves no whole checksum line to check.
  const std::vector<Case> cases = {
      {"cut in the mail", good.substr(0, good.size() - 5), "checksum does not match"},
      {"cut after the header", good.substr(0, good.find("\n\n") + 2), "checksum does not match"},
      {"cut in the checksum", good.substr(0, 30), "no checksum"},
      {"a bit flipped in the mail", flipped, "checksum does not match"},
      {"a key changed", key, "checksum does not match"},
      {"not an entry", "From: someone\r\n\r\nhello", "no spool entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damage;
    EXPECT_FALSE(ParseSpoolEntry(c.text, &damage).has_value());
    EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
  }
}

TEST(SpoolFormat, EntriesOfTheFirstFormatAreStillRead) {
  // Installed machines hold entries written before the checksum came.
  const std::string old =
      "Brevora-Spool: 1\nRule: Standard\nSender: jane@customer.example\nStep: service "
      "answered\nCode: 0\nKey: K1\nTries: 0\nRead-At: 1765550000\nFirst-Failure-At: "
      "0\nNext-Try-At: 0\nLast-Error: \nReason: \n\nFrom: jane@customer.example\r\n\r\nhi\r\n";
  // Format 1 has no checksum at all and is still accepted, and the mail is what follows the
  // entry's first blank line.
  const std::optional<SpoolEntry> entry = ParseSpoolEntry(old);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->step, SpoolStep::ServiceAnswered);
  EXPECT_EQ(entry->keys, std::vector<std::string>{"K1"});
  EXPECT_EQ(entry->raw, "From: jane@customer.example\r\n\r\nhi\r\n");
}

TEST(SpoolFormat, EntriesOfTheSecondFormatAreStillRead) {
  // One checksum over everything after its line, written before the step
  // records came.
  const std::string fields =
      "Rule: Standard\nSender: jane@customer.example\nStep: service answered\nCode: 0\nKey: "
      "K1\nTries: 0\nRead-At: 1765550000\nFirst-Failure-At: 0\nNext-Try-At: 0\nLast-Error: "
      "\nReason: \nLength: 9\n\nFrom: x\r\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Builds a format 2 file by hand. The SHA-256 covers everything after the checksum line and is
  // written as two lowercase hex digits per byte. Length gives the 9 bytes of "From: x" plus CR
  // LF.
  ASSERT_EQ(EVP_Digest(fields.data(), fields.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  const std::string text = "Brevora-Spool: 2\nChecksum: sha256 " + hex + "\n" + fields;
  const std::optional<SpoolEntry> entry = ParseSpoolEntry(text);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->keys, std::vector<std::string>{"K1"});
  EXPECT_EQ(entry->raw, "From: x\r\n");
  EXPECT_EQ(entry->storedBytes, 0u);  // the next update writes it anew
  std::string changed = text;
  // Three from the end is the x of the mail, just before the CR and LF, so one mail byte changes
  // and the checksum no longer fits.
  changed[changed.size() - 3] = 'y';
  EXPECT_FALSE(ParseSpoolEntry(changed).has_value());
}

TEST(SpoolFormat, StepRecordsTellWhereTheEntryStands) {
  SpoolEntry read = SampleEntry();
  read.step = SpoolStep::Read;
  read.keys.clear();
  read.tries = 0;
  // The whole entry is written once at step Read, and each later state is a step record appended
  // after it. Reading applies the records in order, so the cleared acknowledgePending of the
  // second record wins.
  const std::string base = FormatSpoolEntry(read);
  SpoolEntry answered = read;
  answered.step = SpoolStep::ServiceAnswered;
  answered.keys = {"K1", "K2"};
  answered.ackId = 77;
  answered.acknowledgePending = answered.customerinfoPending = true;
  const std::string first = FormatSpoolStepRecord(answered);
  SpoolEntry acknowledged = answered;
  acknowledged.acknowledgePending = false;
  const std::string second = FormatSpoolStepRecord(acknowledged);
  const std::string whole = base + first + second;

  const std::optional<SpoolEntry> back = ParseSpoolEntry(whole);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->step, SpoolStep::ServiceAnswered);
  EXPECT_EQ(back->keys, answered.keys);
  EXPECT_EQ(back->ackId, 77);
  EXPECT_FALSE(back->acknowledgePending);
  EXPECT_TRUE(back->customerinfoPending);
  EXPECT_EQ(back->raw, read.raw);
  // storedBytes counts the bytes that read whole, here the entire text, and records gives how many
  // step records were applied.
  EXPECT_EQ(back->storedBytes, whole.size());
  EXPECT_EQ(back->records, 2);

  // A record torn by a kill anywhere in it: the entry stands where the
  // record before left it, and says where the whole part ends.
  for (size_t cut = 1; cut < second.size(); cut += 7) {
    SCOPED_TRACE(cut);
    const std::optional<SpoolEntry> torn = ParseSpoolEntry(base + first + second.substr(0, cut));
    ASSERT_TRUE(torn.has_value());
    EXPECT_TRUE(torn->acknowledgePending);
    EXPECT_EQ(torn->keys, answered.keys);
    EXPECT_EQ(torn->storedBytes, base.size() + first.size());
  }

  // A whole record changed on the disk is damage, never a step back.
  struct Case {
    const char* name;
    std::string text;
    const char* damage;
  };
  std::string key = whole;
  // rfind picks the Key line in the last record, not the one in the base entry.
  key.replace(key.rfind("Key: K2"), 7, "Key: K9");
  std::string line = whole;
  // "Step-Record: " is 13 characters, so the misspelt line no longer reads as a record line.
  line.replace(line.rfind("Step-Record: "), 13, "Step-Recxrd: ");
  // A complete record that fails its checksum, or a base entry that fails its own, refuses the
  // entry. A torn last record, by contrast, is only dropped.
  const std::vector<Case> cases = {
      {"a key changed", key, "does not match its checksum"},
      {"its first line changed", line, "does not read"},
      {"the mail cut before the records", base.substr(0, base.size() - 3) + first,
       "checksum does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damage;
    EXPECT_FALSE(ParseSpoolEntry(c.text, &damage).has_value());
    EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
  }
}

TEST_F(SpoolTest, AStepIsOneRecordAppendedAndATornOneIsWrittenOver) {
  Spool spool("Standard");
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  SpoolEntry entry = SampleEntry();
  entry.step = SpoolStep::Read;
  ASSERT_TRUE(spool.Add(entry, false, error)) << error;
  const std::string path = spool.PathOf(entry);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  entry.step = SpoolStep::ServiceAnswered;
  entry.keys = {"K1"};
  ASSERT_TRUE(spool.Update(entry, error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The same inode shows the file was appended to, not replaced, and its size matches the
  // storedBytes that the update left in the entry.
  EXPECT_EQ(after.st_ino, before.st_ino);  // appended, not replaced
  EXPECT_EQ(static_cast<size_t>(after.st_size), entry.storedBytes);

  // A kill tore the next record: the entry reads as it stood, and the update
  // after it replaces the file whole.
  std::ofstream(path, std::ios::app) << "Step-Record: 400 sha256 00";
  std::vector<SpoolEntry> open = spool.List(SpoolPlace::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].keys, std::vector<std::string>{"K1"});
  open[0].step = SpoolStep::ResponseSent;
  // The update after the torn record replaces the file, so the entry then holds no records and
  // reads as undamaged.
  ASSERT_TRUE(spool.Update(open[0], error)) << error;
  open = spool.List(SpoolPlace::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].step, SpoolStep::ResponseSent);
  EXPECT_EQ(open[0].records, 0);
  EXPECT_EQ(spool.DamageOf(path), "");

  // Many steps: the file is written anew once it holds many records.
  for (int i = 0; i < 40; ++i) {
    open[0].tries = i;
    ASSERT_TRUE(spool.Update(open[0], error)) << error;
  }
  open = spool.List(SpoolPlace::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].tries, 39);
  // Fewer than 40 records after 40 updates shows that the file was rewritten whole at least once
  // in between.
  EXPECT_LT(open[0].records, 40);
}

TEST_F(SpoolTest, EntriesArePrivateAndMoveBetweenOpenAndQuarantine) {
  Spool spool("Shop-->Main (3)");
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  // The folder is the rule name in its folder form, placed below the spool folder inside the data
  // folder.
  EXPECT_EQ(spool.Folder(), data.str() + "/Tolvane/Brevora/spool/Shop--%3EMain%20%283%29");
  for (const std::string& folder : {Spool::RootFolder(), spool.Folder(), spool.Folder() + "/open",
                                    spool.Folder() + "/quarantine"})
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;

  SpoolEntry first = SampleEntry();
  SpoolEntry second = SampleEntry();
  ASSERT_TRUE(spool.Add(first, false, error)) << error;
  // Adding with true writes a .new file, which List reports as not confirmed until Confirm is
  // called.
  ASSERT_TRUE(spool.Add(second, true, error)) << error;
  // Add fills in the entry's rule from the spool.
  EXPECT_EQ(first.rule, "Shop-->Main (3)");
  EXPECT_EQ(ModeOf(spool.PathOf(first)), 0600u);
  EXPECT_TRUE(spool.PathOf(second).ends_with(".new"));

  std::vector<SpoolEntry> open = spool.List(SpoolPlace::Open);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].name, first.name);  // in the order they were read
  EXPECT_TRUE(open[0].confirmed);
  EXPECT_FALSE(open[1].confirmed);

  ASSERT_TRUE(spool.Confirm(second, error)) << error;
  second.step = SpoolStep::ResponseSent;
  ASSERT_TRUE(spool.Update(second, error)) << error;
  // Quarantine records the given reason and keeps the file at mode 0600.
  ASSERT_TRUE(spool.Quarantine(first, "refused", error)) << error;
  EXPECT_EQ(ModeOf(spool.PathOf(first)), 0600u);

  open = spool.List(SpoolPlace::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0].confirmed);
  EXPECT_EQ(open[0].step, SpoolStep::ResponseSent);
  const std::vector<SpoolEntry> held = spool.List(SpoolPlace::Quarantine);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].reason, "refused");
  EXPECT_EQ(spool.Find(first.name)->place, SpoolPlace::Quarantine);

  SpoolEntry released = held[0];
  // Release moves the entry back to open and resets both the try count and the next try time to 0.
  ASSERT_TRUE(spool.Release(released, error)) << error;
  EXPECT_EQ(released.tries, 0);
  EXPECT_EQ(released.nextTryAt, 0);
  EXPECT_TRUE(spool.List(SpoolPlace::Quarantine).empty());
  EXPECT_EQ(spool.List(SpoolPlace::Open).size(), 2u);

  ASSERT_TRUE(spool.Remove(released, error)) << error;
  // open[0] is still the confirmed entry listed after the quarantine, which is the second one
  // added.
  ASSERT_TRUE(spool.Remove(open[0], error)) << error;
  EXPECT_TRUE(spool.List(SpoolPlace::Open).empty());
  // No temporary files are left behind.
  EXPECT_TRUE(std::filesystem::is_empty(spool.Folder() + "/open"));
}

TEST_F(SpoolTest, UnreadableFilesAreNamedNotDropped) {
  Spool spool("Standard");
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  SpoolEntry entry = SampleEntry();
  ASSERT_TRUE(spool.Add(entry, false, error)) << error;
  const std::string damaged = spool.Folder() + "/open/0000-damaged.mail";
  std::ofstream(damaged) << "not an entry";

  std::vector<std::string> unreadable;
  // List returns the readable entries and puts the path of each file it could not read into the
  // given vector, leaving that file where it is.
  EXPECT_EQ(spool.List(SpoolPlace::Open, &unreadable).size(), 1u);
  EXPECT_EQ(unreadable, std::vector<std::string>{damaged});
  EXPECT_TRUE(std::filesystem::exists(damaged));
}

TEST_F(SpoolTest, FoldersAndLinksAmongTheEntriesAreNamedAndSetAside) {
  Spool spool("Standard");
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  SpoolEntry entry = SampleEntry();
  ASSERT_TRUE(spool.Add(entry, false, error)) << error;
  const std::string open = spool.Folder() + "/open/";
  // Three unreadable files are placed next to a valid entry: a folder, a link to that entry and an
  // entry cut to 200 bytes. Their names 0001 to 0003 give the order in which the checks below
  // expect them.
  std::filesystem::create_directory(open + "0001-folder.mail");
  std::filesystem::create_symlink(spool.PathOf(entry), open + "0002-link.mail");
  std::ofstream(open + "0003-cut.mail") << FormatSpoolEntry(entry).substr(0, 200);

  std::vector<std::string> unreadable;
  EXPECT_EQ(spool.List(SpoolPlace::Open, &unreadable).size(), 1u);
  ASSERT_EQ(unreadable.size(), 3u);
  EXPECT_NE(spool.DamageOf(unreadable[0]).find("folder"), std::string::npos);
  // A link is refused even though it points at a valid entry.
  EXPECT_NE(spool.DamageOf(unreadable[1]).find("symbolic link"), std::string::npos);
  EXPECT_NE(spool.DamageOf(unreadable[2]).find("checksum"), std::string::npos);
  EXPECT_EQ(spool.DamageOf(spool.PathOf(entry)), "");

  std::string moved;
  // The damaged file goes to quarantine with .damaged added to its name, and List does not read
  // that name as an entry.
  ASSERT_TRUE(spool.QuarantineDamaged(unreadable[2], moved, error)) << error;
  EXPECT_EQ(moved, spool.Folder() + "/quarantine/0003-cut.mail.damaged");
  EXPECT_TRUE(std::filesystem::exists(moved));
  EXPECT_TRUE(spool.List(SpoolPlace::Quarantine).empty()) << "never read as an entry";
}

TEST_F(SpoolTest, SpoolFoldersAnotherUserControlsAreNotUsed) {
  // The user nobody may write the data folder (a misconfiguration) and plants
  // the spool folder: as a link to a folder of its own, or as its own folder.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root (runuser)";
  struct Case {
    const char* name;
    const char* plant;  // run as nobody in Tolvane/Brevora
    const char* problem;
  };
  const Case cases[] = {
      {"a link", "mkdir -p elsewhere && ln -s elsewhere spool", "a link is not followed"},
      {"a folder of its own", "mkdir -m 777 spool", "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder place;
    ScopedEnv here{"BREVORA_COMMON_DATA_DIR", place.str().c_str()};
    const std::filesystem::path brevora = place.path() / "Tolvane/Brevora";
    std::filesystem::create_directories(brevora);
    for (const auto& folder : {place.path(), place.path() / "Tolvane", brevora})
      std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string command = "cd " + brevora.string() + " && " + c.plant;
    // An exit status of 0 means the planting command ran as nobody.
    ASSERT_EQ(std::system(("runuser -u nobody -- sh -c '" + command + "' 2>/dev/null").c_str()), 0)
        << "runuser is needed";
    Spool spool("Standard");
    std::string error;

    EXPECT_FALSE(spool.Prepare(error));

    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    // Nothing was made below the link's target, so Prepare did not follow the link before
    // refusing.
    EXPECT_FALSE(std::filesystem::exists(brevora / "elsewhere/Standard"));
  }
}

TEST_F(SpoolTest, FolderThatCannotBeMadeIsReported) {
  // A regular file where the first folder below the data folder belongs makes folder creation
  // fail, and the error names that path.
  std::ofstream(data / "Tolvane") << "a file where the folder belongs";
  Spool spool("Standard");
  std::string error;
  EXPECT_FALSE(spool.Prepare(error));
  EXPECT_NE(error.find("Tolvane"), std::string::npos) << error;
}

TEST_F(SpoolTest, SecondLockOfARuleWaitsThenGivesUp) {
  Spool spool("Standard");
  std::string error;
  ASSERT_TRUE(spool.Prepare(error)) << error;
  const auto start = std::chrono::steady_clock::now();
  {
    // With a wait of 0, the free lock is taken at once.
    RuleLock first(spool.LockFile(), std::chrono::milliseconds(0));
    ASSERT_TRUE(first.Held()) << first.Failure();
    EXPECT_EQ(ModeOf(spool.LockFile()), 0600u);
    // flock locks belong to the open file, so a second open in this process
    // meets the lock as another process would.
    RuleLock second(spool.LockFile(), std::chrono::milliseconds(300));
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.Busy());
    // The time is measured from before the first lock, so this shows the second lock waited its
    // full 300 milliseconds before giving up with Busy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  }
  // Leaving the block releases both locks, so a new lock gets the file at once.
  RuleLock again(spool.LockFile(), std::chrono::milliseconds(0));
  EXPECT_TRUE(again.Held()) << again.Failure();
}

TEST(SpoolSameMail, KnowsAMailHandedOutAgainByItsIdAndDigest) {
  const std::string mail = "From: a@example.test\r\nMessage-ID: <1@example.test>\r\n\r\nbody\r\n";
  SpoolEntry entry;
  entry.raw = mail;
  struct Case {
    const char* name;
    std::string fetched;
    bool same;
  };
  // Neither an equal length nor an equal Message-ID alone makes a fetched mail the same one; only
  // identical bytes match.
  const std::vector<Case> cases = {
      {"the very mail", mail, true},
      {"another Message-ID of the same length",
       "From: a@example.test\r\nMessage-ID: <2@example.test>\r\n\r\nbody\r\n", false},
      {"same Message-ID, one byte of the body changed",
       "From: a@example.test\r\nMessage-ID: <1@example.test>\r\n\r\nbodY\r\n", false},
      {"same Message-ID, longer", mail + "more\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameMail(entry, c.fetched), c.same);
  }
}

}  // namespace
}  // namespace brevora

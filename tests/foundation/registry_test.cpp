/*
 * Exercises the settings store through TRegistry and its free helpers: where each root's database
 * file lives, how the environment forces roots read-only, how key paths are normalized, and how
 * keys and typed values are created, listed, read, deleted and shared between connections. Each
 * fixture test runs inside a RegistrySandbox that holds both roots' files under its own folder and
 * can switch the machine root's write restriction on and off. A store object is built with a
 * write-access flag and pointed at a root with SetRootKey. It must open a key before any value
 * call, and value reads and writes without an open key throw RegistryError. The last test opens
 * the SQLite file directly to check journal mode and how a blocked writer waits.
 */
#include "foundation/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;
using test_support::ScopedEnv;
using test_support::TempFolder;

constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
// The leading backslash is dropped by normalization, so CurrentPath reports this key without it.
constexpr std::string_view kKey = "\\Software\\Tolvane\\Brevora";

// Used to prove that refused or read-only operations leave no database file behind.
bool FileThere(RegistryRoot root) {
  return std::filesystem::exists(RegistryFileOf(root));
}

// Opens kKey with create under the root in a writing store object.
void WriteString(RegistryRoot root, std::string_view key, std::string_view name,
                 std::string_view value) {
  // Write access is required, since OpenKey with create fails on a store built without it, as
  // CreatingNeedsWriteAccess shows.
  TRegistry reg(true);
  reg.SetRootKey(root);
  // ASSERT in a void helper only returns from the helper; the calling test goes on but is marked
  // failed.
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
}

// ------------------------------------------------------------ file locations

TEST(RegistryFiles, LocationsOfTheRoots) {
  {
    // Passing nullptr unsets the variable for the block; with both overrides gone the machine root
    // uses a fixed system path and the user root follows XDG_CONFIG_HOME.
    ScopedEnv dir("BREVORA_REGISTRY_DIR", nullptr);
    ScopedEnv common("BREVORA_COMMON_DATA_DIR", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", "/home/op/conf");
    EXPECT_EQ(RegistryFileOf(kMachine), "/var/lib/Tolvane/Brevora/registry.db");
    EXPECT_EQ(RegistryFileOf(kUser), "/home/op/conf/Tolvane/Brevora/registry.db");
  }
  // Once set, this folder holds one subfolder per root, named as RegistryRootName reports it.
  ScopedEnv dir("BREVORA_REGISTRY_DIR", "/srv/reg");
  EXPECT_EQ(RegistryFileOf(kMachine), "/srv/reg/machine/registry.db");
  EXPECT_EQ(RegistryFileOf(kUser), "/srv/reg/user/registry.db");
  EXPECT_EQ(RegistryRootName(kMachine), "machine");
  EXPECT_EQ(RegistryRootName(kUser), "user");
}

// The setting is a comma-separated list whose entries are trimmed and compared without regard to
// case; a near miss such as "machines" matches neither root.
TEST(RegistryFiles, ForcedReadOnlyRootsFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* setting;  // nullptr: unset
    bool machine;
    bool user;
  };
  const Case cases[] = {
      {"unset", nullptr, false, false},
      {"empty", "", false, false},
      {"machine", "machine", true, false},
      {"user", "user", false, true},
      {"both with blanks and case", " User , MACHINE ", true, true},
      {"unknown name", "machines", false, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("BREVORA_REGISTRY_READONLY_ROOTS", c.setting);
    EXPECT_EQ(IsRegistryRootForcedReadOnly(kMachine), c.machine) << c.name;
    EXPECT_EQ(IsRegistryRootForcedReadOnly(kUser), c.user) << c.name;
  }
}

// Forward slashes become backslashes, runs of separators collapse to one, leading and trailing
// separators go, and letter case is kept: two backslashes, A, three backslashes, B, two
// backslashes give A\B.
TEST(RegistryKeyNames, Normalized) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"\\Software\\Tolvane\\Brevora", "Software\\Tolvane\\Brevora"},
      {"Software\\Tolvane\\Brevora\\", "Software\\Tolvane\\Brevora"},
      {"software/tolvane/brevora", "software\\tolvane\\brevora"},
      {"\\\\A\\\\\\B\\\\", "A\\B"},
      {"\\", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeRegistryKey(c.input), c.expected) << c.input;
}

// ------------------------------------------------------------ keys

class RegistryTest : public ::testing::Test {
 protected:
  // Each TEST_F builds its own sandbox, so no test sees the files another test wrote.
  RegistrySandbox sandbox;
};

// A file holding an unrelated key exists, so the failures come from the missing key, not from a
// missing database.
TEST_F(RegistryTest, OpenKeyWithoutCreateFailsOnMissingKeys) {
  WriteString(kUser, "\\Software\\Other", "x", "y");
  TRegistry reg(true);
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(reg.HasCurrentKey());
  // A failed open leaves no current key and an empty path.
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_FALSE(reg.KeyExists(kKey));
  EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
}

// Creating the deepest key also creates Software and Software\Tolvane, which KeyExists and
// GetAllKeyPaths then report.
TEST_F(RegistryTest, OpenKeyWithCreateMakesTheKeyAndItsParents) {
  TRegistry reg(true);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_TRUE(reg.HasCurrentKey());
  EXPECT_EQ(reg.CurrentPath(), "Software\\Tolvane\\Brevora");
  // IsCurrentKey normalizes its argument and compares without regard to case, but needs the whole
  // path, not a prefix.
  EXPECT_TRUE(reg.IsCurrentKey("software/tolvane/BREVORA/"));
  EXPECT_FALSE(reg.IsCurrentKey("Software\\Tolvane"));
  for (const char* key : {"Software", "\\Software\\Tolvane", "Software\\Tolvane\\Brevora"})
    EXPECT_TRUE(reg.KeyExists(key)) << key;
  EXPECT_EQ(reg.GetAllKeyPaths(), (std::vector<std::string>{"Software", "Software\\Tolvane",
                                                            "Software\\Tolvane\\Brevora"}));
  // The empty path lists the top-level keys.
  EXPECT_EQ(reg.GetKeyNames(""), std::vector<std::string>{"Software"});
  EXPECT_EQ(reg.GetKeyNames("\\software"), std::vector<std::string>{"Tolvane"});

  // Another store object finds it without creating.
  TRegistry reader(false);
  EXPECT_TRUE(reader.OpenKey("\\SOFTWARE\\tolvane\\brevora", false));
  reader.CloseKey();
  EXPECT_FALSE(reader.HasCurrentKey());
}

TEST_F(RegistryTest, CreatingNeedsWriteAccess) {
  TRegistry reg(false);
  // Refused before the database file is created.
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(FileThere(kUser));
}

TEST_F(RegistryTest, KeyNamesListOnlyTheDirectChildren) {
  TRegistry reg(true);
  for (const char* key : {"A\\B\\C", "A\\D", "AB\\E", "a\\f"})
    ASSERT_TRUE(reg.OpenKey(key, true)) << key;
  // "a\f" joins "A" whatever the letter case.
  EXPECT_EQ(reg.GetKeyNames("a"), (std::vector<std::string>{"B", "D", "f"}));
  EXPECT_EQ(reg.GetKeyNames("A\\B"), std::vector<std::string>{"C"});
  EXPECT_EQ(reg.GetKeyNames("AB"), std::vector<std::string>{"E"});
  // AB is a sibling of A rather than a child, so its E must not appear under A even though the
  // path text starts alike.
  EXPECT_EQ(reg.GetKeyNames(""), (std::vector<std::string>{"A", "AB"}));
  // A missing parent yields an empty list rather than an error.
  EXPECT_TRUE(reg.GetKeyNames("Missing").empty());
}

TEST_F(RegistryTest, RootsAreSeparateAndSwitchingClosesTheKey) {
  WriteString(kMachine, kKey, "Where", "machine");
  WriteString(kUser, kKey, "Where", "user");
  TRegistry reg(false);
  reg.SetRootKey(kMachine);
  EXPECT_EQ(reg.RootKey(), kMachine);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("Where"), "machine");
  // Switching roots drops the open key, which belonged to the other root's file.
  reg.SetRootKey(kUser);
  EXPECT_FALSE(reg.HasCurrentKey());
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("Where"), "user");
  // Each root keeps its own file in a subfolder of the sandbox.
  EXPECT_TRUE(std::filesystem::exists(sandbox.folder() / "machine/registry.db"));
  EXPECT_TRUE(std::filesystem::exists(sandbox.folder() / "user/registry.db"));
}

// ------------------------------------------------------------ values

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  TRegistry reg(true);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // Built with an explicit length so the embedded zero byte is part of the string; the round trip
  // must keep all 3 bytes.
  const std::string withZero("a\0b", 3);
  // Covers the empty string, non-ASCII text, quotes and a CR LF pair.
  const std::vector<std::string> strings = {"", "plain", "Grüße; \"quoted\"\r\nline", withZero};
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::string name = "S" + std::to_string(i);
    reg.WriteString(name, strings[i]);
    EXPECT_EQ(reg.GetDataType(name), RegistryDataType::String) << name;
    EXPECT_EQ(reg.ReadString(name), strings[i]) << name;
  }
  // Includes both ends of the 32-bit range.
  for (int32_t number : {0, 1, -1, 20000, INT32_MAX, INT32_MIN}) {
    reg.WriteInteger("N", number);
    EXPECT_EQ(reg.GetDataType("N"), RegistryDataType::Integer);
    EXPECT_EQ(reg.ReadInteger("N"), number);
  }
  // An empty blob, zero bytes, the highest byte values and a 300-byte blob.
  const std::vector<std::vector<uint8_t>> blobs = {
      {}, {0}, {0, 1, 2, 3, 0xfd, 0xfe, 0xff, 0}, std::vector<uint8_t>(300, 0xab)};
  for (const auto& bytes : blobs) {
    reg.WriteBinaryData("B", bytes);
    EXPECT_EQ(reg.GetDataType("B"), RegistryDataType::Binary);
    EXPECT_EQ(reg.ReadBinaryData("B"), bytes) << bytes.size();
  }
  // Overwriting with another kind changes the stored kind.
  reg.WriteInteger("S1", 5);
  EXPECT_EQ(reg.GetDataType("S1"), RegistryDataType::Integer);
  EXPECT_EQ(reg.ReadInteger("S1"), 5);
}

TEST_F(RegistryTest, ValueNamesIgnoreLetterCase) {
  TRegistry reg(true);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Timeout", 1);
  EXPECT_TRUE(reg.ValueExists("TIMEOUT"));
  EXPECT_EQ(reg.ReadInteger("timeout"), 1);
  reg.WriteInteger("TIMEOUT", 2);  // the same value, not a second one
  EXPECT_EQ(reg.GetValueNames().size(), 1u);
  EXPECT_EQ(reg.ReadInteger("Timeout"), 2);

  // The key path too: a value written under one spelling is found under another.
  TRegistry other(false);
  ASSERT_TRUE(other.OpenKey("software\\TOLVANE\\brevora", false));
  EXPECT_EQ(other.ReadInteger("timeOut"), 2);
  // The listed name keeps the spelling of the first write, Timeout, even after the write under
  // TIMEOUT changed the value.
  EXPECT_EQ(other.GetValueNames(), std::vector<std::string>{"Timeout"});
}

// Reads insist on the stored kind: the string "12" is not converted to an integer, and an 8-byte
// blob is not read as one either.
TEST_F(RegistryTest, ReadingTheWrongKindOrAMissingValueThrows) {
  TRegistry reg(true);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("Str", "12");
  reg.WriteInteger("Int", 12);
  reg.WriteBinaryData("Bin", {1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  // Each lambda captures reg by reference, so every case reads from the same open key.
  const Case cases[] = {
      {"integer of a string", [&] { reg.ReadInteger("Str"); }},
      {"binary of a string", [&] { reg.ReadBinaryData("Str"); }},
      {"string of an integer", [&] { reg.ReadString("Int"); }},
      {"binary of an integer", [&] { reg.ReadBinaryData("Int"); }},
      {"string of a binary", [&] { reg.ReadString("Bin"); }},
      {"integer of a binary", [&] { reg.ReadInteger("Bin"); }},
      {"missing string", [&] { reg.ReadString("Missing"); }},
      {"missing integer", [&] { reg.ReadInteger("Missing"); }},
      {"type of missing", [&] { reg.GetDataType("Missing"); }},
  };
  for (const Case& c : cases)
    EXPECT_THROW(c.read(), RegistryError) << c.name;
}

// Without an open key, queries answer false or empty, while reads, writes and deletes throw; none
// of them creates the file.
TEST_F(RegistryTest, ValueAccessWithoutAnOpenKey) {
  TRegistry reg(true);
  EXPECT_FALSE(reg.ValueExists("x"));
  EXPECT_TRUE(reg.GetValueNames().empty());
  EXPECT_THROW(reg.ReadString("x"), RegistryError);
  EXPECT_THROW(reg.WriteString("x", "y"), RegistryError);
  EXPECT_THROW(reg.WriteInteger("x", 1), RegistryError);
  EXPECT_THROW(reg.DeleteValue("x"), RegistryError);
  EXPECT_FALSE(FileThere(kUser));
}

TEST_F(RegistryTest, DeleteAndListValues) {
  TRegistry reg(true);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("beta", "b");
  reg.WriteInteger("Alpha", 1);
  reg.WriteBinaryData("gamma", {1});
  // Opening the child moves the current key there, and the next line reopens the parent without
  // create.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Tolvane\\Brevora\\Test", true));
  reg.WriteString("Child", "c");
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  // Sorted without regard to case; values of other keys are not listed.
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  // Deletion ignores letter case and returns true only when a value was removed; a second delete
  // of the same name returns false.
  EXPECT_TRUE(reg.DeleteValue("BETA"));
  EXPECT_FALSE(reg.ValueExists("beta"));
  EXPECT_FALSE(reg.DeleteValue("beta"));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Alpha", "gamma"}));
  // The key stays when its values are gone.
  EXPECT_TRUE(reg.DeleteValue("Alpha"));
  EXPECT_TRUE(reg.DeleteValue("gamma"));
  EXPECT_TRUE(reg.GetValueNames().empty());
  EXPECT_TRUE(reg.KeyExists(kKey));
}

// ------------------------------------------------------------ rights and sharing

TEST_F(RegistryTest, ForcedReadOnlyRootRefusesWritesButReads) {
  WriteString(kMachine, kKey, "Description", "text");
  // The restriction comes after the file already holds a value, so it is tested against an
  // existing database.
  sandbox.MakeMachineRootReadOnly();

  TRegistry reg(true);
  reg.SetRootKey(kMachine);
  EXPECT_FALSE(reg.OpenKey(kKey, true));               // even an existing key
  EXPECT_FALSE(reg.OpenKey("\\Software\\New", true));  // and a new one
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("Description"), "text");
  // A key opened without create still refuses every write and delete, and the value stays
  // unchanged.
  EXPECT_THROW(reg.WriteString("Description", "changed"), RegistryError);
  EXPECT_THROW(reg.WriteInteger("DebugMode", 1), RegistryError);
  EXPECT_THROW(reg.DeleteValue("Description"), RegistryError);
  EXPECT_EQ(reg.ReadString("Description"), "text");
  EXPECT_FALSE(reg.KeyExists("\\Software\\New"));

  // The user's root is not affected.
  reg.SetRootKey(kUser);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("Description", "user");
  EXPECT_EQ(reg.ReadString("Description"), "user");

  // Writable again once the restriction goes.
  sandbox.MakeRootsWritable();
  // A new store object is used once the restriction is lifted.
  TRegistry again(true);
  again.SetRootKey(kMachine);
  ASSERT_TRUE(again.OpenKey(kKey, true));
  again.WriteString("Description", "changed");
  EXPECT_EQ(again.ReadString("Description"), "changed");
}

// The refusal comes before any database file is made for the restricted root.
TEST_F(RegistryTest, ForcedReadOnlyRootWithoutFileStaysWithoutFile) {
  sandbox.MakeMachineRootReadOnly();
  TRegistry reg(true);
  reg.SetRootKey(kMachine);
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(FileThere(kMachine));
}

TEST_F(RegistryTest, UnwritableFolderRefusesWrites) {
  // A plain file where the store folder should be stops everybody, the
  // superuser too.
  TempFolder folder;
  const std::string blocker = folder / "blocker";
  std::ofstream(blocker) << "not a folder";
  // With a regular file at the store folder's path, no root subfolder or database can be made.
  ScopedEnv dir("BREVORA_REGISTRY_DIR", blocker.c_str());
  TRegistry reg(true);
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  // Listing answers empty rather than throwing.
  EXPECT_TRUE(reg.GetAllKeyPaths().empty());
}

// A text file in place of the database must be noticed on first access, renamed with a
// registry.db.broken- prefix, reported through RegistryProblems, and then replaced by a fresh
// store.
TEST_F(RegistryTest, DamagedStoreFileIsMovedAsideAndNamed) {
  std::filesystem::create_directories(sandbox.folder() / "user");
  const std::string file = RegistryFileOf(kUser);
  const std::string damaged = "this is not a database, just some text that fills a page";
  std::ofstream(file) << damaged;
  TRegistry reg(true);
  // This first access detects the damage; the key is reported missing rather than an error being
  // thrown.
  EXPECT_FALSE(reg.KeyExists(kKey));

  // Kept aside under a name that says so, and said loudly.
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.folder() / "user"))
    if (entry.path().filename().string().starts_with("registry.db.broken-"))
      aside = entry.path().string();
  ASSERT_FALSE(aside.empty());
  std::ifstream in(aside);
  // The moved-aside file keeps the damaged content byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  const std::vector<std::string> problems = RegistryProblems();
  // The message must match exactly, naming both the original and the moved-aside path.
  EXPECT_NE(std::find(problems.begin(), problems.end(),
                      "the settings database " + file +
                          " is damaged (file is not a database) and was moved aside to " + aside +
                          "; the program starts on default settings"),
            problems.end());

  // Only then the store starts afresh.
  EXPECT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("x", "y");
  EXPECT_EQ(reg.ReadString("x"), "y");
}

// Both access modes and both roots: every query on an absent database answers false or empty and
// makes no file, and the final check shows not even a subfolder was made.
TEST_F(RegistryTest, MissingDatabaseReadsAsNoKeyWithoutMakingTheFile) {
  for (bool writeAccess : {false, true}) {
    for (RegistryRoot root : {kMachine, kUser}) {
      TRegistry reg(writeAccess);
      reg.SetRootKey(root);
      EXPECT_FALSE(reg.KeyExists(kKey));
      EXPECT_FALSE(reg.OpenKey(kKey, false));
      EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
      EXPECT_TRUE(reg.GetAllKeyPaths().empty());
      EXPECT_TRUE(reg.GetKeyNames("").empty());
      EXPECT_FALSE(reg.ValueExists("x"));
      EXPECT_FALSE(FileThere(root)) << RegistryRootName(root) << " " << writeAccess;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.folder().path()));
}

TEST_F(RegistryTest, SecondConnectionSeesWritesAtOnce) {
  TRegistry writer(true);
  ASSERT_TRUE(writer.OpenKey(kKey, true));
  writer.WriteString("City", "Chicago");

  TRegistry reader(false);
  ASSERT_TRUE(reader.OpenKey(kKey, false));
  EXPECT_EQ(reader.ReadString("City"), "Chicago");

  // Both stay open: every change shows in the other connection at once.
  writer.WriteString("City", "Boston");
  EXPECT_EQ(reader.ReadString("City"), "Boston");
  writer.WriteInteger("Count", 7);
  EXPECT_EQ(reader.ReadInteger("Count"), 7);
  EXPECT_TRUE(writer.DeleteValue("City"));
  EXPECT_FALSE(reader.ValueExists("City"));

  // And the other way round, between two writers.
  TRegistry second(true);
  ASSERT_TRUE(second.OpenKey(kKey, true));
  second.WriteInteger("Count", 8);
  EXPECT_EQ(writer.ReadInteger("Count"), 8);
}

// A raw SQLite connection checks that the journal mode is WAL, which lets readers go on while
// another connection holds the write lock.
TEST_F(RegistryTest, DatabaseIsSharedInWalModeWithABusyTimeout) {
  WriteString(kUser, kKey, "x", "y");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(RegistryFileOf(kUser).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), "wal");
  sqlite3_finalize(query);

  // While another connection holds the write lock for a moment, readers go
  // on and a writer waits for it instead of failing.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The delete is not committed yet, so the reader's snapshot still shows x as y.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM registry_values", nullptr, nullptr, nullptr), SQLITE_OK);
  TRegistry reader(false);
  ASSERT_TRUE(reader.OpenKey(kKey, false));
  EXPECT_EQ(reader.ReadString("x"), "y");
  bool written = false;
  // Runs on its own thread because this write blocks until the raw connection commits; a
  // RegistryError leaves written false.
  std::thread writer([&] {
    TRegistry reg(true);
    if (!reg.OpenKey(kKey, true))
      return;
    try {
      reg.WriteString("x", "z");
      written = true;
    } catch (const RegistryError&) {
    }
  });
  // The lock is held for 300 ms, so the writer has to wait, and written becomes true only if its
  // busy timeout outlasts the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  writer.join();
  sqlite3_close(db);
  EXPECT_TRUE(written);
  // The committed delete emptied registry_values, and the waiting write then stored x as z.
  EXPECT_EQ(reader.ReadString("x"), "z");
}

}  // namespace
}  // namespace brevora

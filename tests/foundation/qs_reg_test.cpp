/*
 * Tests TQSReg, a setting object that caches one typed value and reads and writes it in a registry
 * store through TRegistry. The helpers Stored, StoredNames and Put open connections of their own,
 * so the tests see and change the store apart from the object under test. Each fixture test runs
 * inside a RegistrySandbox, and table cases often open a fresh sandbox so that every case starts
 * from an empty store. TestClock swaps in a fixed, movable clock, which makes dtLastRead and the
 * read-interval checks exact. Most tests run a table of cases, with SCOPED_TRACE naming the case
 * that failed.
 */
#include "foundation/qs_reg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;

constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
// Key path shared by nearly all cases; the root is chosen per value or per helper call.
constexpr std::string_view kKey = "\\Software\\Tolvane\\Brevora";

// ------------------------------------------------------------ store helpers

// A stored value as text with its kind: "-" (missing), "str:...", "int:...",
// "bin:<double>" or "bin:<n> bytes".
std::string Stored(RegistryRoot root, std::string_view name, std::string_view key = kKey) {
  // The connection is opened with false, the reading mode, which the given-store test shows cannot
  // write.
  TRegistry reg(false);
  reg.SetRootKey(root);
  // Both a missing key and a missing value give "-", the text the tests compare against for
  // absence.
  if (!reg.OpenKey(key, false) || !reg.ValueExists(name))
    return "-";
  switch (reg.GetDataType(name)) {
    case RegistryDataType::String:
      return "str:" + reg.ReadString(name);
    case RegistryDataType::Integer:
      return "int:" + std::to_string(reg.ReadInteger(name));
    case RegistryDataType::Binary: {
      const auto bytes = reg.ReadBinaryData(name);
      // A binary value of any size other than 8 bytes is reported by its length, so a 4-byte value
      // reads as "bin:4 bytes".
      if (bytes.size() != sizeof(double))
        return "bin:" + std::to_string(bytes.size()) + " bytes";
      double value = 0;
      std::memcpy(&value, bytes.data(), sizeof value);
      char text[40];
      // %.17g prints enough digits to tell any two doubles apart, so -0.1 comes out as
      // -0.10000000000000001 in the representation test.
      std::snprintf(text, sizeof text, "%.17g", value);
      return std::string("bin:") + text;
    }
  }
  // Reached only when GetDataType returns a kind the switch does not list.
  return "?";
}

// The names come back in the store's own order; one test compares that order as it is, while
// others sort both sides first.
std::vector<std::string> StoredNames(RegistryRoot root, std::string_view key = kKey) {
  TRegistry reg(false);
  reg.SetRootKey(root);
  if (!reg.OpenKey(key, false))
    return {};
  return reg.GetValueNames();
}

// Writes through a connection of its own, the way another program would.
void Put(RegistryRoot root, const std::function<void(TRegistry&)>& write,
         std::string_view key = kKey) {
  // This connection is writable, and OpenKey with true creates the key when it is missing;
  // ASSERT_TRUE leaves only this helper, and the test goes on with the failure recorded.
  TRegistry reg(true);
  reg.SetRootKey(root);
  ASSERT_TRUE(reg.OpenKey(key, true));
  write(reg);
}
void PutString(RegistryRoot root, std::string_view name, std::string_view value) {
  Put(root, [&](TRegistry& reg) { reg.WriteString(name, value); });
}
void PutInteger(RegistryRoot root, std::string_view name, int32_t value) {
  Put(root, [&](TRegistry& reg) { reg.WriteInteger(name, value); });
}
void PutDouble(RegistryRoot root, std::string_view name, double value) {
  // The raw 8 bytes of the double are written as binary data, the same form Float and DateTime
  // settings use.
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  Put(root, [&](TRegistry& reg) { reg.WriteBinaryData(name, bytes); });
}
void MakeKey(RegistryRoot root, std::string_view key = kKey) {
  // The writer does nothing, so only the key is created; this sets up the "key there, value
  // missing" state, which differs from having no key at all.
  Put(
      root, [](TRegistry&) {}, key);
}

// "now" as the tests like it.
class TestClock {
 public:
  TestClock() : fNow(std::chrono::system_clock::from_time_t(1714996800)) {}  // 2024-05-06
  void Advance(std::chrono::milliseconds step) { fNow += step; }

 private:
  SystemTimePoint fNow;
  // Members are initialized in declaration order, so fNow is set before fSource is built with a
  // lambda that reads it; Advance then moves the time that lambda returns.
  ScopedClockSource fSource{[this] { return fNow; }};
};

class QSRegTest : public ::testing::Test {
 protected:
  // An empty sandbox folder means nothing has created a store file yet.
  bool StoreUntouched() const { return std::filesystem::is_empty(sandbox.folder().path()); }
  RegistrySandbox sandbox;
};

// ------------------------------------------------------------ construction

TEST(QSRegConstruction, FactoriesSetKindDefaultsAndPolicies) {
  struct Case {
    const char* name;
    TQSReg value;
    TQSRegKind kind;
    int interval;
  };
  // Every factory leaves the interval at 0 except StringList, which gives -1; the last case passes
  // the root and interval itself.
  const Case cases[] = {
      {"string", TQSReg::String(kKey, "E", "d"), TQSRegKind::String, 0},
      {"integer", TQSReg::Integer(kKey, "E", 7), TQSRegKind::Integer, 0},
      {"float", TQSReg::Float(kKey, "E", 1.5), TQSRegKind::Float, 0},
      {"boolean", TQSReg::Boolean(kKey, "E", true), TQSRegKind::Boolean, 0},
      {"date-time", TQSReg::DateTime(kKey, "E", 45000.5), TQSRegKind::DateTime, 0},
      {"string list", TQSReg::StringList(kKey, "E", {"a"}), TQSRegKind::StringList, -1},
      {"given root and interval", TQSReg::String(kKey, "E", "d", kMachine, 30), TQSRegKind::String,
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ftType, c.kind);
    EXPECT_EQ(c.value.lReadInterval, c.interval);
    EXPECT_EQ(c.value.sKey, kKey);
    EXPECT_EQ(c.value.sEntry, "E");
    // Checked for each case: these flags start out the same whichever factory built the value.
    EXPECT_FALSE(c.value.bCheckAlsoHKLM);
    EXPECT_EQ(c.value.dtLastRead, 0);
    EXPECT_TRUE(c.value.bWriteAtOnce);
    EXPECT_FALSE(c.value.bReadOnly);
    EXPECT_TRUE(c.value.bIsInRegistry);
  }
  // With no root given, the user's root is used.
  EXPECT_EQ(cases[0].value.hkRoot, kUser);
  EXPECT_EQ(cases[6].value.hkRoot, kMachine);
  // The cached value starts as the default.
  EXPECT_EQ(cases[0].value.sValue, "d");
  EXPECT_EQ(cases[1].value.iValue, 7);
  EXPECT_EQ(cases[2].value.dDefValue, 1.5);
  EXPECT_TRUE(cases[3].value.bValue);
  EXPECT_EQ(cases[4].value.dValue, 45000.5);
  EXPECT_EQ(cases[5].value.slValue, TextList{"a"});
}

// Index 0 uses the bare entry name and every later index adds "_" and the number, so index 12
// becomes "Recent_12".
TEST(QSRegConstruction, ListEntryNames) {
  const TQSReg list = TQSReg::StringList(kKey, "Recent", {});
  EXPECT_EQ(list.ListEntryName(0), "Recent");
  EXPECT_EQ(list.ListEntryName(1), "Recent_1");
  EXPECT_EQ(list.ListEntryName(12), "Recent_12");
}

// ------------------------------------------------------------ kinds

TEST_F(QSRegTest, AccessorOfAnotherKindThrowsWithoutTouchingTheStore) {
  struct Case {
    const char* name;
    TQSReg value;
    std::function<void(TQSReg&)> access;
    const char* message;
  };
  const auto text = TQSReg::String(kKey, "HelpForProduct", "ar");
  const auto number = TQSReg::Integer(kKey, "Timeout", 0);
  const auto flag = TQSReg::Boolean(kKey, "Switch", true);
  const auto list = TQSReg::StringList(kKey, "Recent", {});
  const auto real = TQSReg::Float(kKey, "Ratio", 0.5);
  const Case cases[] = {
      {"get string", number, [](TQSReg& v) { v.GetAsString(); }, "Reg-Value Timeout is no String."},
      {"set string", number, [](TQSReg& v) { v.SetAsString("1"); },
       "Reg-Value Timeout is no String."},
      {"get integer", text, [](TQSReg& v) { v.GetAsInteger(); },
       "Reg-Value HelpForProduct is no Integer."},
      {"set integer", flag, [](TQSReg& v) { v.SetAsInteger(1); },
       "Reg-Value Switch is no Integer."},
      {"get float", number, [](TQSReg& v) { v.GetAsFloat(); }, "Reg-Value Timeout is no Float."},
      {"set float", flag, [](TQSReg& v) { v.SetAsFloat(1); }, "Reg-Value Switch is no Float."},
      {"get boolean", number, [](TQSReg& v) { v.GetAsBoolean(); },
       "Reg-Value Timeout is no Boolean."},
      {"set boolean", real, [](TQSReg& v) { v.SetAsBoolean(true); },
       "Reg-Value Ratio is no Boolean."},
      {"get date-time", text, [](TQSReg& v) { v.GetAsDateTime(); },
       "Reg-Value HelpForProduct is no DateTime."},
      {"set date-time", number, [](TQSReg& v) { v.SetAsDateTime(1); },
       "Reg-Value Timeout is no DateTime."},
      {"get string list", text, [](TQSReg& v) { v.GetAsStringlist(); },
       "Reg-Value HelpForProduct is no Stringlist."},
      {"set string list", real, [](TQSReg& v) { v.SetAsStringlist({"x"}); },
       "Reg-Value Ratio is no Stringlist."},
      {"string of a list", list, [](TQSReg& v) { v.GetAsString(); },
       "Reg-Value Recent is no String."},
  };
  for (const Case& c : cases) {
    // A copy is made because the cases are const while the accessors need a mutable object.
    TQSReg value = c.value;
    // This message stands when no exception is raised, so a missing throw fails as a text
    // mismatch.
    std::string message = "(nothing thrown)";
    try {
      c.access(value);
    } catch (const TQSRegKindError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.name;
    // dtLastRead stays 0, which shows the kind check throws before the store is read.
    EXPECT_EQ(value.dtLastRead, 0) << c.name;
  }
  // No case in the table created a store file.
  EXPECT_TRUE(StoreUntouched());
}

TEST_F(QSRegTest, FloatAndDateTimeAccessorsServeBothKinds) {
  // Float and DateTime settings hold the same double, so each accessor pair is allowed on both
  // kinds.
  const TDateTime moment = 45418.4375;  // 2024-05-06 10:30
  TQSReg date = TQSReg::DateTime(kKey, "NextLogCheck", 0);
  date.SetAsDateTime(moment);
  EXPECT_EQ(date.GetAsFloat(), moment);
  date.SetAsFloat(moment + 1);
  EXPECT_EQ(date.GetAsDateTime(), moment + 1);

  TQSReg real = TQSReg::Float(kKey, "Ratio", 0);
  real.SetAsFloat(2.75);
  EXPECT_EQ(real.GetAsDateTime(), 2.75);
  real.SetAsDateTime(moment);
  EXPECT_EQ(real.GetAsFloat(), moment);

  // Both store the same 8 bytes, so each reads what the other wrote.
  TQSReg sameName = TQSReg::DateTime(kKey, "Ratio", 0);
  EXPECT_EQ(sameName.GetAsDateTime(), moment);
  EXPECT_EQ(Stored(kUser, "Ratio"), "bin:45418.4375");
  // Another connection changes the stored bytes; both objects use the default interval 0, so each
  // reads the store again on its next get.
  PutDouble(kUser, "Ratio", 12.5);
  EXPECT_EQ(real.GetAsFloat(), 12.5);
  EXPECT_EQ(sameName.GetAsDateTime(), 12.5);
}

// ------------------------------------------------------------ stored form

struct RepresentationCase {
  const char* name;
  std::function<TQSReg()> make;                             // a value with its default
  std::function<void(TQSReg&)> set;                         // a new value through the setter
  std::vector<std::pair<const char*, const char*>> stored;  // then in the store
  std::function<void(TQSReg&)> expectRead;                  // what a fresh object reads
};

// Each setter writes at once by default, so the store can be checked right after the set.
TEST_F(QSRegTest, EachKindIsStoredInItsOwnFormAndReadBack) {
  const RepresentationCase cases[] = {
      {"string",
       [] { return TQSReg::String(kKey, "V", "def"); },
       [](TQSReg& v) { v.SetAsString("Grüße; a=b"); },
       {{"V", "str:Grüße; a=b"}},
       [](TQSReg& v) { EXPECT_EQ(v.GetAsString(), "Grüße; a=b"); }},
      {"empty string",
       [] { return TQSReg::String(kKey, "V", "def"); },
       [](TQSReg& v) { v.SetAsString(""); },
       {{"V", "str:"}},
       [](TQSReg& v) { EXPECT_EQ(v.GetAsString(), ""); }},
      {"integer",
       [] { return TQSReg::Integer(kKey, "V", 1); },
       [](TQSReg& v) { v.SetAsInteger(-2147483647 - 1); },
       {{"V", "int:-2147483648"}},
       [](TQSReg& v) { EXPECT_EQ(v.GetAsInteger(), -2147483647 - 1); }},
      {"boolean on",
       [] { return TQSReg::Boolean(kKey, "V", false); },
       [](TQSReg& v) { v.SetAsBoolean(true); },
       {{"V", "int:1"}},
       [](TQSReg& v) { EXPECT_TRUE(v.GetAsBoolean()); }},
      {"boolean off",
       [] { return TQSReg::Boolean(kKey, "V", true); },
       [](TQSReg& v) { v.SetAsBoolean(false); },
       {{"V", "int:0"}},
       [](TQSReg& v) { EXPECT_FALSE(v.GetAsBoolean()); }},
      {"float",
       [] { return TQSReg::Float(kKey, "V", 0); },
       [](TQSReg& v) { v.SetAsFloat(-0.1); },
       {{"V", "bin:-0.10000000000000001"}},
       [](TQSReg& v) { EXPECT_EQ(v.GetAsFloat(), -0.1); }},
      {"date-time",
       [] { return TQSReg::DateTime(kKey, "V", 0); },
       [](TQSReg& v) { v.SetAsDateTime(45418.5); },
       {{"V", "bin:45418.5"}},
       [](TQSReg& v) { EXPECT_EQ(v.GetAsDateTime(), 45418.5); }},
      {"string list",
       [] { return TQSReg::StringList(kKey, "V", {"d"}); },
       [](TQSReg& v) {
         // The empty middle entry is stored as an empty string under V_1, so it is not a gap; a
         // gap is a missing name.
         v.SetAsStringlist({"a", "", "c"});
       },
       {{"V", "str:a"}, {"V_1", "str:"}, {"V_2", "str:c"}},
       [](TQSReg& v) {
         EXPECT_EQ(v.GetAsStringlist(), (TextList{"a", "", "c"}));
       }},
  };
  for (const RepresentationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox per case, so names left over from an earlier case do not show up in
    // StoredNames.
    RegistrySandbox fresh;
    TQSReg value = c.make();
    c.set(value);
    std::vector<std::string> names;
    for (const auto& [name, stored] : c.stored) {
      names.push_back(name);
      EXPECT_EQ(Stored(kUser, name), stored) << name;
    }
    // Compared in order and in full: the write adds no names beyond those listed.
    EXPECT_EQ(StoredNames(kUser), names);
    // A new object with the same default reads the store, so a matching value cannot come from the
    // writer's cache.
    TQSReg reader = c.make();
    c.expectRead(reader);
    // A read that succeeds records the moment in dtLastRead.
    EXPECT_NE(reader.dtLastRead, 0);
  }
}

TEST_F(QSRegTest, AnyNonZeroNumberReadsAsOn) {
  // Booleans are kept as integers; the default is always the opposite of the expected value, so
  // the default cannot pass by chance.
  const std::pair<int32_t, bool> cases[] = {{0, false}, {1, true}, {-1, true}, {7, true}};
  for (const auto& [stored, expected] : cases) {
    // The same name is written again in each round, so each case overwrites the one before.
    PutInteger(kUser, "Switch", stored);
    TQSReg flag = TQSReg::Boolean(kKey, "Switch", !expected);
    EXPECT_EQ(flag.GetAsBoolean(), expected) << stored;
  }
}

TEST_F(QSRegTest, ValueAsText) {
  struct Case {
    TQSReg value;
    const char* expected;
  };
  Case cases[] = {
      {TQSReg::String(kKey, "S", "text"), "text"},
      {TQSReg::Integer(kKey, "I", -12), "-12"},
      {TQSReg::Boolean(kKey, "B", true), "true"},
      {TQSReg::DateTime(kKey, "D", 45418.4375), "2024-05-06 10:30:00"},
  };
  // ValueAsText formats by kind: booleans become "true" or "false" and date-times a date and time
  // string.
  for (Case& c : cases)
    EXPECT_EQ(c.value.ValueAsText(), c.expected) << c.expected;
}

// ------------------------------------------------------------ reading

TEST_F(QSRegTest, MissingValueReadsAsDefaultAndStartupStoresIt) {
  struct Case {
    const char* name;
    std::function<TQSReg()> make;
    const char* stored;
  };
  const Case cases[] = {
      {"string", [] { return TQSReg::String(kKey, "V", "ar"); }, "str:ar"},
      {"integer", [] { return TQSReg::Integer(kKey, "V", 20000); }, "int:20000"},
      {"boolean", [] { return TQSReg::Boolean(kKey, "V", true); }, "int:1"},
      {"float", [] { return TQSReg::Float(kKey, "V", 0.25); }, "bin:0.25"},
      {"date-time", [] { return TQSReg::DateTime(kKey, "V", 45000); }, "bin:45000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    TQSReg value = c.make();
    // Read reports false for a missing value and stores nothing.
    EXPECT_FALSE(value.Read());
    EXPECT_EQ(Stored(kUser, "V"), "-");
    // Mode 0 reads and then writes, so the default that the failed read left in the cache is
    // written.
    EXPECT_TRUE(value.IniAction(0));
    EXPECT_EQ(Stored(kUser, "V"), c.stored);
    // Reading it back finds it now.
    EXPECT_TRUE(value.Read());
  }
  // A list's default is stored entry by entry.
  TQSReg list = TQSReg::StringList(kKey, "L", {"x", "y"});
  // No list entries are stored yet, so the get returns the default list.
  EXPECT_EQ(list.GetAsStringlist(), (TextList{"x", "y"}));
  list.IniAction(0);
  EXPECT_EQ(Stored(kUser, "L"), "str:x");
  EXPECT_EQ(Stored(kUser, "L_1"), "str:y");
}

TEST_F(QSRegTest, ReadMarksTheMomentOnlyWhenTheKeyWasThere) {
  TestClock clock;
  // Interval -1 means read once, so only a successful read ends the tries.
  TQSReg value = TQSReg::Integer(kKey, "Timeout", 5, kUser, -1);
  // No key at all: nothing was read, the next access tries again.
  EXPECT_FALSE(value.Read());
  // Without the key there was nothing to read, so dtLastRead stays 0 and the next access tries
  // again.
  EXPECT_EQ(value.dtLastRead, 0);
  // Key there, value missing: that counts as read, the default stands.
  MakeKey(kUser);
  EXPECT_FALSE(value.Read());
  // TestClock fixes the time, so the recorded moment equals NowDateTime exactly.
  EXPECT_EQ(value.dtLastRead, NowDateTime());
  EXPECT_EQ(value.iValue, 5);
}

TEST_F(QSRegTest, KeptInMemoryWhileNothingCanBeRead) {
  TQSReg value = TQSReg::String(kKey, "City", "Chicago");
  // With bWriteAtOnce false the setter only changes the cache, so the gets below can only find
  // "Boston" there.
  value.bWriteAtOnce = false;
  value.SetAsString("Boston");
  EXPECT_EQ(value.GetAsString(), "Boston");  // no store file at all
  MakeKey(kUser);
  EXPECT_EQ(value.GetAsString(), "Boston");  // key but no value
  PutString(kUser, "City", "Denver");
  // The default interval 0 reads on every get, so the value another connection wrote replaces the
  // cached one.
  EXPECT_EQ(value.GetAsString(), "Denver");
}

TEST_F(QSRegTest, ValueOfTheWrongStoredKindReadsAsDefaultEveryTime) {
  // Each interval behaves the same here, even -1, because a failed read leaves dtLastRead at 0.
  for (int interval : {0, -1, 60}) {
    SCOPED_TRACE(interval);
    RegistrySandbox fresh;
    PutString(kUser, "Timeout", "12");
    TQSReg value = TQSReg::Integer(kKey, "Timeout", 5, kUser, interval);
    value.bWriteAtOnce = false;
    // The setter only changes the cache, yet the get returns the default 5: a read that finds the
    // wrong stored kind puts the default in the cache, unlike a missing value, which keeps what is
    // cached.
    value.SetAsInteger(42);
    EXPECT_EQ(value.GetAsInteger(), 5);
    EXPECT_EQ(value.dtLastRead, 0);  // a failed read is no read
    // The field is set straight away to show the next failed read resets it again.
    value.iValue = 43;
    EXPECT_EQ(value.GetAsInteger(), 5);  // so it is tried again
    EXPECT_EQ(value.dtLastRead, 0);
    EXPECT_EQ(Stored(kUser, "Timeout"), "str:12");  // reading changes nothing
    // Once the store holds a number, the next access reads it.
    PutInteger(kUser, "Timeout", 9);
    EXPECT_EQ(value.GetAsInteger(), 9);
    EXPECT_NE(value.dtLastRead, 0);
  }
}

TEST_F(QSRegTest, WrongStoredKindCases) {
  struct Case {
    const char* name;
    std::function<void()> store;
    std::function<TQSReg()> make;
    std::function<void(TQSReg&)> expectDefault;
  };
  const Case cases[] = {
      {"boolean stored as string", [] { PutString(kUser, "V", "1"); },
       [] { return TQSReg::Boolean(kKey, "V", false); },
       [](TQSReg& v) { EXPECT_FALSE(v.GetAsBoolean()); }},
      {"string stored as number", [] { PutInteger(kUser, "V", 1); },
       [] { return TQSReg::String(kKey, "V", "def"); },
       [](TQSReg& v) { EXPECT_EQ(v.GetAsString(), "def"); }},
      {"float stored as number", [] { PutInteger(kUser, "V", 1); },
       [] { return TQSReg::Float(kKey, "V", 0.5); },
       [](TQSReg& v) { EXPECT_EQ(v.GetAsFloat(), 0.5); }},
      {"float of 4 bytes",
       [] { Put(kUser, [](TRegistry& r) {
              // Four bytes are not the 8 a double needs, so this value does not count as a float.
              r.WriteBinaryData("V", {1, 2, 3, 4});
            }); },
       [] { return TQSReg::Float(kKey, "V", 0.5); },
       [](TQSReg& v) { EXPECT_EQ(v.GetAsFloat(), 0.5); }},
      {"list with a number inside",
       [] {
         PutString(kUser, "V", "a");
         // One entry of the wrong kind makes the whole list read as its default.
         PutInteger(kUser, "V_1", 1);
       },
       [] { return TQSReg::StringList(kKey, "V", {"d"}); },
       [](TQSReg& v) { EXPECT_EQ(v.GetAsStringlist(), TextList{"d"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    c.store();
    TQSReg value = c.make();
    value.bWriteAtOnce = false;
    c.expectDefault(value);
    EXPECT_EQ(value.dtLastRead, 0);
    // Startup writes the default over it in the right kind.
    value.IniAction(0);
    TQSReg again = c.make();
    c.expectDefault(again);
    // The second object reads without error, so dtLastRead is set this time.
    EXPECT_NE(again.dtLastRead, 0);
  }
}

TEST_F(QSRegTest, StringListReadsUpToTheFirstGapAndReplacesTheCachedList) {
  PutString(kUser, "Recent", "a");
  PutString(kUser, "Recent_1", "b");
  // Reading stops at the first missing name, Recent_2, so the entry after it is ignored.
  PutString(kUser, "Recent_3", "d");  // after the gap: not part of the list
  TQSReg list = TQSReg::StringList(kKey, "Recent", {"x", "y", "z", "w"});
  // The four cached entries are replaced by the two read, not merged with them.
  EXPECT_EQ(list.GetAsStringlist(), (TextList{"a", "b"}));
  // Read once by default: later changes show only on an explicit read.
  PutString(kUser, "Recent_2", "c");
  // A list reads once by default (interval -1), so the new Recent_2 is not seen yet.
  EXPECT_EQ(list.GetAsStringlist(), (TextList{"a", "b"}));
  // ReadNow reads whatever the interval, and with the gap filled it reaches Recent_3.
  EXPECT_TRUE(list.ReadNow());
  EXPECT_EQ(list.GetAsStringlist(), (TextList{"a", "b", "c", "d"}));
}

TEST_F(QSRegTest, ChangeByAnotherConnectionIsSeenAtTheNextGet) {
  TQSReg city = TQSReg::String(kKey, "City", "Chicago");
  EXPECT_EQ(city.GetAsString(), "Chicago");
  PutString(kUser, "City", "Boston");
  EXPECT_EQ(city.GetAsString(), "Boston");
  // Also when another setting object writes it.
  TQSReg other = TQSReg::String(kKey, "CITY", "x");
  other.SetAsString("Denver");
  EXPECT_EQ(city.GetAsString(), "Denver");
}

struct IntervalStep {
  int advanceMs;  // the clock moves on, then the store changes, then a get
  bool reads;     // whether the get shows the change
};
struct IntervalCase {
  const char* name;
  int interval;
  std::vector<IntervalStep> steps;
};

// The interval is in seconds and compared with the distance between now and the last read: in the
// 60 s case 59.999 s later does not read and 60 s later does, and a clock moved back by an hour is
// 3600 s away, so it reads.
TEST_F(QSRegTest, ReadIntervalDecidesWhenTheStoreIsAskedAgain) {
  const IntervalCase cases[] = {
      {"0: every get", 0, {{0, true}, {0, true}, {1, true}, {0, true}}},
      {"-1: once", -1, {{0, true}, {0, false}, {1000, false}, {86400000, false}}},
      {"1 s", 1, {{0, true}, {999, false}, {1, true}, {500, false}, {1500, true}}},
      {"60 s: whole seconds since the last read",
       60,
       {{0, true}, {59999, false}, {1, true}, {0, false}, {59000, false}, {1000, true}}},
      // A clock set back (as local time is when summer time ends): the
      // distance counts, so the value is not left unread for that long.
      {"60 s, clock set back", 60, {{0, true}, {-30000, false}, {-29999, false}, {-1, true}}},
      {"60 s, clock set back an hour",
       60,
       {{0, true}, {-3600000, true}, {59999, false}, {1, true}}},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    TestClock clock;
    // The default -1 differs from every step number, so a value of -1 means no read has happened
    // yet.
    TQSReg value = TQSReg::Integer(kKey, "Count", -1, kUser, c.interval);
    int expected = -1;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      clock.Advance(std::chrono::milliseconds(c.steps[i].advanceMs));
      // Each step stores its own index, so the value returned shows which step was last read.
      PutInteger(kUser, "Count", static_cast<int32_t>(i));
      if (c.steps[i].reads)
        expected = static_cast<int>(i);
      EXPECT_EQ(value.GetAsInteger(), expected) << "step " << i;
    }
  }
}

TEST_F(QSRegTest, CheckAlsoMachineRootWhenTheUsersHasNothing) {
  struct Case {
    const char* name;
    RegistryRoot root;
    bool checkMachine;
    std::function<void()> store;
    const char* expected;
    bool exists;
  };
  // A user value of the wrong kind also sends the read on to the machine root, just as a missing
  // value or key does.
  const Case cases[] = {
      {"user value wins", kUser, true,
       [] {
         PutString(kUser, "V", "user");
         PutString(kMachine, "V", "machine");
       },
       "user", true},
      {"user value missing", kUser, true,
       [] {
         MakeKey(kUser);
         PutString(kMachine, "V", "machine");
       },
       "machine", true},
      {"user key missing", kUser, true, [] { PutString(kMachine, "V", "machine"); }, "machine",
       true},
      {"user value of the wrong kind", kUser, true,
       [] {
         PutInteger(kUser, "V", 1);
         PutString(kMachine, "V", "machine");
       },
       "machine", true},
      {"not asked for", kUser, false, [] { PutString(kMachine, "V", "machine"); }, "def", false},
      {"machine value: no look at the user's", kMachine, true,
       [] { PutString(kUser, "V", "user"); }, "def", false},
      {"nowhere", kUser, true, [] {}, "def", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    c.store();
    TQSReg value = TQSReg::String(kKey, "V", "def", c.root);
    value.bCheckAlsoHKLM = c.checkMachine;
    EXPECT_EQ(value.GetAsString(), c.expected);
    // Exists is true only when some root that was searched holds the value.
    EXPECT_EQ(value.Exists(), c.exists);
  }
}

// ------------------------------------------------------------ writing

struct ListWriteCase {
  const char* name;
  std::vector<int> storedBefore;  // indexes of the names present before
  TextList written;
  std::vector<std::string> namesAfter;
};

TEST_F(QSRegTest, StringListWriteRemovesStaleEntriesUpToTheFirstGap) {
  // Deletion walks on from the new end and stops at the first missing name: with L, L_1 and L_3
  // stored, an empty write deletes L and L_1, stops at the missing L_2 and leaves L_3.
  const ListWriteCase cases[] = {
      {"3 over 5", {0, 1, 2, 3, 4}, {"a", "b", "c"}, {"L", "L_1", "L_2"}},
      {"5 over 3", {0, 1, 2}, {"a", "b", "c", "d", "e"}, {"L", "L_1", "L_2", "L_3", "L_4"}},
      {"empty over 3", {0, 1, 2}, {}, {}},
      {"empty over nothing", {}, {}, {}},
      {"gap stops deletion", {0, 1, 3}, {}, {"L_3"}},
      {"gap after the new end", {0, 1, 2, 4}, {"a"}, {"L", "L_4"}},
      {"stale names beyond a gap right after the new end", {0, 2, 3}, {"a"}, {"L", "L_2", "L_3"}},
  };
  for (const ListWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    TQSReg list = TQSReg::StringList(kKey, "L", {});
    MakeKey(kUser);
    for (int index : c.storedBefore)
      PutString(kUser, list.ListEntryName(index), "old");
    // An unrelated value in the same key must survive every list write.
    PutString(kUser, "Other", "stays");
    list.SetAsStringlist(c.written);
    std::vector<std::string> expectedNames = c.namesAfter;
    expectedNames.push_back("Other");
    std::vector<std::string> names = StoredNames(kUser);
    // Both sides are sorted, since only the set of names is checked here.
    std::sort(expectedNames.begin(), expectedNames.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expectedNames);
    for (size_t i = 0; i < c.written.size(); ++i)
      EXPECT_EQ(Stored(kUser, list.ListEntryName(static_cast<int>(i))), "str:" + c.written[i]);
  }
}

TEST_F(QSRegTest, MachineValueOnAReadOnlyRootKeepsTheNewValueInMemory) {
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"no machine store", [] {}},
      {"key there, value missing", [] { PutString(kMachine, "Other", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    c.before();
    // Only the machine root is made read-only; the user's root stays writable.
    fresh.MakeMachineRootReadOnly();
    TQSReg debug = TQSReg::Integer(kKey, "DebugMode", 0, kMachine);
    debug.SetAsInteger(3);
    // WriteNow fails, and nothing is written to the user's root instead; falling back is left to
    // WriteWithFallback.
    EXPECT_FALSE(debug.WriteNow());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(debug.GetAsInteger(), 3);
    EXPECT_EQ(Stored(kMachine, "DebugMode"), "-");
    EXPECT_EQ(Stored(kUser, "DebugMode"), "-");
    EXPECT_FALSE(debug.IsPathWritable());
    // The failed writability probe leaves the cached value as it was.
    EXPECT_EQ(debug.GetAsInteger(), 3);
  }
}

TEST_F(QSRegTest, ReadOnlyValueNeverWrites) {
  PutString(kUser, "V", "stored");
  TQSReg value = TQSReg::String(kKey, "V", "def");
  value.bReadOnly = true;
  // The setter still changes the cache, but the value refuses to write or delete.
  value.SetAsString("memory");
  EXPECT_FALSE(value.WriteNow());
  EXPECT_FALSE(value.Delete());
  EXPECT_FALSE(value.IsPathWritable());
  EXPECT_EQ(Stored(kUser, "V"), "str:stored");
  // It still reads.
  EXPECT_EQ(value.GetAsString(), "stored");
}

TEST_F(QSRegTest, ValueOutsideTheStoreNeverTouchesIt) {
  TQSReg value = TQSReg::String(kKey, "V", "def");
  value.bIsInRegistry = false;
  value.SetAsString("memory");
  EXPECT_EQ(value.GetAsString(), "memory");
  EXPECT_FALSE(value.ReadNow());
  EXPECT_FALSE(value.WriteNow());
  EXPECT_FALSE(value.Exists());
  EXPECT_FALSE(value.Delete());
  EXPECT_FALSE(value.IsPathWritable());
  // Every mode, even the unknown 9, returns true and does nothing when the value is outside the
  // store.
  for (int mode : {0, 1, 2, 3, 9})
    EXPECT_TRUE(value.IniAction(mode)) << mode;
  EXPECT_EQ(value.GetAsString(), "memory");  // mode 3 did not reset it either
  EXPECT_EQ(value.dtLastRead, 0);
  EXPECT_TRUE(StoreUntouched());

  // Even a store holding the value is not asked.
  PutString(kUser, "V", "stored");
  // The store is never asked, so the cached value stands even though a stored one now exists.
  EXPECT_EQ(value.GetAsString(), "memory");
  EXPECT_FALSE(value.Exists());
}

TEST_F(QSRegTest, GivenStoreObjectIsUsedAndKeptAtTheKey) {
  TRegistry reg(true);
  TQSReg first = TQSReg::String(kKey, "First", "1");
  TQSReg second = TQSReg::Integer(kKey, "Second", 2);
  // The caller's connection is used for both values and stays open at the key, as IsCurrentKey
  // then shows.
  EXPECT_TRUE(first.IniAction(0, &reg));
  EXPECT_TRUE(second.IniAction(0, &reg));
  EXPECT_TRUE(reg.IsCurrentKey(kKey));
  EXPECT_EQ(Stored(kUser, "First"), "str:1");
  EXPECT_EQ(Stored(kUser, "Second"), "int:2");
  EXPECT_TRUE(first.Exists(&reg));
  EXPECT_TRUE(first.Delete(&reg));
  EXPECT_FALSE(first.Exists(&reg));

  // A store object opened for reading cannot be written through.
  TRegistry reader(false);
  // The cache is set straight away so a failed write would show as an unchanged store.
  second.iValue = 5;
  EXPECT_FALSE(second.Write(&reader));
  EXPECT_EQ(Stored(kUser, "Second"), "int:2");
  // The reading connection can still read, and the read puts the stored 2 back in place of the
  // cached 5.
  EXPECT_TRUE(second.Read(&reader));
  EXPECT_EQ(second.iValue, 2);

  // Positioned under the other root, it moves to the value's root.
  TQSReg machine = TQSReg::String(kKey, "Description", "d", kMachine);
  // The connection sits under the user's root here; writing a machine value moves it to the
  // machine root.
  EXPECT_TRUE(machine.Write(&reg));
  EXPECT_EQ(reg.RootKey(), kMachine);
  EXPECT_EQ(Stored(kMachine, "Description"), "str:d");
  EXPECT_EQ(Stored(kUser, "Description"), "-");
}

struct FallbackCase {
  const char* name;
  RegistryRoot root;
  bool machineReadOnly;
  bool valueReadOnly;
  bool tryMachineBefore;
  bool expectedResult;
  const char* machineAfter;
  const char* userAfter;
  bool tryMachineAfter;
};

// tryMachine is passed in and out: once the machine root refuses, it turns false so later calls go
// straight to the user's root, and a read-only value fails without changing it.
TEST_F(QSRegTest, WriteWithFallback) {
  const FallbackCase cases[] = {
      {"machine writable", kMachine, false, false, true, true, "int:7", "-", true},
      {"machine refuses: user instead", kMachine, true, false, true, true, "-", "int:7", false},
      {"machine no longer tried", kMachine, false, false, false, true, "-", "int:7", false},
      {"user value", kUser, true, false, true, true, "-", "int:7", true},
      {"nothing writable", kMachine, true, true, true, false, "-", "-", true},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    if (c.machineReadOnly)
      fresh.MakeMachineRootReadOnly();
    TQSReg value = TQSReg::Integer(kKey, "Timeout", 0, c.root);
    value.bWriteAtOnce = false;
    value.bReadOnly = c.valueReadOnly;
    value.SetAsInteger(7);
    // A copy is made because WriteWithFallback may change the flag.
    bool tryMachine = c.tryMachineBefore;
    EXPECT_EQ(value.WriteWithFallback(nullptr, tryMachine), c.expectedResult);
    EXPECT_EQ(tryMachine, c.tryMachineAfter);
    // The fallback write never changes the value's own root.
    EXPECT_EQ(value.hkRoot, c.root);
    EXPECT_EQ(Stored(kMachine, "Timeout"), c.machineAfter);
    EXPECT_EQ(Stored(kUser, "Timeout"), c.userAfter);
  }
}

TEST_F(QSRegTest, DeleteRemovesOnlyAnExistingValue) {
  TQSReg value = TQSReg::String(kKey, "V", "def");
  // No key exists, so Delete fails and creates no store file.
  EXPECT_FALSE(value.Delete());  // no store yet
  EXPECT_TRUE(StoreUntouched());
  MakeKey(kUser);
  EXPECT_FALSE(value.Delete());  // key without the value
  // Stored under "v" in lowercase, which Delete still finds for the name "V".
  PutString(kUser, "v", "stored");
  PutString(kUser, "Other", "stays");
  EXPECT_TRUE(value.Delete());
  EXPECT_EQ(StoredNames(kUser), std::vector<std::string>{"Other"});
  EXPECT_FALSE(value.Exists());
}

TEST_F(QSRegTest, IsPathWritableLeavesNoValueBehind) {
  // IsPathWritable writes to probe and then removes that value again; the key it created may stay.
  TQSReg value = TQSReg::String("\\Software\\Tolvane\\Brevora\\New", "V", "def");
  EXPECT_TRUE(value.IsPathWritable());
  EXPECT_EQ(Stored(kUser, "V", value.sKey), "-");
  TRegistry reg(false);
  EXPECT_TRUE(reg.KeyExists(value.sKey));  // the key may stay, the value not
  EXPECT_TRUE(reg.OpenKey(value.sKey, false));
  EXPECT_TRUE(reg.GetValueNames().empty());

  // An existing value stays as it is.
  PutString(kUser, "Kept", "stored");
  TQSReg kept = TQSReg::String(kKey, "Kept", "def");
  // The probe on a name that already has a value leaves that value unchanged.
  EXPECT_TRUE(kept.IsPathWritable());
  EXPECT_EQ(Stored(kUser, "Kept"), "str:stored");

  // A machine root that refuses writes.
  sandbox.MakeMachineRootReadOnly();
  TQSReg machine = TQSReg::String(kKey, "Description", "d", kMachine);
  EXPECT_FALSE(machine.IsPathWritable());
  EXPECT_EQ(Stored(kMachine, "Description"), "-");
}

// ------------------------------------------------------------ startup modes

struct ModeCase {
  const char* name;
  int mode;
  bool writeAtOnce;
  const char* storedBefore;  // nullptr: missing
  const char* cachedBefore;
  const char* storedAfter;  // "-": missing
  const char* cachedAfter;
};

// Mode 0 reads then writes, 1 only reads, 2 writes only if writing was deferred, 3 writes the
// default and puts it in the cache, and any other mode does nothing; every mode returns true.
TEST_F(QSRegTest, IniActionModes) {
  const ModeCase cases[] = {
      {"0 reads then writes", 0, true, "stored", "memory", "str:stored", "stored"},
      {"0 creates a missing value", 0, true, nullptr, "def", "str:def", "def"},
      {"0 missing value keeps the cached one", 0, true, nullptr, "memory", "str:memory", "memory"},
      {"1 only reads", 1, true, "stored", "memory", "str:stored", "stored"},
      {"1 creates nothing", 1, true, nullptr, "memory", "-", "memory"},
      {"2 with write at once does nothing", 2, true, "stored", "memory", "str:stored", "memory"},
      {"2 writes what was deferred", 2, false, "stored", "memory", "str:memory", "memory"},
      {"2 deferred, missing before", 2, false, nullptr, "memory", "str:memory", "memory"},
      {"3 resets to the default", 3, true, "stored", "memory", "str:def", "def"},
      {"3 resets also when writing is deferred", 3, false, "stored", "memory", "str:def", "def"},
      {"unknown mode does nothing", 4, false, "stored", "memory", "str:stored", "memory"},
      {"negative mode does nothing", -1, true, nullptr, "memory", "-", "memory"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    // The key exists in every case, so a missing value counts as read and the cached value is
    // kept, not reset.
    MakeKey(kUser);
    if (c.storedBefore)
      PutString(kUser, "V", c.storedBefore);
    // Interval -1 keeps reads to the ones IniAction makes.
    TQSReg value = TQSReg::String(kKey, "V", "def", kUser, -1);
    value.bWriteAtOnce = c.writeAtOnce;
    // The cache is set straight away, bypassing the setter, so nothing has been written before
    // IniAction runs.
    value.sValue = c.cachedBefore;
    EXPECT_TRUE(value.IniAction(c.mode));
    EXPECT_EQ(Stored(kUser, "V"), c.storedAfter);
    EXPECT_EQ(value.sValue, c.cachedAfter);
  }
}

// Mode 3 writes each kind's default in that kind's own stored form.
TEST_F(QSRegTest, IniActionResetUsesTheKindsDefault) {
  struct Case {
    const char* name;
    TQSReg value;
    std::function<void(TQSReg&)> change;
    const char* stored;
  };
  Case cases[] = {
      {"integer", TQSReg::Integer(kKey, "V", 3), [](TQSReg& v) { v.SetAsInteger(9); }, "int:3"},
      {"boolean", TQSReg::Boolean(kKey, "V", true), [](TQSReg& v) { v.SetAsBoolean(false); },
       "int:1"},
      {"float", TQSReg::Float(kKey, "V", 0.5), [](TQSReg& v) { v.SetAsFloat(9); }, "bin:0.5"},
      {"date-time", TQSReg::DateTime(kKey, "V", 45000), [](TQSReg& v) { v.SetAsDateTime(1); },
       "bin:45000"},
      {"string list", TQSReg::StringList(kKey, "V", {"d"}),
       [](TQSReg& v) {
         v.SetAsStringlist({"a", "b"});
       },
       "str:d"},
  };
  // The cases are not const because the change and IniAction modify each value in place.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox fresh;
    c.change(c.value);
    EXPECT_TRUE(c.value.IniAction(3));
    EXPECT_EQ(Stored(kUser, "V"), c.stored);
    // Resetting a list to the one-entry default also deletes the V_1 left by the two-entry write.
    EXPECT_EQ(StoredNames(kUser), std::vector<std::string>{"V"});
  }
}

}  // namespace
}  // namespace brevora

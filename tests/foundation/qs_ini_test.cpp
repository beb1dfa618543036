/*
 * Tests TQSIni, a fixed set of typed settings values (TQSReg) kept in a registry-style store under
 * a machine root and a user root. Each fixture test starts from an empty store in
 * RegistrySandbox's folder. Stored and StoredNames read results back through their own TRegistry
 * connection. kExpected lists every value in AllValues order, with its place, kind, default, and
 * whether startup writes it. The tests cover several behaviours: reads fall back to defaults
 * without writing, IniAction's modes (0 startup, 2 shutdown, 3 defaults back) each act on the
 * store, a set writes at once, and a get rereads the store.
 */
#include "foundation/qs_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;

constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;

// A stored value as "str:...", "int:..." or "-" when missing.
std::string Stored(RegistryRoot root, std::string_view key, std::string_view name) {
  TRegistry reg(false);
  reg.SetRootKey(root);
  // Opening with false does not create the key, so a missing key reads as "-". Creating it would
  // break the emptiness checks.
  if (!reg.OpenKey(key, false) || !reg.ValueExists(name))
    return "-";
  switch (reg.GetDataType(name)) {
    case RegistryDataType::String:
      return "str:" + reg.ReadString(name);
    case RegistryDataType::Integer:
      return "int:" + std::to_string(reg.ReadInteger(name));
    // Binary data is reported only as "bin", and no expected entry uses it.
    case RegistryDataType::Binary:
      return "bin";
  }
  // This is reached only if the data type is outside the three handled kinds.
  return "?";
}

std::vector<std::string> StoredNames(RegistryRoot root, std::string_view key) {
  TRegistry reg(false);
  reg.SetRootKey(root);
  if (!reg.OpenKey(key, false))
    return {};
  std::vector<std::string> names = reg.GetValueNames();
  // The names are sorted so that comparisons do not depend on the store's enumeration order.
  std::sort(names.begin(), names.end());
  return names;
}

// Every value of TQSIni: where it lives and what it starts as (in the form
// Stored() gives it once written).
struct Expected {
  // The value name in the store, matched against sEntry.
  const char* entry;
  RegistryRoot root;
  std::string_view key;
  TQSRegKind kind;
  // The default in Stored()'s form. Booleans are stored as integers, so true is "int:1" and false
  // is "int:0".
  const char* stored;
  bool startup;  // touched by IniAction
};

// This order must match AllValues, because the tests compare by index. There are 33 entries. The
// 24 under kTestSettingsKey and the two machine switches (DebugMode, Timeout) are the ones startup
// writes.
const Expected kExpected[] = {
    {"Description", kMachine, kServiceSettingsKey, TQSRegKind::String,
     "str:Processes Activation E-Mails for Arvendel and Solvane", false},
    {"DebugMode", kMachine, kMainSettingsKey, TQSRegKind::Integer, "int:0", true},
    {"Timeout", kMachine, kMainSettingsKey, TQSRegKind::Integer, "int:0", true},
    {"SelectFolderNewDialogStyle", kUser, kMainSettingsKey, TQSRegKind::Boolean, "int:1", false},
    {"HelpLanguage", kUser, kMainSettingsKey, TQSRegKind::Integer, "int:20000", false},
    {"HelpForProduct", kUser, kMainSettingsKey, TQSRegKind::String, "str:ar", false},
    {"ConfigCheckInSeconds", kUser, kMainSettingsKey, TQSRegKind::Integer, "int:60", false},
    {"TestCompanyID", kUser, kTestSettingsKey, TQSRegKind::String, "str:12345", true},
    {"TestCompanyName", kUser, kTestSettingsKey, TQSRegKind::String, "str:ABC Company", true},
    {"TestFirstName", kUser, kTestSettingsKey, TQSRegKind::String, "str:John", true},
    {"TestLastName", kUser, kTestSettingsKey, TQSRegKind::String, "str:Doe", true},
    {"TestSalutation", kUser, kTestSettingsKey, TQSRegKind::String, "str:Dear Mr.", true},
    {"TestAcademicTitle", kUser, kTestSettingsKey, TQSRegKind::String, "str:", true},
    {"TestJobTitle", kUser, kTestSettingsKey, TQSRegKind::String, "str:CEO", true},
    {"TestStreetAddress1", kUser, kTestSettingsKey, TQSRegKind::String, "str:876 Lowland Ave.",
     true},
    {"TestStreetAddress2", kUser, kTestSettingsKey, TQSRegKind::String, "str:", true},
    {"TestZIP", kUser, kTestSettingsKey, TQSRegKind::String, "str:60608", true},
    {"TestCity", kUser, kTestSettingsKey, TQSRegKind::String, "str:Chicago", true},
    {"TestState", kUser, kTestSettingsKey, TQSRegKind::String, "str:Illinois", true},
    {"TestCountry", kUser, kTestSettingsKey, TQSRegKind::String, "str:United States", true},
    {"TestPhone1", kUser, kTestSettingsKey, TQSRegKind::String, "str:1-234-567890", true},
    {"TestPhone2", kUser, kTestSettingsKey, TQSRegKind::String, "str:", true},
    {"TestWebAddress", kUser, kTestSettingsKey, TQSRegKind::String,
     "str:https://www.abc-company.example", true},
    {"TestNewsletter1", kUser, kTestSettingsKey, TQSRegKind::Boolean, "int:1", true},
    {"TestNewsletter2", kUser, kTestSettingsKey, TQSRegKind::Boolean, "int:0", true},
    {"TestNewsletter3", kUser, kTestSettingsKey, TQSRegKind::Boolean, "int:1", true},
    {"TestNewsletter4", kUser, kTestSettingsKey, TQSRegKind::Boolean, "int:0", true},
    {"TestCustomer1", kUser, kTestSettingsKey, TQSRegKind::String, "str:", true},
    {"TestCustomer2", kUser, kTestSettingsKey, TQSRegKind::String, "str:", true},
    {"TestReseller", kUser, kTestSettingsKey, TQSRegKind::String, "str:MyReseller", true},
    {"TestAppVersion", kUser, kTestSettingsKey, TQSRegKind::String, "str:1.0.0", true},
    {"MaxErrorsReadingMails", kUser, kMainSettingsKey, TQSRegKind::Integer, "int:3", false},
    {"TLSCAFile", kUser, kMainSettingsKey, TQSRegKind::String, "str:", false},
};

class QSIniTest : public ::testing::Test {
 protected:
  // A fresh sandbox is built before each test body and its TQSIni, so every test starts with
  // nothing stored.
  RegistrySandbox sandbox;
};

TEST(QSIniKeys, Constants) {
  EXPECT_EQ(kMainSettingsKey, "\\Software\\Tolvane\\Brevora");
  EXPECT_EQ(kTestSettingsKey, "\\Software\\Tolvane\\Brevora\\Test");
  EXPECT_EQ(kServiceSettingsKey, "\\SYSTEM\\CurrentControlSet\\Services\\BrevoraSrv");
}

TEST_F(QSIniTest, EveryValueWithItsPlaceKindDefaultAndPolicy) {
  TQSIni ini;
  const std::vector<TQSReg*> values = ini.AllValues();
  ASSERT_EQ(values.size(), std::size(kExpected));
  for (size_t i = 0; i < values.size(); ++i) {
    const Expected& e = kExpected[i];
    TQSReg& value = *values[i];
    SCOPED_TRACE(e.entry);
    EXPECT_EQ(value.sEntry, e.entry);
    EXPECT_EQ(value.hkRoot, e.root);
    EXPECT_EQ(value.sKey, e.key);
    EXPECT_EQ(value.ftType, e.kind);
    // Every value shares these flags. There is no read interval, so each get rereads the store,
    // and each set writes at once.
    EXPECT_EQ(value.lReadInterval, 0);
    EXPECT_TRUE(value.bWriteAtOnce);
    EXPECT_FALSE(value.bReadOnly);
    EXPECT_TRUE(value.bIsInRegistry);
    EXPECT_FALSE(value.bCheckAlsoHKLM);
  }
  // The named members are the ones listed.
  EXPECT_EQ(&ini.sServiceDescription, values.front());
  EXPECT_EQ(&ini.sTLSCAFile, values.back());
  EXPECT_EQ(ini.sTestCity.sEntry, "TestCity");
  EXPECT_EQ(ini.iMaxErrorsReadingMails.sEntry, "MaxErrorsReadingMails");
}

TEST_F(QSIniTest, FreshStoreReadsDefaultsWithoutStoringThem) {
  TQSIni ini;
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    TQSReg& value = *ini.AllValues()[i];
    // With nothing stored, ValueAsText gives the default. Booleans come out as "true" or "false"
    // and are mapped to the stored integer form for comparison.
    const std::string text = value.ValueAsText();
    SCOPED_TRACE(kExpected[i].entry);
    switch (value.ftType) {
      case TQSRegKind::String:
        EXPECT_EQ("str:" + text, kExpected[i].stored);
        break;
      case TQSRegKind::Integer:
        EXPECT_EQ("int:" + text, kExpected[i].stored);
        break;
      case TQSRegKind::Boolean:
        EXPECT_EQ(text == "true" ? "int:1" : "int:0", std::string(kExpected[i].stored));
        break;
      default:
        ADD_FAILURE() << "unexpected kind";
    }
  }
  // The sandbox folder is still empty after reading all 33 values, so a missing value is neither
  // created nor filled with its default.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.folder().path()));
}

TEST_F(QSIniTest, StartupStoresExactlyTheTestValuesAndTheMachineSwitches) {
  TQSIni ini;
  EXPECT_TRUE(ini.IniAction(0));

  std::vector<std::string> testNames;
  for (const Expected& e : kExpected) {
    if (e.startup && e.key == kTestSettingsKey)
      testNames.push_back(e.entry);
    // Each startup value holds its default; the others are not stored.
    EXPECT_EQ(Stored(e.root, e.key, e.entry), e.startup ? e.stored : "-") << e.entry;
  }
  // 24 is every Test* entry, all marked for startup.
  ASSERT_EQ(testNames.size(), 24u);
  std::sort(testNames.begin(), testNames.end());
  // The test key holds exactly those names and nothing else.
  EXPECT_EQ(StoredNames(kUser, kTestSettingsKey), testNames);
  EXPECT_EQ(StoredNames(kMachine, kMainSettingsKey),
            (std::vector<std::string>{"DebugMode", "Timeout"}));
  // The user's main key holds nothing yet, and the machine switches went to
  // the machine root only.
  EXPECT_TRUE(StoredNames(kUser, kMainSettingsKey).empty());
  // The service description shares the machine root but is not written at startup.
  EXPECT_TRUE(StoredNames(kMachine, kServiceSettingsKey).empty());

  // A second start changes nothing.
  TQSIni again;
  // A second startup finds the values already stored and leaves the same set of names.
  EXPECT_TRUE(again.IniAction(0));
  EXPECT_EQ(StoredNames(kUser, kTestSettingsKey), testNames);
}

TEST_F(QSIniTest, StartupWithAReadOnlyMachineRoot) {
  // With the machine root read-only, startup still returns true. Its writes to that root are
  // dropped, and no file is created for it.
  sandbox.MakeMachineRootReadOnly();
  TQSIni ini;
  EXPECT_TRUE(ini.IniAction(0));
  EXPECT_EQ(Stored(kMachine, kMainSettingsKey, "DebugMode"), "-");
  EXPECT_EQ(Stored(kMachine, kMainSettingsKey, "Timeout"), "-");
  EXPECT_FALSE(std::filesystem::exists(RegistryFileOf(kMachine)));
  // Not moved to the user's root either; the test values are stored as usual.
  EXPECT_TRUE(StoredNames(kUser, kMainSettingsKey).empty());
  EXPECT_EQ(StoredNames(kUser, kTestSettingsKey).size(), 24u);
  // The switches still work in memory for this run.
  ini.iDebugMode.SetAsInteger(2);
  EXPECT_EQ(ini.iDebugMode.GetAsInteger(), 2);
  EXPECT_EQ(ini.iTimeout.GetAsInteger(), 0);
}

TEST_F(QSIniTest, StartupReadsWhatIsStored) {
  {
    // These values are written before any TQSIni exists, so startup has to read them rather than
    // overwrite them with defaults.
    TRegistry reg(true);
    reg.SetRootKey(kMachine);
    ASSERT_TRUE(reg.OpenKey(kMainSettingsKey, true));
    reg.WriteInteger("DebugMode", 1);
    reg.WriteInteger("Timeout", 30);
    // The same connection switches roots, and the following OpenKey opens the key under the new
    // root.
    reg.SetRootKey(kUser);
    ASSERT_TRUE(reg.OpenKey(kTestSettingsKey, true));
    reg.WriteString("TestCity", "Boston");
    // A Boolean value reads the stored integer 1 as true.
    reg.WriteInteger("TestNewsletter2", 1);
  }
  TQSIni ini;
  EXPECT_TRUE(ini.IniAction(0));
  EXPECT_EQ(ini.iDebugMode.iValue, 1);
  EXPECT_EQ(ini.iTimeout.iValue, 30);
  EXPECT_EQ(ini.sTestCity.sValue, "Boston");
  EXPECT_TRUE(ini.bTestNewsletter2.bValue);
  EXPECT_EQ(Stored(kUser, kTestSettingsKey, "TestCity"), "str:Boston");
  // Startup kept the stored 30 instead of writing back the default 0.
  EXPECT_EQ(Stored(kMachine, kMainSettingsKey, "Timeout"), "int:30");

  // Mode 3 puts the defaults back.
  EXPECT_TRUE(ini.IniAction(3));
  EXPECT_EQ(Stored(kUser, kTestSettingsKey, "TestCity"), "str:Chicago");
  EXPECT_EQ(Stored(kUser, kTestSettingsKey, "TestNewsletter2"), "int:0");
  EXPECT_EQ(Stored(kMachine, kMainSettingsKey, "Timeout"), "int:0");
}

TEST_F(QSIniTest, UserSettingsAreStoredOnlyOnceSet) {
  TQSIni ini;
  // The return value is ignored here; only what ends up stored is checked.
  ini.IniAction(0);
  // Getting an unstored user value returns its default without writing it: ConfigCheckInSeconds is
  // read here but is absent from the list checked after the set below.
  EXPECT_EQ(ini.HelpLanguage.GetAsInteger(), 20000);
  EXPECT_EQ(ini.iConfigCheckInSeconds.GetAsInteger(), 60);
  ini.HelpLanguage.SetAsInteger(1031);
  // Only the value just set was written, and it was written at once.
  EXPECT_EQ(StoredNames(kUser, kMainSettingsKey), std::vector<std::string>{"HelpLanguage"});
  EXPECT_EQ(Stored(kUser, kMainSettingsKey, "HelpLanguage"), "int:1031");
  ini.sTLSCAFile.SetAsString("/etc/brevora/ca.pem");
  EXPECT_EQ(Stored(kUser, kMainSettingsKey, "TLSCAFile"), "str:/etc/brevora/ca.pem");
  // Shutdown (mode 2) writes nothing more: every value writes at once.
  EXPECT_TRUE(ini.IniAction(2));
  EXPECT_EQ(StoredNames(kUser, kMainSettingsKey),
            (std::vector<std::string>{"HelpLanguage", "TLSCAFile"}));

  // A new object, without calling IniAction, reads the stored values directly.
  // MaxErrorsReadingMails was never set, so it gives its default of 3.
  TQSIni other;
  EXPECT_EQ(other.HelpLanguage.GetAsInteger(), 1031);
  EXPECT_EQ(other.sTLSCAFile.GetAsString(), "/etc/brevora/ca.pem");
  EXPECT_EQ(other.iMaxErrorsReadingMails.GetAsInteger(), 3);
}

TEST_F(QSIniTest, ChangeThroughAnotherConnectionShowsAtTheNextGet) {
  TQSIni ini;
  ini.IniAction(0);
  EXPECT_EQ(ini.sTestCity.GetAsString(), "Chicago");
  {
    // No root is set on this connection. Its write still reaches the value that sTestCity reads,
    // so its default root is the user root.
    TRegistry reg(true);
    ASSERT_TRUE(reg.OpenKey(kTestSettingsKey, true));
    reg.WriteString("TestCity", "Springfield");
  }
  // The get rereads the store on each call, so the outside change shows with no reload.
  EXPECT_EQ(ini.sTestCity.GetAsString(), "Springfield");
  // And through another settings object.
  TQSIni other;
  // The other object's set writes at once, so ini's next get returns it.
  other.sTestCity.SetAsString("Peoria");
  EXPECT_EQ(ini.sTestCity.GetAsString(), "Peoria");
}

}  // namespace
}  // namespace brevora

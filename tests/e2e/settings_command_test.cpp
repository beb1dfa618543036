#include <gtest/gtest.h>

#include <regex>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::TempFolder;

// The command line in a settings store of its own.
class SettingsCommandTest : public ::testing::Test {
 protected:
  ProgramResult Brevora(const std::vector<std::string>& args, bool machineReadOnly = false) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"BREVORA_REGISTRY_DIR", store.str()}, {"BREVORA_COMMON_DATA_DIR", data.str()}};
    if (machineReadOnly)
      environment.emplace_back("BREVORA_REGISTRY_READONLY_ROOTS", "machine");
    return RunProgram(CliProgram(), args, environment);
  }

  TempFolder store;
  TempFolder data;
};

int CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                                        std::sregex_iterator()));
}

TEST_F(SettingsCommandTest, ListShowsWhatTheFirstStartStored) {
  const ProgramResult result = Brevora({"settings", "list"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string& out = result.out;
  EXPECT_NE(out.find("user  Software\\Tolvane\\Brevora\\Test\\TestCity = Chicago  (string)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("user  Software\\Tolvane\\Brevora\\Test\\TestNewsletter2 = 0  (integer)\n"),
            std::string::npos);
  EXPECT_NE(out.find("machine  Software\\Tolvane\\Brevora\\DebugMode = 0  (integer)\n"),
            std::string::npos);
  EXPECT_NE(out.find("machine  Software\\Tolvane\\Brevora\\Log\\LoggingEnabled = 0  (integer)\n"),
            std::string::npos);
  EXPECT_EQ(CountMatches(out, R"(\nuser  Software\\Tolvane\\Brevora\\Test\\)"), 24);
  EXPECT_EQ(CountMatches(out, R"(\nmachine  Software\\Tolvane\\Brevora\\Log\\)"), 45);
  // Values that nothing has written yet are not stored.
  EXPECT_EQ(out.find("HelpForProduct"), std::string::npos);
  EXPECT_EQ(out.find("MaxErrorsReadingMails"), std::string::npos);
}

TEST_F(SettingsCommandTest, SetThenGetEveryKind) {
  struct Case {
    const char* kind;
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {"string", "Boston", "Boston"},
      {"integer", "-42", "-42"},
      {"boolean", "yes", "1"},
      {"float", "2.5", "2.500000 (1900-01-01 12:00:00)"},
      {"datetime", "2014-05-06 10:00:00", "41765.416667 (2014-05-06 10:00:00)"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string("Software\\Tolvane\\Brevora\\Test\\Value_") + c.kind;
    const ProgramResult set = Brevora({"settings", "set", "user", path, c.kind, c.value});
    ASSERT_EQ(set.exitCode, 0) << c.kind << ": " << set.err;
    const ProgramResult get = Brevora({"settings", "get", "user", path});
    EXPECT_EQ(get.exitCode, 0) << c.kind;
    EXPECT_EQ(get.out, std::string(c.shown) + "\n") << c.kind;
  }
}

TEST_F(SettingsCommandTest, AChangedTestValueIsWhatTheProgramReads) {
  ASSERT_EQ(Brevora({"settings", "set", "user", "Software\\Tolvane\\Brevora\\Test\\TestCity",
                     "string", "Boston"})
                .exitCode,
            0);
  // The next start reads the stored value and does not put the default back.
  const ProgramResult list = Brevora({"settings", "list"});
  EXPECT_NE(list.out.find("Test\\TestCity = Boston  (string)"), std::string::npos) << list.out;
}

TEST_F(SettingsCommandTest, ClearErrorsForWhatCannotBeDone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool machineReadOnly;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"not an integer",
       {"settings", "set", "user", "Software\\Tolvane\\Brevora\\X", "integer", "12abc"},
       false,
       65,
       "\"12abc\" is not a 32-bit integer"},
      {"not a date",
       {"settings", "set", "user", "Software\\Tolvane\\Brevora\\X", "datetime", "31.02.2014"},
       false,
       65,
       "is not a date-time"},
      {"unknown kind",
       {"settings", "set", "user", "Software\\Tolvane\\Brevora\\X", "colour", "red"},
       false,
       65,
       "unknown kind \"colour\""},
      {"unwritable machine root",
       {"settings", "set", "machine", "Software\\Tolvane\\Brevora\\DebugMode", "integer", "5179"},
       true,
       77,
       "the machine root cannot be written"},
      {"missing value",
       {"settings", "get", "user", "Software\\Tolvane\\Brevora\\NoSuchValue"},
       false,
       66,
       "no value Software\\Tolvane\\Brevora\\NoSuchValue in the user root"},
      {"no value name", {"settings", "get", "user", "Software"}, false, 64, "names no value"},
      {"unknown root", {"settings", "get", "office", "Software\\X"}, false, 64, "Usage:"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Brevora(c.args, c.machineReadOnly);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
  }
}

TEST_F(SettingsCommandTest, UnwritableMachineRootStillStartsAndLists) {
  const ProgramResult result = Brevora({"settings", "list"}, true);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find("machine  "), std::string::npos);
  EXPECT_EQ(CountMatches(result.out, R"(\nuser  Software\\Tolvane\\Brevora\\Test\\)"), 24);
}

}  // namespace
}  // namespace brevora

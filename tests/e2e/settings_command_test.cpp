/*
 * Runs the built command line against a sandboxed settings store and checks what "settings list",
 * "settings get", "settings set" and "paths" print and which exit code they end with. Each call to
 * Brevora starts the program anew, so a value set by one call is what the next start reads. The
 * cases in one test share one store and run in order, so a later case can depend on what an
 * earlier one stored. The exit codes separate errors: 64 for a malformed command, 65 for a value
 * that does not fit, 66 for a name not found and 77 for a root that cannot be written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::ProgramResult;

// The command line in a settings store of its own.
class SettingsCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // With machineReadOnly set, the program is started with BREVORA_REGISTRY_READONLY_ROOTS=machine,
  // so the machine root can be read but not written; otherwise the sandbox's own call is used
  // unchanged.
  ProgramResult Brevora(const std::vector<std::string>& args, bool machineReadOnly = false) {
    if (!machineReadOnly)
      return ProgramSandbox::Brevora(args);
    return ProgramSandbox::Brevora(args, {{"BREVORA_REGISTRY_READONLY_ROOTS", "machine"}});
  }
};

// Counts non-overlapping matches by walking a std::sregex_iterator to its end. The pattern is a
// regex, so each backslash of a settings path must be doubled in it. Patterns that begin with \n
// count only lines after the first, so the first line of output is never counted.
int CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                                        std::sregex_iterator()));
}

// Each stored value is printed as "root  path = value  (kind)" with two spaces between the parts.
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
  // These counts fix how many settings the first start writes: 24 under the user Test key and 44
  // under the machine Log key. Adding or removing a default with a stored value changes them.
  EXPECT_EQ(CountMatches(out, R"(\nuser  Software\\Tolvane\\Brevora\\Test\\)"), 24);
  // Every setting of the log but "LogPath", whose default is worked out on each start.
  EXPECT_EQ(CountMatches(out, R"(\nmachine  Software\\Tolvane\\Brevora\\Log\\)"), 44);
  // Because LogPath is worked out again on each start, it is never stored and so never listed.
  EXPECT_EQ(out.find("Log\\LogPath"), std::string::npos);
  // Values that nothing has written yet are not stored.
  EXPECT_EQ(out.find("HelpForProduct"), std::string::npos);
  EXPECT_EQ(out.find("MaxErrorsReadingMails"), std::string::npos);
}

// --all names every setting the program reads with its default, the value
// stored for it and what it is for; --json holds the same.
TEST_F(SettingsCommandTest, ListAllNamesDefaultsStoredValuesAndMeanings) {
  // Storing 120 first makes the "stored" column differ from the default of 300, so the line below
  // shows both.
  ASSERT_EQ(
      Brevora({"settings", "set", "machine", "Software\\Tolvane\\Brevora\\SoapTotalTimeout", "120"})
          .exitCode,
      0);
  const ProgramResult text = Brevora({"settings", "list", "--all"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Lines that end in \n must match whole. The others are prefixes whose tail is not checked.
  // AnswerMaxTries has not been stored, so no "stored" part comes between its default and its
  // meaning.
  for (const std::string line :
       {"\nmachine  Software\\Tolvane\\Brevora\\SoapTotalTimeout  integer  default 300  stored "
        "120  seconds for one whole activation service call\n",
        "\nmachine  Software\\Tolvane\\Brevora\\FTPTLS  string  default require  \"require\"",
        "\nuser  Software\\Tolvane\\Brevora\\Test\\TestCity  string  default Chicago  stored "
        "Chicago  a value of the synthetic test request\n",
        "\nmachine  Software\\Tolvane\\Brevora\\AnswerMaxTries  integer  default 10  tries"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  // The stored lines come first, as "list" alone prints them.
  const ProgramResult plain = Brevora({"settings", "list"});
  // "list --all" must begin with exactly what plain "list" prints and then add the known settings
  // after it.
  EXPECT_TRUE(text.out.starts_with(plain.out)) << plain.out;
  EXPECT_EQ(plain.out.find("default"), std::string::npos);

  const ProgramResult json = Brevora({"settings", "list", "--all", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // parse throws on output that is not JSON, which fails the test.
  const nlohmann::json document = nlohmann::json::parse(json.out);
  bool found = false;
  for (const nlohmann::json& known : document["known"]) {
    if (known["path"] != "Software\\Tolvane\\Brevora\\SoapTotalTimeout")
      continue;
    found = true;
    EXPECT_EQ(known["root"], "machine");
    EXPECT_EQ(known["kind"], "integer");
    // Defaults and stored values are compared as JSON strings, not numbers.
    EXPECT_EQ(known["default"], "300");
    EXPECT_EQ(known["stored"], "120");
  }
  EXPECT_TRUE(found) << json.out;
  EXPECT_FALSE(document["stored"].empty());
  // Without --all, the JSON output has no "known" key.
  EXPECT_FALSE(
      nlohmann::json::parse(Brevora({"settings", "list", "--json"}).out).contains("known"));
  EXPECT_EQ(Brevora({"settings", "list", "--bogus"}).exitCode, 64);
}

// Each value is stored with --new under a Test\Value_<kind> name that the program does not read;
// without --new such a name would be refused with 66.
TEST_F(SettingsCommandTest, SetThenGetEveryKind) {
  struct Case {
    const char* kind;
    const char* value;
    const char* shown;
  };
  // Float and date-time values are shown as a day count followed by the date it stands for. The
  // fraction is the time of day: 0.5 shows as 12:00:00, and 0.416667 is 10 of 24 hours, so it
  // shows as 10:00:00. A boolean "yes" is shown as 1.
  const Case cases[] = {
      {"string", "Boston", "Boston"},
      {"integer", "-42", "-42"},
      {"boolean", "yes", "1"},
      {"float", "2.5", "2.500000 (1900-01-01 12:00:00)"},
      {"datetime", "2014-05-06 10:00:00", "41765.416667 (2014-05-06 10:00:00)"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string("Software\\Tolvane\\Brevora\\Test\\Value_") + c.kind;
    const ProgramResult set = Brevora({"settings", "set", "user", path, c.kind, c.value, "--new"});
    ASSERT_EQ(set.exitCode, 0) << c.kind << ": " << set.err;
    const ProgramResult get = Brevora({"settings", "get", "user", path});
    EXPECT_EQ(get.exitCode, 0) << c.kind;
    EXPECT_EQ(get.out, std::string(c.shown) + "\n") << c.kind;
  }
}

// If the next start wrote its default back, the list would show Chicago instead of Boston.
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
  // Each case pairs the arguments with the exit code it expects and a fragment that stderr must
  // contain. Only the read-only machine root case starts the program with that root unwritable.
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

// "set" stores only what the program will read as it reads it: a misspelt
// name, a value that is no value of its kind and a kind that differs from the
// stored one are refused and leave the store as it was.
TEST_F(SettingsCommandTest, SetRefusesWhatTheProgramWouldNotRead) {
  const std::string test = "Software\\Tolvane\\Brevora\\Test\\";
  const std::string main = "Software\\Tolvane\\Brevora\\";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // An empty message still passes, because find("") returns 0.
    const char* message;  // empty: accepted
  };
  // These cases share one store and run in order. The "other letter case" case stores Boston under
  // TestCity, which the check at the end reads back. Fresh2 is first stored as a date-time and
  // then refused as a string with "stored as float", so date-times are stored with the float kind.
  const Case cases[] = {
      {"a misspelt name",
       {"user", test + "TestCitty", "string", "Boston"},
       66,
       "reads no setting Software\\Tolvane\\Brevora\\Test\\TestCitty"},
      {"a misspelt name, stored on purpose",
       {"user", test + "TestCitty", "string", "Boston", "--new"},
       0,
       ""},
      {"a name in other letter case", {"user", test + "testcity", "string", "Boston"}, 0, ""},
      {"boolean maybe",
       {"user", test + "TestNewsletter2", "boolean", "maybe"},
       65,
       "\"maybe\" is not a boolean"},
      {"boolean maybe under a new name",
       {"user", test + "Fresh", "boolean", "maybe", "--new"},
       65,
       "\"maybe\" is not a boolean"},
      {"boolean off", {"user", test + "TestNewsletter1", "boolean", "off"}, 0, ""},
      {"a boolean as the integer it is stored as",
       {"user", test + "TestNewsletter1", "integer", "1"},
       0,
       ""},
      {"a stored string as an integer",
       {"user", test + "TestCity", "integer", "5"},
       65,
       "is stored as string, not integer"},
      {"a string where a date-time is stored",
       {"user", test + "Fresh2", "datetime", "2014-05-06 10:00:00", "--new"},
       0,
       ""},
      {"then as a string",
       {"user", test + "Fresh2", "string", "x", "--new"},
       65,
       "is stored as float, not string"},
      {"a limit not stored yet, as its kind",
       {"machine", main + "AnswerMaxTries", "integer", "4"},
       0,
       ""},
      {"a setting not stored yet, as another kind",
       {"machine", main + "MaxMimeParts", "string", "many"},
       65,
       "is read as integer, not string"},
      {"a log setting", {"machine", main + "Log\\LoggingEnabled", "boolean", "yes"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"settings", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = Brevora(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // After a refusal, get on the same name must not print the refused value. A name that was
    // never stored prints nothing, which also passes.
    if (c.exitCode != 0) {
      EXPECT_NE(result.err.find("nothing was stored"), std::string::npos) << result.err;
      const ProgramResult get = Brevora({"settings", "get", c.args[0], c.args[1]});
      // Each case has at least four arguments, so c.args[3] is always the value given.
      EXPECT_EQ(get.out.find(c.args[3]), std::string::npos) << get.out;
    }
  }
  // A name given in other letter case reaches the same stored value: the lower-case "testcity"
  // write is what get returns here.
  const ProgramResult city = Brevora({"settings", "get", "user", test + "TestCity"});
  EXPECT_EQ(city.out, "Boston\n");
}

// Without a kind, "set" stores a name the program reads as the kind it
// reads it, and refuses what does not fit that kind or a name it does not read.
TEST_F(SettingsCommandTest, SetTakesTheKindTheProgramReadsTheNameAs) {
  const std::string test = "Software\\Tolvane\\Brevora\\Test\\";
  const std::string main = "Software\\Tolvane\\Brevora\\";
  struct Case {
    std::vector<std::string> args;  // after "settings set"
    int exitCode;
    // For an accepted case this is the whole output of get; for a refused one it is a fragment of
    // stderr.
    std::string got;  // what "settings get" prints afterwards; or a part of the error
  };
  const Case cases[] = {
      {{"user", test + "TestCity", "Denver"}, 0, "Denver\n"},
      {{"machine", main + "AnswerMaxTries", "7"}, 0, "7\n"},
      {{"machine", main + "AnswerMaxTries", "seven"}, 65, "\"seven\" is not a 32-bit integer"},
      {{"machine", main + "Log\\LoggingEnabled", "yes"}, 0, "1\n"},
      {{"user", test + "TestCitty", "Boston"}, 66, "the program reads no setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"settings", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = Brevora(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.exitCode != 0) {
      EXPECT_NE(result.err.find(c.got), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("nothing was stored"), std::string::npos) << result.err;
      continue;
    }
    EXPECT_EQ(Brevora({"settings", "get", c.args[0], c.args[1]}).out, c.got);
  }
}

// The settings store and the data folder are the sandbox's own folders. The configuration folder
// lies under data.
TEST_F(SettingsCommandTest, PathsNamesEveryFileAndFolder) {
  const ProgramResult result = Brevora({"paths"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string configuration = data.str() + "/Tolvane/Brevora/";
  // Lines that end in \n must match whole. The log folder line only has to show a path beginning
  // with "/", and the spool line only its label.
  for (const std::string& line : std::vector<std::string>{
           "settings (machine)    " + store.str(), "settings (user)       " + store.str(),
           "rule file             " + configuration + "Brevora.xml  (not there yet)\n",
           // "paths" only shows: it creates no folder.
           "configuration folder  " + configuration + "  (not there yet)\n",
           "log folder            /", "spool                 ",
           "relay state           " + configuration + "relay.state"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  }
  // "paths" takes no arguments, so an extra word is a usage error.
  EXPECT_EQ(Brevora({"paths", "extra"}).exitCode, 64);
}

// With the machine root read-only, the start still succeeds and stores the 24 user Test values. No
// line of the machine root is listed.
TEST_F(SettingsCommandTest, UnwritableMachineRootStillStartsAndLists) {
  const ProgramResult result = Brevora({"settings", "list"}, true);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find("machine  "), std::string::npos);
  EXPECT_EQ(CountMatches(result.out, R"(\nuser  Software\\Tolvane\\Brevora\\Test\\)"), 24);
}

}  // namespace
}  // namespace brevora

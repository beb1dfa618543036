// The command line's grammar as an operator meets it: both option forms,
// help and version on standard output, usage errors that name the argument,
// and help that touches no file. Runs that need no server only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/version_info.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::ProgramResult;

// Substring test used for output that only has to hold a given fragment.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every place the program may write to lies below one temporary folder.
class CommandLineTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // The home folder is expected to start empty, so HomeIsEmpty can show whether a run wrote
  // anything below it.
  CommandLineTest() : ProgramSandbox(Folders::LeftToTheProgram) {}
  // This is true only while nothing at all exists under home; one file or folder makes it false.
  bool HomeIsEmpty() const { return std::filesystem::is_empty(home.path()); }
};

// Joins the arguments with single spaces and no leading space: {"run", "--help"} gives "run
// --help", and an empty list gives "".
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args)
    text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Help and version must exit 0, print only to standard output, and leave the home folder
// untouched, whatever command they follow.
TEST_F(CommandLineTest, HelpAndVersionGoToStandardOutputAndTouchNoFile) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // a line the output holds
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Exit codes:"},
      {{"-h"}, "Exit codes:"},
      {{"help"}, "Exit codes:"},
      {{"-V"}, "Brevora "},
      {{"--version"}, "Brevora "},
      {{"help", "run"}, "  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n"},
      {{"settings", "--help"}, "  brevora settings list [--all] [--json]\n"},
      {{"settings", "set", "--help"}, "  brevora settings list [--all] [--json]\n"},
      {{"rules", "--help"}, "  brevora rules show NAME"},
      {{"rules", "show", "-h"}, "  brevora rules show NAME"},
      {{"run", "--help"}, "  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n"},
      {{"parse", "--help"}, "Usage: brevora parse"},
      {{"compose-request", "--help"}, "Usage: brevora compose-request"},
      {{"check", "--help"}, "  brevora check [NAME] [--json]\n"},
      {{"upload", "--help"}, "  brevora upload [NAME] [--port N]\n"},
      {{"send-test", "--help"}, "  brevora send-test [NAME]"},
      {{"serve", "--help"}, "  brevora serve [--once | --dry-run]"},
      {{"spool", "--help"}, "  brevora spool list [RULE]"},
      {{"spool", "drop", "--help"}, "  brevora spool list [RULE]"},
      {{"help-link", "--help"}, "  brevora help-link [PAGE]\n"},
      {{"doctor", "--help"}, "  brevora doctor [NAME] [--json]"},
      {{"help", "doctor"}, "  brevora doctor [NAME] [--json]"},
      {{"run", "--dry-run", "--json", "--help"}, "  --dry-run "},
      {{"serve", "-q", "--help"}, "  -q, --quiet "},
      // Help wins over whatever else is on the line.
      {{"run", "NoSuchRule", "--help"}, "  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n"},
  };
  // Emptiness is checked after every case, so the first case that writes a file fails on its own
  // trace label.
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, c.out)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(HomeIsEmpty());
  }
  // The same folder does fill once a command really starts.
  ASSERT_EQ(Brevora({"settings", "list"}).exitCode, 0);
  // This shows that HomeIsEmpty can detect a write at all, so the earlier checks are not vacuous.
  EXPECT_FALSE(HomeIsEmpty());
}

// Every usage error exits 64, prints nothing on standard output, names the offending argument on
// the first error line and then shows the usage.
TEST_F(CommandLineTest, UsageErrorsNameTheArgumentAndTouchNoFile) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what the first line names
    std::string usage;
  };
  // With no arguments the expected fragment is "", which every first line contains, so only the
  // usage text is checked for that case.
  const std::vector<Case> cases = {
      {{}, "", "Usage: brevora <command>"},
      {{"bogus"}, "brevora: unknown command \"bogus\"", "Usage: brevora <command>"},
      {{"--bogus"}, "--bogus", "Usage: brevora <command>"},
      {{"help", "bogus"}, "unknown command \"bogus\"", "Usage: brevora <command>"},
      {{"settings"}, "brevora settings: ", "  brevora settings list [--all] [--json]\n"},
      {{"settings", "get", "user"}, "PATH", "  brevora settings list [--all] [--json]\n"},
      {{"settings", "list", "extra"}, "extra", "  brevora settings list [--all] [--json]\n"},
      {{"rules", "bogus"}, "bogus", "  brevora rules show NAME"},
      {{"rules", "show"}, "NAME", "  brevora rules show NAME"},
      {{"rules", "--rule-file"}, "--rule-file", "  brevora rules show NAME"},
      {{"rules", "--rule-file=a", "--manager-file=b"}, "--manager-file", "  brevora rules"},
      {{"run", "A", "B"}, "B", "  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n"},
      {{"run", "--rule-file"},
       "--rule-file",
       "  brevora run [--dry-run] [--json] [-q | -v] [NAME]\n"},
      {{"parse"}, "FILE", "Usage: brevora parse"},
      {{"parse", "a.eml", "b.eml"}, "b.eml", "Usage: brevora parse"},
      {{"compose-request", "--serial"}, "--serial", "Usage: brevora compose-request"},
      {{"compose-request", "--old=yes"}, "old was given", "Usage: brevora compose-request"},
      {{"check", "-x"}, "-x", "  brevora check [NAME] [--json]\n"},
      {{"check", "A", "B"}, "B", "  brevora check [NAME] [--json]\n"},
      {{"upload", "--port"}, "--port", "  brevora upload"},
      {{"upload", "--port=21", "--port", "22"}, "--port", "  brevora upload"},
      {{"send-test", "--level"}, "--level", "  brevora send-test"},
      {{"serve", "--once", "--dry-run"}, "--once", "  brevora serve"},
      {{"serve", "--refresh"}, "--refresh", "  brevora serve"},
      {{"spool"}, "brevora spool: ", "  brevora spool list"},
      {{"spool", "show"}, "ENTRY", "  brevora spool list"},
      {{"spool", "list", "A", "B"}, "B", "  brevora spool list"},
      {{"help-link", "test", "general"}, "general", "  brevora help-link"},
      {{"doctor", "A", "B"}, "B", "  brevora doctor [NAME]"},
      {{"doctor", "--timeout"}, "--timeout", "  brevora doctor [NAME]"},
      {{"doctor", "--json=yes"}, "json", "  brevora doctor [NAME]"},
      {{"run", "-q", "-v", "A"}, "--quiet excludes --verbose", "  brevora run [--dry-run]"},
      {{"run", "--json=yes", "A"}, "json", "  brevora run [--dry-run]"},
      {{"check", "--json=yes"}, "json", "  brevora check [NAME] [--json]\n"},
      {{"spool", "list", "--json=yes"}, "json", "  brevora spool list"},
      {{"serve", "--verbose", "--quiet"}, "excludes", "  brevora serve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.out, "");
    // If standard error has no newline, find gives npos and substr keeps the whole string.
    const std::string firstLine = result.err.substr(0, result.err.find('\n'));
    EXPECT_TRUE(Contains(firstLine, c.err)) << result.err;
    EXPECT_TRUE(Contains(result.err, c.usage)) << result.err;
    EXPECT_TRUE(HomeIsEmpty());
  }
}

// "--opt value" and "--opt=value" reach the command alike: each pair gives
// the same exit code and the same message, one that only the command itself
// (past the grammar) gives.
TEST_F(CommandLineTest, BothOptionFormsReachTheCommand) {
  // spaced uses "--opt value" and joined uses "--opt=value"; err is a fragment of the spaced run's
  // standard error.
  struct Case {
    std::vector<std::string> spaced;
    std::vector<std::string> joined;
    int exitCode;
    std::string err;
  };
  // No case creates this file, so the commands that read it fail with exit 66 and name the path.
  const std::string missing = (home / "missing.xml");
  // The manager-file pair also moves the option before "show", so the option's position varies as
  // well as its form.
  const std::vector<Case> cases = {
      {{"rules", "--rule-file", missing},
       {"rules", "--rule-file=" + missing},
       66,
       "rule file \"" + missing + "\" does not exist"},
      {{"rules", "show", "X", "--manager-file", missing},
       {"rules", "--manager-file=" + missing, "show", "X"},
       66,
       "manager file \"" + missing + "\" does not exist"},
      {{"upload", "--port", "0"}, {"upload", "--port=0"}, 64, "\"0\" is no port number"},
      {{"send-test", "--level", "most"},
       {"send-test", "--level=most"},
       64,
       "the level is basic, medium or full, not \"most\""},
      {{"compose-request", "--language", "Klingon"},
       {"compose-request", "--language=Klingon"},
       64,
       "\"Klingon\" names no language"},
      {{"serve", "--refresh", "0"}, {"serve", "--refresh=0"}, 64, "Usage:"},
      {{"parse", "-v", missing}, {"parse", "--verbose", missing}, 66, "can not read"},
      {{"doctor", "--timeout", "0"},
       {"doctor", "--timeout=0"},
       64,
       "\"0\" is no number of seconds"},
      {{"doctor", "--ftp-port", "70000"},
       {"doctor", "--ftp-port=70000"},
       64,
       "\"70000\" is no port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.joined));
    const ProgramResult spaced = Brevora(c.spaced);
    const ProgramResult joined = Brevora(c.joined);
    EXPECT_EQ(spaced.exitCode, c.exitCode) << spaced.err;
    EXPECT_EQ(joined.exitCode, c.exitCode) << joined.err;
    EXPECT_TRUE(Contains(spaced.err, c.err)) << spaced.err;
    // Whole-message equality requires that the message not depend on which form was typed.
    EXPECT_EQ(joined.err, spaced.err);
    EXPECT_EQ(joined.out, spaced.out);
  }
}

// "-42" after "integer" must be taken as the value, not as an option, and "-" must reach parse as
// a file name.
TEST_F(CommandLineTest, ValuesThatLookLikeOptionsStayValues) {
  // A negative number is a value, and "-" is standard input.
  const ProgramResult set =
      Brevora({"settings", "set", "user", "Software\\Tolvane\\Brevora\\Test\\Minus", "integer",
               "-42", "--new"});
  // "--new" comes after the value, so options are still recognised after a negative number.
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const ProgramResult get =
      Brevora({"settings", "get", "user", "Software\\Tolvane\\Brevora\\Test\\Minus"});
  EXPECT_EQ(get.out, "-42\n");
  const ProgramResult standardInput = Brevora({"parse", "-"});
  // parse reads standard input and rejects what it finds with exit 65, a data error, rather than
  // exit 64, a usage error.
  EXPECT_EQ(standardInput.exitCode, 65) << standardInput.err;
  EXPECT_TRUE(Contains(standardInput.out, "Not an activation request")) << standardInput.out;
}

// The address the window's help icon opens, for the page named; the product
// follows the stored setting.
TEST_F(CommandLineTest, HelpLinkPrintsTheHelpAddressOfAPage) {
  // The version part of the address is "major.minor"; fMajor 7 and fMinor 2, for example, would
  // give "7.2".
  const TQSInfo info;
  const std::string version = std::to_string(info.fMajor) + "." + std::to_string(info.fMinor);
  const std::string base = "http://help.brevora.example/onlinehelp/";
  const ProgramResult scheduler = Brevora({"help-link", "scheduler"});
  EXPECT_EQ(scheduler.exitCode, 0) << scheduler.err;
  EXPECT_EQ(scheduler.out,
            base + "ar/was/admin/" + version + "/help2000/index.html?scheduler.htm\n");
  // Without a page name the address stops at index.html, with no query part.
  EXPECT_EQ(Brevora({"help-link"}).out,
            base + "ar/was/admin/" + version + "/help2000/index.html\n");

  // Storing "sv" as HelpForProduct changes the product segment of later addresses from "ar" to
  // "voruv".
  ASSERT_EQ(Brevora({"settings", "set", "user", "Software\\Tolvane\\Brevora\\HelpForProduct",
                     "string", "sv"})
                .exitCode,
            0);
  // The page name "Hosting" maps to the file hosting2.htm, not to a file named after the page.
  EXPECT_EQ(Brevora({"help-link", "Hosting"}).out,
            base + "voruv/was/admin/" + version + "/help2000/index.html?hosting2.htm\n");

  // An unknown page is a usage error (exit 64), and the message lists the valid pages, starting
  // with incoming and processing.
  const ProgramResult unknown = Brevora({"help-link", "debug"});
  EXPECT_EQ(unknown.exitCode, 64);
  EXPECT_TRUE(Contains(unknown.err, "no page \"debug\"; pages: incoming, processing"))
      << unknown.err;
}

}  // namespace
}  // namespace brevora

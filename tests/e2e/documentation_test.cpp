// The man page, the bash completion and docs/rule-file.md against the
// program: the same commands and options, and the defaults "rules init"
// really writes.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;

std::string SourceFile(const std::string& relative) {
  return test_support::ReadWholeFile(std::string(BREVORA_TEST_SOURCE_DIR) + "/../" + relative);
}

// The man page as text: roff's escapes and font changes taken out.
std::string ManText() {
  std::string text = SourceFile("docs/man/brevora.1");
  text = std::regex_replace(text, std::regex(R"(\\f[BIPR])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

class DocumentationTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  DocumentationTest() : ProgramSandbox(Folders::LeftToTheProgram) {}
  // The commands "brevora --help" lists.
  std::vector<std::string> Commands() {
    const std::string usage = Brevora({"--help"}).out;
    std::vector<std::string> commands;
    const std::regex line(R"(\n  ([a-z][a-z-]*)[ \n])");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), line);
         it != std::sregex_iterator(); ++it) {
      const std::string command = (*it)[1];
      if (std::find(commands.begin(), commands.end(), command) == commands.end())
        commands.push_back(command);
    }
    return commands;
  }
};

TEST_F(DocumentationTest, HelpManPageAndCompletionNameTheSameCommands) {
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 15u);
  const std::string man = ManText();
  const std::string completion = SourceFile("packaging/bash-completion/brevora");
  const size_t list = completion.find("local commands=\"");
  ASSERT_NE(list, std::string::npos);
  const std::string offered =
      " " + completion.substr(list + 16, completion.find('"', list + 16) - list - 16) + " ";
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // A ".TP" entry of its own in the man page, and a word of the completion.
    EXPECT_TRUE(std::regex_search(man, std::regex("\\.TP\n\\.B[IR]? \"?" + command + "[ \"\n]")))
        << "the man page has no entry for it";
    EXPECT_TRUE(std::regex_search(offered, std::regex("\\s" + command + "\\s")))
        << "the completion does not offer it";
  }
  // Nothing offered that the program does not know.
  std::istringstream words(offered);
  for (std::string word; words >> word;)
    EXPECT_NE(std::find(commands.begin(), commands.end(), word), commands.end()) << word;
}

TEST_F(DocumentationTest, EveryOptionOfACommandIsInTheManPageAndTheCompletion) {
  const std::string man = ManText();
  const std::string completion = SourceFile("packaging/bash-completion/brevora");
  for (const std::string& command : Commands()) {
    if (command == "help" || command == "settings" || command == "compose-request")
      continue;  // no options of its own, or described by its own usage only
    const ProgramResult help = Brevora({command, "--help"});
    ASSERT_EQ(help.exitCode, 0) << command;
    const std::regex option(R"((^|[ \[|(,])(--[a-z][a-z-]*|-[a-zA-Z])\b)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[2];
      if (name == "--help" || name == "-h" || name == "--opt")
        continue;
      SCOPED_TRACE(command + " " + name);
      EXPECT_NE(man.find(name), std::string::npos) << "not in the man page";
      EXPECT_NE(completion.find(name), std::string::npos) << "not in the completion";
    }
  }
}

// The schedule table's "New rule" column holds what "rules init" writes.
TEST_F(DocumentationTest, RuleFileDocNamesTheScheduleDefaultsRulesInitWrites) {
  ASSERT_EQ(Brevora({"rules", "init"}).exitCode, 0);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file((home.path() / "data/Tolvane/Brevora/Brevora.xml").c_str()));
  const pugi::xml_node schedule = document.select_node("//Schedule").node();
  ASSERT_TRUE(schedule);

  const std::string doc = SourceFile("docs/rule-file.md");
  const size_t table = doc.find("### Schedules");
  ASSERT_NE(table, std::string::npos);
  int rows = 0;
  for (const pugi::xml_node element : schedule.children()) {
    const std::string name = element.name();
    SCOPED_TRACE(name);
    const size_t row = doc.find("\n| `" + name + "` |", table);
    ASSERT_NE(row, std::string::npos) << "no row in the schedule table";
    const std::string line = doc.substr(row + 1, doc.find('\n', row + 1) - row - 1);
    // The fourth cell: | element | kind | meaning | new rule | rules set |
    size_t cell = 0;
    for (int bar = 0; bar < 3; ++bar)
      cell = line.find('|', cell + 1);
    const std::string written = line.substr(cell + 1, line.find('|', cell + 1) - cell - 1);
    EXPECT_NE(written.find("`" + std::string(element.text().get()) + "`"), std::string::npos)
        << line;
    ++rows;
  }
  EXPECT_EQ(rows, 9);
}

}  // namespace
}  // namespace brevora

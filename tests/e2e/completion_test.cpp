// The bash completion of brevora, run in bash as the shell runs it on Tab:
// it offers what the program knows (rule names, field names, options) and
// nothing invented, and a Tab creates no file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Sources the completion and completes the words given after the script
// (the last one is the word under the cursor); prints one offer a line.
constexpr const char* kDriver = R"(
source "$COMPLETION_LIBRARY"
source "$COMPLETION_SCRIPT"
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_brevora
printf '<%s>\n' "${COMPREPLY[@]}"
)";

class CompletionTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  CompletionTest() : ProgramSandbox(Folders::LeftToTheProgram) {}
  void SetUp() override {
    if (!fs::exists(kBashCompletion))
      GTEST_SKIP() << "bash-completion is not installed";
  }
  std::string Complete(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"-c", kDriver, "driver"};
    args.insert(args.end(), words.begin(), words.end());
    const std::string folder = fs::path(CliProgram()).parent_path().string();
    const ProgramResult result =
        RunInSandbox("/bin/bash", args,
                     {{"COMPLETION_LIBRARY", kBashCompletion},
                      {"COMPLETION_SCRIPT", std::string(BREVORA_TEST_SOURCE_DIR) +
                                                "/../packaging/bash-completion/brevora"},
                      {"PATH", folder + ":" + std::getenv("PATH")}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  }
};

TEST_F(CompletionTest, OffersWhatTheProgramKnows) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offered;  // each among the offers
    std::vector<std::string> absent;   // none of these
  };
  const std::vector<Case> cases = {
      {{"brevora", "he"}, {"<help>", "<help-link>"}, {}},
      {{"brevora", "help", ""}, {"<rules>", "<doctor>"}, {"<--version>", "<--help>"}},
      {{"brevora", "check", "St"}, {"<Standard>"}, {}},
      // No rule starts so: nothing is offered, not one empty word.
      {{"brevora", "check", "Nope"}, {}, {"<''>"}},
      {{"brevora", "check", "--ru"}, {"<--rule-file>"}, {}},
      {{"brevora", "serve", "--ma"}, {"<--manager-file>"}, {}},
      {{"brevora", "rules", "show", ""}, {"<Standard>"}, {}},
      {{"brevora", "rules", "get", "Standard", "SMTPP"}, {"<SMTPPort>", "<SMTPPassword>"}, {}},
      {{"brevora", "rules", "set", "Standard", "IncEMailSe"}, {"<IncEMailServer=>"}, {}},
      {{"brevora", "rules", "get", "Standard", "SMTPPort", ""}, {}, {"<SMTPPort>"}},
      {{"brevora", "spool", "list", ""}, {"<Standard>"}, {}},
      {{"brevora", "spool", "list", "--"}, {"<--json>", "<--rule-file>"}, {}},
      // The settings the program reads, backslashes typed and offered escaped.
      {{"brevora", "settings", "get", "machine", "Software\\\\Tolvane\\\\Brevora\\\\SoapT"},
       {"<Software\\\\Tolvane\\\\Brevora\\\\SoapTotalTimeout>"},
       {"<Software\\\\Tolvane\\\\Brevora\\\\SoapConnectTimeout>"}},
      {{"brevora", "settings", "set", "user", "Software\\\\Tolvane\\\\Brevora\\\\Test\\\\TestC"},
       {"<Software\\\\Tolvane\\\\Brevora\\\\Test\\\\TestCity>",
        "<Software\\\\Tolvane\\\\Brevora\\\\Test\\\\TestCountry>"},
       {}},
      {{"brevora", "settings", "list", "--a"}, {"<--all>"}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words)
      line += word + " ";
    SCOPED_TRACE(line);
    const std::string offers = Complete(c.words);
    if (c.offered.empty() && c.absent.empty())
      continue;
    if (c.offered.empty()) {
      EXPECT_EQ(offers, "<>\n");  // printf of an empty list: one empty line
    }
    for (const std::string& offer : c.offered)
      EXPECT_NE(offers.find(offer + "\n"), std::string::npos) << offers;
    for (const std::string& offer : c.absent)
      EXPECT_EQ(offers.find(offer + "\n"), std::string::npos) << offers;
  }
  // A Tab only reads: no settings database, no configuration folder.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace brevora

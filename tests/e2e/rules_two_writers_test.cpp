// Two writers of one rule file at once. A "brevora rules" command is held
// just before its save takes the file's lock (the save's test seam), another
// writer saves the file meanwhile, and the held command then goes on: it
// reads the file again and makes its own change there, so the other
// writer's change is kept beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::StartedProgram;
using test_support::TempFolder;

std::string ReadAll(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void WriteOwnerOnly(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::string OneRule(const std::string& name) {
  return "<Brevora><Instances><Instance name=\"" + name +
         "\"><IncEMailServer>imap.example</IncEMailServer><SMTPPort>465</SMTPPort>"
         "<Schedules><Schedule><Schedulename>Morning</Schedulename><RunMode>2</RunMode>"
         "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt></Schedule></Schedules>"
         "</Instance></Instances></Brevora>";
}

class RulesTwoWritersTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"BREVORA_REGISTRY_DIR", store.str()}, {"BREVORA_COMMON_DATA_DIR", data.str()}};
  }
  ProgramResult Brevora(const std::vector<std::string>& args) {
    return RunProgram(CliProgram(), args, Environment());
  }
  // The command, started and waited for until it stands just before its save.
  std::unique_ptr<StartedProgram> StartHeld(const std::vector<std::string>& args) {
    std::ofstream(hold) << "hold\n";
    auto environment = Environment();
    environment.emplace_back("BREVORA_TEST_SAVE_HOLD", hold);
    auto program = std::make_unique<StartedProgram>(CliProgram(), args, environment);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(hold + ".waiting") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(hold + ".waiting")) << program->CurrentErr();
    return program;
  }
  void Release() { fs::remove(hold); }

  TempFolder store;
  TempFolder data;
  std::string ruleFile = data / "rules.xml";
  std::string hold = data / "hold";
};

TEST_F(RulesTwoWritersTest, TheHeldSaveKeepsWhatTheOtherWriterSaved) {
  struct Case {
    const char* name;
    std::vector<std::string> held;   // the command held before its save
    std::vector<std::string> other;  // the writer that saves meanwhile
    std::vector<std::string> kept;   // in the file afterwards
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"two fields",
       {"set", "Main", "SMTPPort=587"},
       {"set", "Main", "SMTPServer=other.example"},
       {"<SMTPPort>587</SMTPPort>", "<SMTPServer>other.example</SMTPServer>"},
       {}},
      {"the same field: the later save wins",
       {"set", "Main", "SMTPPort=587"},
       {"set", "Main", "SMTPPort=25", "IncEMailPort=143"},
       {"<SMTPPort>587</SMTPPort>", "<IncEMailPort>143</IncEMailPort>"},
       {"<SMTPPort>25</SMTPPort>"}},
      {"a response text and a field",
       {"texts", "Main", "English", "--set", "Success", "--subject", "Keys for $$project"},
       {"set", "Main", "IncEMailPort=143"},
       {"<EMailSubjectSuccess>Keys for $$project</EMailSubjectSuccess>",
        "<IncEMailPort>143</IncEMailPort>"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOwnerOnly(ruleFile, OneRule("Main"));
    std::vector<std::string> held = {"rules"};
    held.insert(held.end(), c.held.begin(), c.held.end());
    held.insert(held.end(), {"--rule-file", ruleFile});
    std::unique_ptr<StartedProgram> first = StartHeld(held);

    std::vector<std::string> other = {"rules"};
    other.insert(other.end(), c.other.begin(), c.other.end());
    other.insert(other.end(), {"--rule-file", ruleFile});
    const ProgramResult meanwhile = Brevora(other);
    ASSERT_EQ(meanwhile.exitCode, 0) << meanwhile.err;

    Release();
    const ProgramResult result = first->Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Written: " + ruleFile + "\n");
    const std::string file = ReadAll(ruleFile);
    for (const std::string& text : c.kept)
      EXPECT_NE(file.find(text), std::string::npos) << text << "\n" << file;
    for (const std::string& text : c.gone)
      EXPECT_EQ(file.find(text), std::string::npos) << text << "\n" << file;
    EXPECT_EQ(fs::status(ruleFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The other writer renamed the rule: the held change has nowhere to go; it
// says so, and the file stays as the other writer left it.
TEST_F(RulesTwoWritersTest, ARuleGoneMeanwhileIsNotWrittenBack) {
  WriteOwnerOnly(ruleFile, OneRule("Main"));
  std::unique_ptr<StartedProgram> held =
      StartHeld({"rules", "set", "Main", "SMTPPort=587", "--rule-file", ruleFile});
  WriteOwnerOnly(ruleFile, OneRule("Renamed"));
  const std::string renamed = ReadAll(ruleFile);
  Release();
  const ProgramResult result = held->Wait();
  EXPECT_EQ(result.exitCode, 73) << result.err;
  EXPECT_NE(result.err.find("the rule \"Main\" is no longer in the file"), std::string::npos)
      << result.err;
  EXPECT_EQ(ReadAll(ruleFile), renamed);
}

// "rules init" finds no file, and another program writes one before init
// saves: that file is kept.
TEST_F(RulesTwoWritersTest, InitKeepsAFileWrittenMeanwhile) {
  std::unique_ptr<StartedProgram> held = StartHeld({"rules", "init"});
  const std::string file = data / "Tolvane/Brevora/Brevora.xml";
  fs::create_directories(fs::path(file).parent_path());
  WriteOwnerOnly(file, OneRule("Mine"));
  Release();
  const ProgramResult result = held->Wait();
  EXPECT_EQ(result.exitCode, 73) << result.err;
  EXPECT_NE(result.err.find("exists already"), std::string::npos) << result.err;
  EXPECT_EQ(ReadAll(file), OneRule("Mine"));
}

}  // namespace
}  // namespace brevora

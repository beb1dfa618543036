// "brevora spool" on the files a run set aside as damaged: they are no
// entries, yet the operator sees each one, with what is damaged, and can
// drop it. The commands on real entries are in tests/mail/run_command_test.cpp.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sandbox.h"
#include "workflow/spool.h"

namespace brevora {
namespace {

using test_support::ProgramResult;

// Places damaged files straight into the Relay rule's quarantine folder under the sandbox data
// folder, without running the program.
class SpoolCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  std::filesystem::path Quarantine() const {
    return data.path() / "Tolvane/Brevora/spool/Relay/quarantine";
  }
  // Folders are created first. The file is written in binary so that \r\n and any other bytes stay
  // exactly as given. The temporary stream is closed at the end of the statement, before the
  // program reads the file.
  void PutDamaged(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(Quarantine());
    std::ofstream(Quarantine() / name, std::ios::binary) << text;
  }
};

TEST_F(SpoolCommandTest, DamagedFilesAreListedShownAndDropped) {
  // A well-formed entry is built and formatted here, then damaged below in different ways.
  SpoolEntry entry;
  entry.sender = "jane@customer.example";
  entry.step = SpoolStep::ServiceAnswered;
  entry.keys = {"K1"};
  entry.raw =
      "From: jane@customer.example\r\nSubject: Activation\r\n\r\n" + std::string(400, 'x') + "\r\n";
  const std::string whole = FormatSpoolEntry(entry);
  std::string flipped = whole;
  // XOR with 0x01 flips the lowest bit of one byte near the end. The file keeps its length, so
  // only the checksum reveals the change.
  flipped[flipped.size() - 10] ^= 0x01;
  struct Case {
    const char* file;
    std::string text;
    const char* damage;  // a part of what "list" says is damaged
  };
  // The third case expects an empty fragment, which any reason matches; the length check below
  // still requires some reason text. Comparing entries[i] with cases[i] depends on the list
  // keeping these names in this order.
  const std::vector<Case> cases = {
      {"0001-cut.mail.damaged", whole.substr(0, whole.size() - 300), "cut short"},
      {"0002-flipped.mail.damaged", flipped, "checksum does not match"},
      {"0003-noise.mail.damaged", "\x01\x02 no entry at all", ""},
  };
  for (const Case& c : cases)
    PutDamaged(c.file, c.text);

  const ProgramResult listed = Brevora({"spool", "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  const nlohmann::json json = nlohmann::json::parse(Brevora({"spool", "list", "--json"}).out);
  ASSERT_EQ(json["entries"].size(), cases.size()) << json.dump(2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    // The columns are tab-separated. A damaged file has no sender, so that column shows "-", and
    // its step is "damaged".
    const std::string line = "Relay\tquarantine\t" + std::string(c.file) + "\t-\tdamaged\t";
    const size_t at = listed.out.find(line);
    ASSERT_NE(at, std::string::npos) << listed.out;
    // said is the rest of the line from the match up to the newline, so the reason column is
    // included.
    const std::string said = listed.out.substr(at, listed.out.find('\n', at) - at);
    EXPECT_NE(said.find(c.damage), std::string::npos) << said;
    // The 8 extra characters require more than a word or two of reason after the fixed columns.
    EXPECT_GT(said.size(), line.size() + 8) << "what is damaged is said: " << said;

    const nlohmann::json& item = json["entries"][i];
    EXPECT_EQ(item["entry"], c.file);
    EXPECT_EQ(item["place"], "quarantine");
    EXPECT_EQ(item["step"], "damaged");
    EXPECT_EQ(item["file"], (Quarantine() / c.file).string());
    EXPECT_NE(item["reason"].get<std::string>().find(c.damage), std::string::npos) << item;

    const ProgramResult shown = Brevora({"spool", "show", c.file});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("File:        " + (Quarantine() / c.file).string() + "\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("Damage:      "), std::string::npos) << shown.out;
    // Its bytes are not printed: they may be anything.
    EXPECT_EQ(shown.out.find("jane@customer.example"), std::string::npos) << shown.out;
  }

  // Nothing to answer: a retry is refused and changes nothing.
  const ProgramResult retried = Brevora({"spool", "retry", cases[0].file});
  // 65 means the name was found but is not an entry that can be retried. The file must stay where
  // it was.
  EXPECT_EQ(retried.exitCode, 65);
  EXPECT_NE(retried.err.find("is a damaged file, not an entry"), std::string::npos) << retried.err;
  EXPECT_TRUE(std::filesystem::exists(Quarantine() / cases[0].file));

  for (const Case& c : cases) {
    const ProgramResult dropped = Brevora({"spool", "drop", c.file});
    EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.out, "Dropped " + std::string(c.file) + "\n");
    EXPECT_FALSE(std::filesystem::exists(Quarantine() / c.file));
  }
  // Once every damaged file is dropped, only the header line is left.
  EXPECT_EQ(Brevora({"spool", "list"}).out,
            "RULE\tPLACE\tENTRY\tSENDER\tSTEP\tAGE\tTRIES\tREASON\n");
  // Dropping a name that is gone ends with 66.
  EXPECT_EQ(Brevora({"spool", "drop", cases[0].file}).exitCode, 66);
}

}  // namespace
}  // namespace brevora

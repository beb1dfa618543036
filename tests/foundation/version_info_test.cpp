/*
 * Reads the version block of the built command-line program and of the running test itself, and
 * checks what the readers report for files without one. TApplicationInfo::GetBuildInfo fills the
 * four version numbers and the file date and reports whether it succeeded. TQSInfo reads its
 * fields on construction, either from a named file or, with no argument, from the running program,
 * and builds the version and title strings from them.
 */
#include "foundation/version_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/run_program.h"

namespace brevora {
namespace {

// The command-line program, as built next to this test.
const std::string kProgramFile = test_support::CliProgram();

// Runs the command through the shell and collects everything it prints to standard output, at most
// 255 characters per fgets call. pclose runs when the pointer leaves scope; an empty result can
// also mean that popen failed.
std::string RunAndCapture(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe)
    return output;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get()))
    output += buffer.data();
  return output;
}

TEST(VersionInfo, TheBuiltProgramCarriesItsBlock) {
  TApplicationInfo info;
  ASSERT_TRUE(info.GetBuildInfo(kProgramFile));
  EXPECT_EQ(info.V1, 1);
  EXPECT_EQ(info.V2, 0);
  EXPECT_EQ(info.V3, 0);
  EXPECT_EQ(info.V4, 1);
  EXPECT_EQ(info.FileDate.size(), 10u) << info.FileDate;  // yyyy-mm-dd

  const TQSInfo qs(kProgramFile);
  EXPECT_EQ(qs.fProductName, "Brevora");
  EXPECT_EQ(qs.fFileDescription, "Brevora - Configurator for Hosting");
  EXPECT_FALSE(qs.fCompanyName.empty());
  EXPECT_FALSE(qs.fLegalCopyright.empty());
  EXPECT_EQ(qs.GetVersion(), "1.0.0");
  EXPECT_EQ(qs.GetProductVersion(), "1.0.0");
  // The four-part text adds build 1 to the three-part version; the title is product name, version
  // and build in parentheses.
  EXPECT_EQ(qs.ProgramVersionText(), "1.0.0.1");
  EXPECT_EQ(qs.ProgramTitle(), "Brevora 1.0.0 (1)");
  // fFileDate is a TDateTime day count; the bound only rules out an unset 0.
  EXPECT_GT(qs.fFileDate, 40000.0);
}

TEST(VersionInfo, TheRunningProgramReadsItsOwnBlock) {
  const TQSInfo self;
  EXPECT_EQ(self.fProductName, "Brevora");
  EXPECT_EQ(self.ProgramVersionText(), "1.0.0.1");
}

TEST(VersionInfo, VersionOptionPrintsTheTitle) {
  // For --version the program prints the same title, followed by a newline and nothing else.
  EXPECT_EQ(RunAndCapture(kProgramFile + " --version"), "Brevora 1.0.0 (1)\n");
}

TEST(VersionInfo, FilesWithoutBlockGiveZeroAndFalse) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string text = (folder / "brevora-version-test.txt").string();
  const std::string truncated = (folder / "brevora-version-test.elf").string();
  std::ofstream(text) << "not a program";
  {
    // The first bytes of a real program, cut off before its section table.
    std::ifstream in(kProgramFile, std::ios::binary);
    // Only the first 200 bytes are copied, so the truncated file keeps a program's header but
    // loses what follows it.
    std::string head(200, '\0');
    in.read(head.data(), 200);
    std::ofstream(truncated, std::ios::binary) << head;
  }
  // Each file must leave all version numbers at zero. The title keeps its blank and parentheses
  // around an empty product name.
  for (const std::string& file :
       {text, truncated, std::string("/no/such/file"), std::string("/bin/sh")}) {
    TApplicationInfo info;
    EXPECT_FALSE(info.GetBuildInfo(file)) << file;
    EXPECT_EQ(info.V1 + info.V2 + info.V3 + info.V4, 0) << file;
    const TQSInfo qs(file);
    EXPECT_EQ(qs.GetVersion(), "0.0.0") << file;
    EXPECT_EQ(qs.fBuild, 0) << file;
    EXPECT_EQ(qs.ProgramTitle(), " 0.0.0 (0)") << file;
  }
  std::filesystem::remove(text);
  std::filesystem::remove(truncated);
}

}  // namespace
}  // namespace brevora

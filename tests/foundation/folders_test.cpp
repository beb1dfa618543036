/*
 * Tests the folder lookups and directory helpers. Environment variables move the common,
 * user-config and temp folders, and any trailing delimiter is stripped. Without them, fixed
 * defaults apply, and the user folder is built from HOME. The rest checks the computer name, the
 * program folder, and nested directory creation.
 */
#include "foundation/folders.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

#include <filesystem>

namespace brevora {
namespace {

using test_support::ScopedEnv;

TEST(Folders, EnvironmentMovesTheFoldersWithoutTrailingDelimiter) {
  {
    // The inner block ends these settings before the fallback case below sets its own.
    ScopedEnv common("BREVORA_COMMON_DATA_DIR", "/srv/data/");
    ScopedEnv config("XDG_CONFIG_HOME", "/home/op/conf/");
    ScopedEnv tmp("TMPDIR", "/scratch/");
    EXPECT_EQ(GetCommonAppDataFolder(), "/srv/data");
    EXPECT_EQ(GetUserAppDataFolder(), "/home/op/conf");
    EXPECT_EQ(GetTempFolder(), "/scratch");
  }
  // A null value unsets the variable, so the lookups fall back to their defaults.
  ScopedEnv common("BREVORA_COMMON_DATA_DIR", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "/home/op");
  ScopedEnv tmp("TMPDIR", nullptr);
  EXPECT_EQ(GetCommonAppDataFolder(), "/var/lib");
  EXPECT_EQ(GetUserAppDataFolder(), "/home/op/.config");
  EXPECT_EQ(GetTempFolder(), "/tmp");
}

TEST(Folders, MachineAndProgram) {
  const std::string name = GetComputerNameText();
  EXPECT_FALSE(name.empty());
  // The name is kept to at most 15 characters.
  EXPECT_LE(name.size(), 15u);
  EXPECT_TRUE(DirectoryExists(GetProgramFolder()));
}

TEST(Folders, ForceDirectoriesCreatesMissingParents) {
  const auto root = std::filesystem::temp_directory_path() / "brevora-folders-test";
  std::filesystem::remove_all(root);
  // The non-ASCII component checks that multi-byte path names are created and found.
  const std::string deep = (root / "a" / "ü" / "c").string();
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  // Calling it again on a path that already exists still returns true.
  EXPECT_TRUE(ForceDirectories(deep));  // already there
  EXPECT_FALSE(FileExists(deep));
  // An empty path is refused.
  EXPECT_FALSE(ForceDirectories(""));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brevora

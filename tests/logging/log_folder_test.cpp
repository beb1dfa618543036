#include "logging/log_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/folders.h"
#include "foundation/qs_reg.h"
#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;

struct LogFolderCase {
  const char* name;
  LogFolderFacts facts;
  const char* expected;
};

LogFolderFacts Facts(const char* programFolder, bool writable, bool root, const char* stateHome,
                     const char* home) {
  return {programFolder, writable, root, stateHome, home, "/tmp", ""};
}

LogFolderFacts WithLogsDirectory(LogFolderFacts facts, const char* folder) {
  facts.logsDirectory = folder;
  return facts;
}

class DefaultLogFolderTest : public testing::TestWithParam<LogFolderCase> {};

TEST_P(DefaultLogFolderTest, ChoosesTheFolderForThisProgramAndUser) {
  EXPECT_EQ(DefaultLogFolder(GetParam().facts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultLogFolderTest,
    testing::Values(
        LogFolderCase{"WritableBuildFolder", Facts("/src/build", true, false, "", "/home/ann"),
                      "/src/build/log/"},
        LogFolderCase{"WritableBuildFolderOfRoot", Facts("/opt/brevora", true, true, "", "/root"),
                      "/opt/brevora/log/"},
        // An installed program never logs into its system folder, even as root.
        LogFolderCase{"InstalledForRoot", Facts("/usr/bin", true, true, "", "/root"),
                      "/var/log/brevora/"},
        LogFolderCase{"LocalInstallForRoot", Facts("/usr/local/bin", true, true, "", "/root"),
                      "/var/log/brevora/"},
        LogFolderCase{"OldBinForRoot", Facts("/bin", true, true, "/root/state", "/root"),
                      "/var/log/brevora/"},
        LogFolderCase{"ReadOnlyFolderForRoot", Facts("/srv/ro", false, true, "", ""),
                      "/var/log/brevora/"},
        LogFolderCase{"InstalledForUserWithStateHome",
                      Facts("/usr/bin", false, false, "/home/ann/state", "/home/ann"),
                      "/home/ann/state/brevora/log/"},
        LogFolderCase{"StateHomeWithTrailingSlash",
                      Facts("/usr/bin", false, false, "/home/ann/state/", "/home/ann"),
                      "/home/ann/state/brevora/log/"},
        LogFolderCase{"InstalledForUserWithoutStateHome",
                      Facts("/usr/bin", false, false, "", "/home/ann"),
                      "/home/ann/.local/state/brevora/log/"},
        // A relative state home is not usable (the XDG rule): the home's default holds.
        LogFolderCase{"RelativeStateHomeIgnored",
                      Facts("/usr/bin", false, false, "state", "/home/ann"),
                      "/home/ann/.local/state/brevora/log/"},
        LogFolderCase{"UserWithoutHome", Facts("/usr/bin", false, false, "", ""), "/tmp/log/"},
        LogFolderCase{"UnknownProgramFolder", Facts("", false, false, "", "/home/ann"),
                      "/home/ann/.local/state/brevora/log/"},
        // The service manager's LogsDirectory= goes first, wherever the program lies.
        LogFolderCase{"LogsDirectoryOfTheUnit",
                      WithLogsDirectory(Facts("/src/build", true, true, "", "/root"),
                                        "/var/log/brevora-test"),
                      "/var/log/brevora-test/"},
        LogFolderCase{"RelativeLogsDirectoryIgnored",
                      WithLogsDirectory(Facts("/usr/bin", true, true, "", "/root"), "logs"),
                      "/var/log/brevora/"}),
    [](const testing::TestParamInfo<LogFolderCase>& row) { return row.param.name; });

// The test program lies in the build folder, which it can write to: the log's
// default is "log/" beside it, as for a program run from its build.
TEST(DefaultLogFolderTest, AProgramInAWritableFolderLogsBesideItself) {
  const LogFolderFacts facts = CurrentLogFolderFacts();
  EXPECT_EQ(facts.programFolder, GetProgramFolder());
  EXPECT_TRUE(facts.programFolderWritable) << facts.programFolder;
  RegistrySandbox settings;
  TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora", "");
  EXPECT_EQ(log.GetLogPath(), GetProgramFolder() + "/log/");
}

// The default is worked out on every start, never stored: a program run once
// from a build folder does not make an installed one log there for good. A
// folder the operator sets stays.
TEST(DefaultLogFolderTest, TheDefaultIsNotStoredButASetFolderIs) {
  RegistrySandbox settings;
  const auto stored = [] {
    TQSReg path = TQSReg::String("\\Software\\Tolvane\\Brevora\\Log", "LogPath", "",
                                 RegistryRoot::LocalMachine, -1);
    return path.Exists();
  };
  {
    TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora", "");
    EXPECT_EQ(log.GetLogPath(), GetProgramFolder() + "/log/");
  }
  EXPECT_FALSE(stored()) << "start-up stored the default log folder";
  {
    const test_support::ScopedEnv logs("LOGS_DIRECTORY", "/srv/unit-logs:/srv/other");
    TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora", "");
    EXPECT_EQ(log.GetLogPath(), "/srv/unit-logs/");
    log.SetLogPath("/srv/chosen");
  }
  EXPECT_TRUE(stored());
  TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora", "");
  EXPECT_EQ(log.GetLogPath(), "/srv/chosen/");
}

}  // namespace
}  // namespace brevora
